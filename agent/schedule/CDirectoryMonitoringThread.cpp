#include "agent/schedule/CDirectoryMonitoringThread.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"

namespace {

struct FolderEntry {
    std::string name;
    bool isDir;  // following symbolic links
    bool isLink;
    bool isRegular;
};

// The entries of one folder; false when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat linkStatus;
        if (::lstat(path.c_str(), &linkStatus) != 0)
            continue;
        FolderEntry item{name, S_ISDIR(linkStatus.st_mode), S_ISLNK(linkStatus.st_mode), S_ISREG(linkStatus.st_mode)};
        if (item.isLink) {
            struct stat status;
            if (::stat(path.c_str(), &status) == 0) {
                item.isDir = S_ISDIR(status.st_mode);
                item.isRegular = S_ISREG(status.st_mode);
            }
        }
        entries.push_back(item);
    }
    closedir(dir);
    return true;
}

}  // namespace

CDirectoryMonitoringThread::CDirectoryMonitoringThread(std::shared_ptr<CScheduleRealTimeInfo> schedule)
    : CDirectoryMonitoringBaseThread(std::move(schedule)), m_inotify(-1), m_wakeFd(-1), m_rootLost(false)
{
    m_inotify = inotify_init1(IN_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CDirectoryMonitoringThread::~CDirectoryMonitoringThread()
{
    CDirectoryMonitoringThread::Terminate();
    CDirectoryMonitoringBaseThread::Terminate();
    join();
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    CloseDescriptorLocked();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

void CDirectoryMonitoringThread::CloseDescriptorLocked()
{
    if (m_inotify >= 0) {
        ::close(m_inotify);
        m_inotify = -1;
    }
}

void CDirectoryMonitoringThread::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(m_terminateMutex);
        m_terminate = true;
        if (m_wakeFd >= 0) {
            const uint64_t one = 1;
            ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
            (void)written;
        }
    }
    WakeTransfer();
}

bool CDirectoryMonitoringThread::AddWatch(const std::wstring& path)
{
    if (m_inotify < 0)
        return false;
    const int watch = inotify_add_watch(m_inotify, WideToUtf8(path).c_str(), WATCH_MASK);
    if (watch < 0)
        return false;
    m_watchTable[watch] = path;
    return true;
}

size_t CDirectoryMonitoringThread::GetWatchCount() { return m_watchTable.size(); }

bool CDirectoryMonitoringThread::HasWatch(const std::wstring& path)
{
    for (const auto& entry : m_watchTable)
        if (entry.second == path)
            return true;
    return false;
}

bool CDirectoryMonitoringThread::WatchMonitoringPath()
{
    if (!AddWatch(GetMonitoringPath()))
        return false;
    return WatchSubDirectory(GetMonitoringPath());
}

bool CDirectoryMonitoringThread::WatchSubDirectory(const std::wstring& path)
{
    // depth first with an explicit stack: the thread's stack is small
    std::vector<std::wstring> folders{path};
    while (!folders.empty()) {
        const std::wstring folder = folders.back();
        folders.pop_back();
        std::vector<FolderEntry> entries;
        if (!ListFolder(WideToUtf8(folder), entries))
            continue;  // vanished or unreadable meanwhile
        for (const FolderEntry& entry : entries) {
            const std::wstring child = AppendPath(folder, Utf8ToWide(entry.name));
            if (entry.isDir) {
                if (!AddWatch(child))
                    return false;
                if (!entry.isLink)
                    folders.push_back(child);
            } else if (entry.isRegular) {
                RememberFile(child);
            }
        }
    }
    return true;
}

void CDirectoryMonitoringThread::PushContents(const std::wstring& folder)
{
    std::vector<std::wstring> folders{folder};
    while (!folders.empty()) {
        const std::wstring current = folders.back();
        folders.pop_back();
        std::vector<FolderEntry> entries;
        if (!ListFolder(WideToUtf8(current), entries))
            continue;
        for (const FolderEntry& entry : entries) {
            const std::wstring name = Utf8ToWide(entry.name);
            const std::wstring child = AppendPath(current, name);
            if (entry.isDir) {
                AddWatch(child);
                if (!entry.isLink)
                    folders.push_back(child);
            }
            if (entry.isDir || entry.isRegular) {
                CChangedFileInfo change;
                change.SetChangedFileType(CHANGED_FILE_CREATE);
                change.SetFileName(name);
                change.SetFilePath(child);
                PushChangedFileInfo(change);
            }
        }
    }
}

void CDirectoryMonitoringThread::WatchNewFolder(const std::wstring& path, bool pushContents)
{
    if (!AddWatch(path))
        return;
    if (pushContents)
        PushContents(path);  // files made before the watch existed
    else
        WatchSubDirectory(path);
}

void CDirectoryMonitoringThread::RemoveWatchSubDirectory(const std::wstring& path)
{
    const std::wstring prefix = path + L"/";
    for (auto it = m_watchTable.begin(); it != m_watchTable.end();) {
        const std::wstring& folder = it->second;
        if (folder == path || folder.compare(0, prefix.size(), prefix) == 0) {
            if (m_inotify >= 0)
                inotify_rm_watch(m_inotify, it->first);
            it = m_watchTable.erase(it);
        } else {
            ++it;
        }
    }
}

std::wstring CDirectoryMonitoringThread::FolderOf(int watch)
{
    auto it = m_watchTable.find(watch);
    return it == m_watchTable.end() ? std::wstring() : it->second;
}

void CDirectoryMonitoringThread::FlushPendingMove()
{
    if (!m_pendingMove.pending)
        return;
    // moved out of the watched tree
    CChangedFileInfo change;
    change.SetChangedFileType(CHANGED_FILE_REMOVE);
    change.SetFileName(m_pendingMove.name);
    change.SetFilePath(m_pendingMove.path);
    m_pendingMove = PendingMove();
    PushChangedFileInfo(change);
}

void CDirectoryMonitoringThread::Rescan()
{
    std::vector<std::wstring> folders{GetMonitoringPath()};
    AddWatch(GetMonitoringPath());
    while (!folders.empty()) {
        if (IsTerminate())
            return;
        const std::wstring folder = folders.back();
        folders.pop_back();
        std::vector<FolderEntry> entries;
        if (!ListFolder(WideToUtf8(folder), entries))
            continue;
        for (const FolderEntry& entry : entries) {
            const std::wstring name = Utf8ToWide(entry.name);
            const std::wstring child = AppendPath(folder, name);
            if (entry.isDir) {
                AddWatch(child);
                if (!entry.isLink)
                    folders.push_back(child);
            } else if (entry.isRegular && !IsRemembered(child)) {
                CChangedFileInfo change;
                change.SetChangedFileType(CHANGED_FILE_CREATE);
                change.SetFileName(name);
                change.SetFilePath(child);
                PushChangedFileInfo(change);
            }
        }
    }
}

void CDirectoryMonitoringThread::HandleEvents(const char* buffer, size_t length)
{
    bool overflow = false;
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event header;
        std::memcpy(&header, buffer + offset, sizeof(header));
        const size_t size = sizeof(inotify_event) + header.len;
        if (offset + size > length)
            break;
        const char* rawName = buffer + offset + sizeof(inotify_event);
        offset += size;

        if (header.mask & IN_Q_OVERFLOW) {
            overflow = true;
            CountOverflow();
            continue;
        }
        const bool pairs =
            (header.mask & IN_MOVED_TO) && m_pendingMove.pending && m_pendingMove.cookie == header.cookie;
        if (m_pendingMove.pending && !pairs)
            FlushPendingMove();
        if (header.len == 0 || rawName[0] == '\0') {
            // about a watched folder itself
            if (header.mask & IN_IGNORED)
                m_watchTable.erase(header.wd);
            if ((header.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && FolderOf(header.wd) == GetMonitoringPath() &&
                !m_rootLost) {
                m_rootLost = true;
                CCorvLog().Write(
                    LOG_LEVEL_ERROR,
                    L"CDirectoryMonitoringThread monitored folder is gone : " + GetMonitoringPath() + L"\r\n",
                    LOG_LAYOUT_TIME);
            }
            continue;
        }
        const std::wstring name = Utf8ToWide(std::string(rawName, strnlen(rawName, header.len)));
        const std::wstring path = AppendPath(FolderOf(header.wd), name);
        const bool isDir = (header.mask & IN_ISDIR) != 0;
        CChangedFileInfo change;
        change.SetFileName(name);
        change.SetFilePath(path);
        if (header.mask & IN_MODIFY) {
            change.SetChangedFileType(CHANGED_FILE_MODIFY);
            PushChangedFileInfo(change);
        } else if (header.mask & IN_CLOSE_WRITE) {
            change.SetChangedFileType(CHANGED_FILE_MODIFY);
            PushChangedFileInfo(change, true);
        } else if (header.mask & IN_CREATE) {
            change.SetChangedFileType(CHANGED_FILE_CREATE);
            PushChangedFileInfo(change);
            if (isDir)
                WatchNewFolder(path, true);
        } else if (header.mask & IN_MOVED_FROM) {
            if (isDir)
                RemoveWatchSubDirectory(path);
            m_pendingMove.pending = true;
            m_pendingMove.cookie = header.cookie;
            m_pendingMove.isDir = isDir;
            m_pendingMove.name = name;
            m_pendingMove.path = path;
        } else if (header.mask & IN_MOVED_TO) {
            if (pairs) {
                change.SetChangedFileType(m_pendingMove.name == name ? CHANGED_FILE_MOVE : CHANGED_FILE_CHANGENAME);
                change.SetOldFileName(m_pendingMove.name);
                change.SetOldFilePath(m_pendingMove.path);
                m_pendingMove = PendingMove();
            } else {
                change.SetChangedFileType(CHANGED_FILE_CREATE);  // moved in from outside
            }
            PushChangedFileInfo(change, true, true);
            if (isDir)
                WatchNewFolder(path, false);
        } else if (header.mask & IN_DELETE) {
            change.SetChangedFileType(CHANGED_FILE_REMOVE);
            PushChangedFileInfo(change);
        }
    }
    if (overflow)
        Rescan();
}

void CDirectoryMonitoringThread::EntryMonitoring()
{
    if (m_inotify < 0 || m_wakeFd < 0)
        return;
    if (!WatchMonitoringPath()) {
        CCorvLog().Write(LOG_LEVEL_ERROR, L"CDirectoryMonitoringThread cannot watch " + GetMonitoringPath() + L"\r\n",
                         LOG_LAYOUT_TIME);
        return;
    }
    std::vector<char> buffer(READ_BUFFER_SIZE);
    for (;;) {
        if (IsTerminate())
            break;
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, m_pendingMove.pending ? MOVE_PAIR_MS : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            FlushPendingMove();
            continue;
        }
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            break;
        const ssize_t count = ::read(m_inotify, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (count == 0)
            continue;
        HandleEvents(buffer.data(), static_cast<size_t>(count));
    }
    FlushPendingMove();
}
