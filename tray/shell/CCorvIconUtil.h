// The desktop icon of a file name, from its guessed content type and the icon theme.
#pragma once

#include <list>
#include <string>

class wxIcon;

class CCorvIconUtil {
public:
    // Fills icon with the theme's image for the file name at size pixels; false when none loads.
    bool GetIcon(const std::wstring& path, int size, wxIcon& icon);
    // The theme name whose image loaded (GUI thread, GTK initialised); false when none did.
    bool FindIconName(const std::wstring& path, int size, std::string& name, void** pixbuf = nullptr);
    // Creates an empty probe file of that name in a fresh private folder; empty on failure.
    std::wstring GetTmpFilePath(const std::wstring& name);
    void Tokenize(const std::string& text, std::list<std::string>& out, const std::string& delimiters);

private:
    std::string m_probeFolder;
};
