#include "tray/server/FileHandleFiles.h"

#include <cerrno>

#include "common/core/CorvUtility.h"

PathState StatPath(const std::string& path, struct stat& info, int& error)
{
    error = 0;
    if (stat(path.c_str(), &info) == 0)
        return PathState::EXISTS;
    error = errno;
    return error == ENOENT || error == ENOTDIR ? PathState::MISSING : PathState::FAILED;
}

bool IsAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

void ToWide(std::string_view text, std::wstring& wide)
{
    if (!IsAscii(text)) {
        wide = Utf8ToWide(std::string(text));
        return;
    }
    wide.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<wchar_t>(text[i]);
}
