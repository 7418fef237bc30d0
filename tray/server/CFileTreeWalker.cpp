#include "tray/server/CFileTreeWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

enum class Kind { FILE, EMPTY_FOLDER, FOLDER };

struct Entry {
    std::string name;
    Kind kind;
    uint64_t size;
};

struct Frame {
    std::string path;    // as joined (the root as given)
    std::string parent;  // path for the items inside it
    std::vector<Entry> entries;
    std::size_t next = 0;
};

enum class ReadResult { UNREADABLE, READ, STOPPED };

std::string StripTrailingSlashes(const std::string& path)
{
    std::string::size_type end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

}  // namespace

std::string CFileTreeWalker::Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

namespace {

bool IsEmptyFolderAt(int folder, const char* name)
{
    const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(listing);
    return empty;
}

}  // namespace

CFileTreeWalker::CFileTreeWalker(Want want, Emit emit, Stop stop)
    : m_want(std::move(want)), m_emit(std::move(emit)), m_stop(std::move(stop))
{
}

std::string CFileTreeWalker::ParentOf(const std::string& path)
{
    const std::string trimmed = StripTrailingSlashes(path);
    const std::string::size_type slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return StripTrailingSlashes(trimmed.substr(0, slash));
}

std::string CFileTreeWalker::NameOf(const std::string& path)
{
    const std::string trimmed = StripTrailingSlashes(path);
    const std::string::size_type slash = trimmed.rfind('/');
    if (trimmed == "/")
        return trimmed;
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

CFileTreeWalker::Result CFileTreeWalker::Walk(const std::string& root)
{
    // Reads one folder: its wanted files with their sizes, its linked empty folders
    // that are wanted, and its sub-folders to descend into.
    auto read = [this](const std::string& path, std::vector<Entry>& entries, bool& hadEntries) {
        hadEntries = false;
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return ReadResult::UNREADABLE;
        DIR* listing = fdopendir(fd);
        if (!listing) {
            close(fd);
            return ReadResult::UNREADABLE;
        }
        ReadResult result = ReadResult::READ;
        while (const dirent* entry = readdir(listing)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            hadEntries = true;
            if (m_stop && m_stop()) {
                result = ReadResult::STOPPED;
                break;
            }
            unsigned char type = entry->d_type;
            struct stat info;
            if (type == DT_UNKNOWN) {
                if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(info.st_mode)   ? DT_DIR
                       : S_ISREG(info.st_mode) ? DT_REG
                       : S_ISLNK(info.st_mode) ? DT_LNK
                                               : DT_FIFO;
            }
            if (type == DT_DIR) {
                entries.push_back({name, Kind::FOLDER, 0});
                continue;
            }
            if (type != DT_REG && type != DT_LNK)
                continue;
            const std::string_view text(name);
            if (type == DT_REG) {
                if (m_want(text) && fstatat(fd, name, &info, 0) == 0 && S_ISREG(info.st_mode))
                    entries.push_back({name, Kind::FILE, static_cast<uint64_t>(info.st_size)});
                continue;
            }
            // A link: judged by what it points to; a linked folder is never entered.
            if (fstatat(fd, name, &info, 0) != 0)
                continue;
            if (S_ISREG(info.st_mode)) {
                if (m_want(text))
                    entries.push_back({name, Kind::FILE, static_cast<uint64_t>(info.st_size)});
            } else if (S_ISDIR(info.st_mode) && IsEmptyFolderAt(fd, name) && m_want(text)) {
                entries.push_back({name, Kind::EMPTY_FOLDER, 0});
            }
        }
        closedir(listing);
        return result;
    };

    std::vector<Frame> stack(1);
    stack[0].path = root;
    stack[0].parent = StripTrailingSlashes(root);
    bool hadEntries = false;
    const ReadResult first = read(root, stack[0].entries, hadEntries);
    if (first == ReadResult::UNREADABLE)
        return UNREADABLE;
    if (!hadEntries)
        return EMPTY;
    bool stopped = first == ReadResult::STOPPED;

    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        Entry& entry = frame.entries[frame.next++];
        if (entry.kind != Kind::FOLDER) {
            m_emit(Item{frame.path, frame.parent, entry.name, entry.kind == Kind::FILE, entry.size});
            continue;
        }
        if (stopped)
            continue;
        std::string path = Join(frame.path, entry.name);
        Frame child;
        const ReadResult read_ = read(path, child.entries, hadEntries);
        if (read_ == ReadResult::UNREADABLE)
            continue;  // a folder that cannot be listed is passed over
        if (read_ == ReadResult::STOPPED)
            stopped = true;
        if (!hadEntries) {
            if (m_want(entry.name))
                m_emit(Item{frame.path, frame.parent, entry.name, false, 0});
            continue;
        }
        child.parent = path;
        child.path = std::move(path);
        stack.push_back(std::move(child));
    }
    return stopped ? STOPPED : WALKED;
}
