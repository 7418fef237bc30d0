#include "agent/command/CommandFileQueries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <boost/regex.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvErrorTexts.h"
#include "common/core/CorvUtility.h"
#include "shared/schedule/CCompareConditionFileName.h"

namespace command_queries {

struct CFileNameTest::Expression {
    boost::wregex regex;
};

CFileNameTest::CFileNameTest(const std::wstring& pattern, bool caseInsensitive)
{
    if (pattern.empty()) {
        m_all = true;
        return;
    }
    try {
        boost::regex_constants::syntax_option_type flags = boost::regex_constants::perl;
        if (caseInsensitive)
            flags |= boost::regex_constants::icase;
        std::unique_ptr<Expression> expression(new Expression());
        expression->regex.assign(pattern, flags);
        m_expression = std::move(expression);
        return;
    } catch (const std::exception&) {
        // Not an expression: wildcard pieces.
    }
    for (const std::wstring& piece : Split(pattern, L";")) {
        if (piece.find_first_of(L"*?") != std::wstring::npos)
            m_wildcards.push_back(piece);
    }
}

CFileNameTest::~CFileNameTest() = default;

int CFileNameTest::Hits(const std::wstring& name) const
{
    if (m_all)
        return 1;
    if (m_expression) {
        try {
            return boost::regex_search(name, m_expression->regex) ? 1 : 0;
        } catch (const std::exception&) {
            // Over the engine's complexity bound.
            return 0;
        }
    }
    int hits = 0;
    for (const std::wstring& piece : m_wildcards) {
        if (CCompareConditionFileName(name, piece).Run())
            ++hits;
    }
    return hits;
}

namespace {

bool IsUtf8(const char* text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int more;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        ++s;
        for (int i = 0; i < more; ++i, ++s) {
            if ((*s & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*s & 0x3F);
        }
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

void AppendJsonString(std::string& out, const char* text, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

void LogSkipped(const wchar_t* operation, const std::string& path, const char* reason)
{
    CCorvLog().Write(
        LOG_LEVEL_ERROR,
        std::wstring(operation) + L"\t" + Utf8ToWide(path) + L" : " + Utf8ToWide(reason) + L" (skipped)\r\n",
        LOG_LAYOUT_TIME);
}

// What one visited entry is, links followed.
enum class Kind { File, Folder, LinkToFolder, Other, Failed };

Kind Classify(int folder, const dirent* entry, uint64_t* size, int& error)
{
    struct stat info;
    unsigned char type = entry->d_type;
    if (type == DT_DIR)
        return Kind::Folder;
    if (type == DT_REG && size == nullptr)
        return Kind::File;
    if (type == DT_UNKNOWN) {
        if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            return Kind::Failed;
        }
        if (S_ISDIR(info.st_mode))
            return Kind::Folder;
        if (S_ISREG(info.st_mode)) {
            if (size)
                *size = static_cast<uint64_t>(info.st_size);
            return Kind::File;
        }
        if (!S_ISLNK(info.st_mode))
            return Kind::Other;
        type = DT_LNK;
    }
    if (type != DT_REG && type != DT_LNK)
        return Kind::Other;
    if (fstatat(folder, entry->d_name, &info, 0) != 0) {
        // A broken link is no file; anything else is a failure to report.
        if (type == DT_LNK && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP))
            return Kind::Other;
        error = errno;
        return Kind::Failed;
    }
    if (S_ISDIR(info.st_mode))
        return type == DT_LNK ? Kind::LinkToFolder : Kind::Folder;
    if (!S_ISREG(info.st_mode))
        return Kind::Other;
    if (size)
        *size = static_cast<uint64_t>(info.st_size);
    return Kind::File;
}

// Depth-first walk with an explicit stack (command threads have small stacks).
// onFile(fullPath, name, size); sizes are read only when wantSizes.
template <class OnFile>
void Walk(const std::string& root, bool wantNames, bool wantSizes, const StopTest& stop, const wchar_t* operation,
          OnFile onFile)
{
    struct Frame {
        DIR* dir;
        size_t prefixLength;  // path length up to and including the "/" after the folder
    };
    std::vector<Frame> stack;
    std::string path = root;
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* rootDir = rootFd >= 0 ? fdopendir(rootFd) : nullptr;
    if (rootDir == nullptr) {
        if (rootFd >= 0)
            close(rootFd);
        LogSkipped(operation, root, std::strerror(errno));
        return;
    }
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    stack.push_back(Frame{rootDir, path.size()});

    while (!stack.empty()) {
        Frame& frame = stack.back();
        errno = 0;
        const dirent* entry = readdir(frame.dir);
        if (entry == nullptr) {
            if (errno != 0) {
                path.resize(frame.prefixLength);
                LogSkipped(operation, path, std::strerror(errno));
            }
            closedir(frame.dir);
            stack.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (stop && stop()) {
            for (Frame& open : stack)
                closedir(open.dir);
            return;
        }
        path.resize(frame.prefixLength);
        path += name;
        if (wantNames && !IsUtf8(name)) {
            LogSkipped(operation, path, "name is not UTF-8");
            continue;
        }
        const int folder = dirfd(frame.dir);
        uint64_t size = 0;
        int error = 0;
        const Kind kind = Classify(folder, entry, wantSizes ? &size : nullptr, error);
        switch (kind) {
        case Kind::File:
            onFile(path, name, size);
            break;
        case Kind::Folder: {
            const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
            if (dir == nullptr) {
                if (fd >= 0)
                    close(fd);
                LogSkipped(operation, path, std::strerror(errno));
                break;
            }
            path.push_back('/');
            stack.push_back(Frame{dir, path.size()});
            break;
        }
        case Kind::Failed:
            LogSkipped(operation, path, std::strerror(error));
            break;
        case Kind::LinkToFolder:
        case Kind::Other:
            break;
        }
    }
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void AppendElement(std::string& out, const char* name, size_t length, uint64_t size, int hits)
{
    char number[24];
    const int digits = std::snprintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(size));
    for (int i = 0; i < hits; ++i) {
        out += out.size() == 1 ? "{\"name\":" : ",{\"name\":";
        AppendJsonString(out, name, length);
        out += ",\"size\":";
        out.append(number, static_cast<size_t>(digits));
        out.push_back('}');
    }
}

}  // namespace

std::string SearchFiles(const std::wstring& widePath, const std::wstring& pattern, bool caseInsensitive,
                        const StopTest& stop, const wchar_t* operation)
{
    std::string out = "[";
    const std::string path = WideToUtf8(widePath);
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return "[]";
    const CFileNameTest test(pattern, caseInsensitive);
    if (!S_ISDIR(info.st_mode)) {
        if (S_ISREG(info.st_mode)) {
            const int hits = test.Hits(Utf8ToWide(LastComponent(path)));
            AppendElement(out, path.data(), path.size(), static_cast<uint64_t>(info.st_size), hits);
        }
        out.push_back(']');
        return out;
    }
    Walk(path, true, true, stop, operation, [&](const std::string& full, const char* name, uint64_t size) {
        const int hits = test.MatchesAll() ? 1 : test.Hits(Utf8ToWide(name));
        if (hits > 0)
            AppendElement(out, full.data(), full.size(), size, hits);
    });
    out.push_back(']');
    return out;
}

int CountFiles(const std::wstring& widePath, const wchar_t* operation)
{
    const std::string path = WideToUtf8(widePath);
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    int count = 0;
    Walk(path, false, false, StopTest(), operation, [&](const std::string&, const char*, uint64_t) {
        if (count < INT32_MAX)
            ++count;
    });
    return count;
}

bool PathExists(const std::wstring& path)
{
    struct stat info;
    const std::string p = WideToUtf8(path);
    return !p.empty() && stat(p.c_str(), &info) == 0;
}

namespace {

enum class State { Exists, Missing, Failed };

State Look(const std::string& path, struct stat& info, int& error)
{
    if (stat(path.c_str(), &info) == 0)
        return State::Exists;
    error = errno;
    return error == ENOENT || error == ENOTDIR ? State::Missing : State::Failed;
}

std::string ParentOf(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return p == "/" ? std::string() : "/";
    return p.substr(0, slash);
}

ExistDirResult Failure(const wchar_t* name)
{
    ExistDirResult result;
    result.errorMessage = name;
    return result;
}

ExistDirResult Raised(int error)
{
    ExistDirResult result;
    result.errorMessage = GetErrorMessage(L"ExistDir", error);
    return result;
}

ExistDirResult FreeSpace(const std::string& folder)
{
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0)
        return Raised(errno);
    ExistDirResult result;
    result.value = true;
    result.freeDiskSpace = static_cast<uint64_t>(info.f_bfree) * static_cast<uint64_t>(info.f_frsize);
    return result;
}

ExistDirResult UsableFolder(const std::string& folder)
{
    const std::wstring wide = Utf8ToWide(folder);
    if (!IsReadable(wide))
        return Failure(ERROR_READ_PERMISSION);
    if (!IsWritable(wide))
        return Failure(ERROR_WRITE_PERMISSION);
    return FreeSpace(folder);
}

}  // namespace

ExistDirResult ExistDir(const std::wstring& widePath, bool origin)
{
    const std::string path = WideToUtf8(widePath);
    if (path.empty())
        return ExistDirResult();
    struct stat info;
    int error = 0;
    const State state = Look(path, info, error);
    if (state == State::Failed)
        return Raised(error);
    if (origin) {
        if (state == State::Missing)
            return Failure(ERROR_NOT_EXISTS_PATH);
        if (!IsReadable(widePath))
            return Failure(ERROR_READ_PERMISSION);
        if (S_ISDIR(info.st_mode))
            return FreeSpace(path);
        const std::string parent = ParentOf(path);
        return FreeSpace(parent.empty() ? "." : parent);
    }
    if (state == State::Exists)
        return S_ISDIR(info.st_mode) ? UsableFolder(path) : Failure(ERROR_INVALID_PATH);
    // The nearest existing folder above a destination that does not exist yet.
    std::string current = ParentOf(path);
    while (!current.empty()) {
        const State above = Look(current, info, error);
        if (above == State::Failed)
            return Raised(error);
        if (above == State::Exists) {
            // A file above the destination: nothing can be made below it.
            if (!S_ISDIR(info.st_mode))
                return Failure(ERROR_INVALID_PATH);
            return UsableFolder(current);
        }
        current = ParentOf(current);
    }
    return Failure(ERROR_NOT_EXISTS_PATH);
}

}  // namespace command_queries
