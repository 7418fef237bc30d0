#include "tray/shell/CCorvIconUtil.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <wx/bitmap.h>
#include <wx/icon.h>

#include "common/core/CorvUtility.h"

void CCorvIconUtil::Tokenize(const std::string& text, std::list<std::string>& out, const std::string& delimiters)
{
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

std::wstring CCorvIconUtil::GetTmpFilePath(const std::wstring& name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-icon-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // A fresh folder: no file of the user is ever opened or removed.
    if (!mkdtemp(buffer.data()))
        return L"";
    m_probeFolder = buffer.data();
    const std::string path = m_probeFolder + "/" + WideToUtf8(name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        rmdir(m_probeFolder.c_str());
        m_probeFolder.clear();
        return L"";
    }
    close(fd);
    return Utf8ToWide(path);
}

bool CCorvIconUtil::FindIconName(const std::wstring& path, int size, std::string& name, void** pixbufOut)
{
    std::wstring fileName = path.substr(path.rfind(L'/') == std::wstring::npos ? 0 : path.rfind(L'/') + 1);
    if (fileName.empty() || fileName == L"." || fileName == L"..")
        return false;
    const std::wstring probe = GetTmpFilePath(fileName);
    if (probe.empty())
        return false;
    bool found = false;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    GFile* file = g_file_new_for_path(WideToUtf8(probe).c_str());
    GFileInfo* info =
        file ? g_file_query_info(file, "standard::icon", G_FILE_QUERY_INFO_NONE, nullptr, nullptr) : nullptr;
    if (info && theme) {
        GIcon* icon = g_file_info_get_icon(info);
        gchar* text = icon ? g_icon_to_string(icon) : nullptr;
        std::list<std::string> tokens;
        if (text)
            Tokenize(text, tokens, " ");
        g_free(text);
        if (tokens.size() >= 3) {
            auto candidate = tokens.begin();
            std::advance(candidate, 2);
            for (; candidate != tokens.end() && !found; ++candidate) {
                GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(theme, candidate->c_str(), size,
                                                             static_cast<GtkIconLookupFlags>(0), nullptr);
                if (!pixbuf)
                    continue;
                found = true;
                name = *candidate;
                if (pixbufOut)
                    *pixbufOut = pixbuf;
                else
                    g_object_unref(pixbuf);
            }
        }
    }
    if (info)
        g_object_unref(info);
    if (file)
        g_object_unref(file);
    unlink(WideToUtf8(probe).c_str());
    rmdir(m_probeFolder.c_str());
    return found;
}

bool CCorvIconUtil::GetIcon(const std::wstring& path, int size, wxIcon& icon)
{
    std::string name;
    void* pixbuf = nullptr;
    if (!FindIconName(path, size, name, &pixbuf))
        return false;
    // The bitmap takes the image over.
    wxBitmap bitmap(static_cast<GdkPixbuf*>(pixbuf));
    if (!bitmap.IsOk())
        return false;
    icon.CopyFromBitmap(bitmap);
    return true;
}
