#include "tray/shell/TrayFileJson.h"

#include <dirent.h>
#include <sys/stat.h>

#include "common/core/CorvUtility.h"

namespace {

bool IsEmptyDirectory(const std::string& path, bool& empty)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    empty = true;
    while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return true;
}

// Depth first, in the order the folder lists its entries; links to folders are not entered.
bool Walk(WValue& array, WAllocator& allocator, const std::string& folder, const std::wstring& base,
          const std::wstring& root)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + (folder.size() && folder.back() == '/' ? "" : "/") + name;
        struct stat info;
        struct stat link;
        if (stat(path.c_str(), &info) != 0) {
            if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                continue;  // a broken link
            ok = false;
            break;
        }
        const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        if (S_ISREG(info.st_mode)) {
            WValue object(rapidjson::kObjectType);
            AddFileInfoToJson(object, allocator, base, Utf8ToWide(path), static_cast<uint64_t>(info.st_size), root,
                              true);
            array.PushBack(object, allocator);
        } else if (S_ISDIR(info.st_mode)) {
            bool empty = false;
            if (!IsEmptyDirectory(path, empty)) {
                ok = false;
                break;
            }
            if (empty) {
                WValue object(rapidjson::kObjectType);
                AddFileInfoToJson(object, allocator, base, Utf8ToWide(path), 0, root, false);
                array.PushBack(object, allocator);
            } else if (!isLink && !Walk(array, allocator, path, base, root)) {
                ok = false;
                break;
            }
        }
    }
    closedir(dir);
    return ok;
}

WValue Text(const std::wstring& text, WAllocator& allocator)
{
    return WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace

std::wstring BasePathOf(const std::wstring& path)
{
    if (path.size() < 2)
        return path.find(L'/') == std::wstring::npos ? path : std::wstring();
    const std::wstring::size_type slash = path.rfind(L'/', path.size() - 2);
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

uint64_t ModificationTimeOf(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || info.st_mtime < 0)
        return INVALID_MODIFICATION_TIME;
    return static_cast<uint64_t>(info.st_mtime) * 1000;
}

void AddFileInfoToJson(WValue& object, WAllocator& allocator, const std::wstring& basePath,
                       const std::wstring& filePath, uint64_t fileSize, const std::wstring& rootName, bool isFile)
{
    object.SetObject();
    object.AddMember(L"basePath", Text(basePath, allocator), allocator);
    object.AddMember(L"filePath", Text(filePath, allocator), allocator);
    object.AddMember(L"fileSize", WValue(static_cast<int64_t>(fileSize)), allocator);
    if (isFile)
        object.AddMember(L"modificationTime", WValue(ModificationTimeOf(WideToUtf8(filePath))), allocator);
    object.AddMember(L"rootName", Text(rootName, allocator), allocator);
    object.AddMember(L"isFile", WValue(isFile), allocator);
}

bool AddShortFileInfoToJson(WValue& array, WAllocator& allocator, const std::wstring& path)
{
    struct stat info;
    const std::string utf8 = WideToUtf8(path);
    if (utf8.empty() || stat(utf8.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::wstring folder;
    const std::wstring::size_type slash = path.rfind(L'/');
    if (slash != std::wstring::npos)
        folder = path.substr(0, slash);
    WValue object(rapidjson::kObjectType);
    object.AddMember(L"basePath", Text(folder, allocator), allocator);
    object.AddMember(L"filePath", Text(path, allocator), allocator);
    object.AddMember(L"fileSize", WValue(static_cast<int64_t>(info.st_size)), allocator);
    object.AddMember(L"modificationTime", WValue(ModificationTimeOf(utf8)), allocator);
    array.PushBack(object, allocator);
    return true;
}

bool GetJsonDirPath(WValue& array, WAllocator& allocator, const std::wstring& path)
{
    const std::string utf8 = WideToUtf8(path);
    struct stat info;
    if (stat(utf8.c_str(), &info) != 0)
        return true;
    const std::wstring base = BasePathOf(path);
    if (S_ISREG(info.st_mode)) {
        WValue object(rapidjson::kObjectType);
        AddFileInfoToJson(object, allocator, base, path, static_cast<uint64_t>(info.st_size), L"", true);
        array.PushBack(object, allocator);
        return true;
    }
    if (!S_ISDIR(info.st_mode))
        return true;
    bool empty = false;
    if (!IsEmptyDirectory(utf8, empty))
        return false;
    if (empty) {
        WValue object(rapidjson::kObjectType);
        AddFileInfoToJson(object, allocator, path, path, 0, L"", false);
        array.PushBack(object, allocator);
        return true;
    }
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/')
        trimmed.pop_back();
    const std::wstring::size_type slash = trimmed.rfind(L'/');
    const std::wstring root = slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
    return Walk(array, allocator, utf8, base, root);
}

std::wstring BuildFileFilter(const std::wstring& allowExtension)
{
    if (allowExtension.empty())
        return L"";
    WDocument document;
    ParseWideJson(document, allowExtension);
    if (document.HasParseError())
        return L"";
    auto list = [](const WValue& value) {
        std::wstring text;
        if (!value.IsArray())
            return text;
        for (const auto& element : value.GetArray()) {
            if (!text.empty())
                text += L";";
            text += L"*." + JsonValueToWideString(element, L"");
        }
        return text;
    };
    std::wstring filter;
    if (document.IsObject()) {
        for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member)
            filter += std::wstring(member->name.GetString(), member->name.GetStringLength()) + L"|" +
                      list(member->value) + L"|";
    } else if (document.IsArray()) {
        filter = L"|" + list(document) + L"|";
    }
    return filter;
}

std::wstring ToolkitWildcard(const std::wstring& filter)
{
    if (!filter.empty() && filter.back() == L'|')
        return filter.substr(0, filter.size() - 1);
    return filter;
}
