#include "agent/schedule/CDirectoryMonitoringBaseThread.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"

namespace {

std::atomic<int> g_quietMs{CDirectoryMonitoringBaseThread::QUIET_MS};

using Clock = std::chrono::steady_clock;

const wchar_t* LogWord(eChangedFileType type)
{
    switch (type) {
    case CHANGED_FILE_CREATE:
        return L" - Create\r\n";
    case CHANGED_FILE_MODIFY:
        return L" - Modify\r\n";
    case CHANGED_FILE_CHANGENAME:
        return L" - ChangeName\r\n";
    case CHANGED_FILE_MOVE:
        return L" - Move\r\n";
    case CHANGED_FILE_REMOVE:
        return L" - Remove\r\n";
    default:
        return L"\r\n";
    }
}

bool IsEmptyFolder(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    bool empty = true;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// The kernel sends the lease-break signal (SIGIO) to a lease's holder when another process
// opens the file for writing while the lease is held; by default it would end the
// program. It is ignored unless the program handles it itself.
void IgnoreLeaseBreakSignal()
{
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGIO, &ignore, nullptr);
}

// Whether some process holds the file of fd (opened read-only) open for writing: the
// kernel refuses a read lease (EAGAIN) while one does; a lease granted is released at
// once. False where no lease can be had (another user's file, a file system without
// leases).
bool HeldForWriting(int fd)
{
    static std::once_flag ignored;
    std::call_once(ignored, IgnoreLeaseBreakSignal);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

}  // namespace

CDirectoryMonitoringBaseThread::CDirectoryMonitoringBaseThread(std::shared_ptr<CScheduleRealTimeInfo> schedule)
    : m_log(std::make_shared<CCorvLog>(false, false, true, false)),
      m_transferWakes(0),
      m_schedule(std::move(schedule)),
      m_terminate(false),
      m_handOvers(0),
      m_overflows(0),
      m_stopSent(false)
{
}

CDirectoryMonitoringBaseThread::~CDirectoryMonitoringBaseThread()
{
    CDirectoryMonitoringBaseThread::Terminate();
    join();
}

std::wstring CDirectoryMonitoringBaseThread::GetMonitoringPath() const
{
    return m_schedule ? m_schedule->GetFilePath() : std::wstring();
}

void CDirectoryMonitoringBaseThread::SetQuietMs(int milliseconds)
{
    g_quietMs = milliseconds > 0 ? milliseconds : QUIET_MS;
}

bool CDirectoryMonitoringBaseThread::IsTerminate()
{
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    return m_terminate;
}

void CDirectoryMonitoringBaseThread::Terminate()
{
    bool sendStop = false;
    {
        std::lock_guard<std::mutex> lock(m_terminateMutex);
        m_terminate = true;
        sendStop = !m_stopSent;
        m_stopSent = true;
    }
    if (sendStop && m_schedule) {
        CChangedFileInfo stop;
        stop.SetChangedFileType(CHANGED_FILE_STOP);
        boost::shared_ptr<CDirectoryMonitoringTransferInfo> request(
            new CDirectoryMonitoringTransferInfo(m_schedule->GetScheduleId(), std::string(), stop));
        GetScheduleJobQueue()->PushTerminateDirectoryMonitoringTransfer(request);
    }
    WakeTransfer();
}

void CDirectoryMonitoringBaseThread::WakeTransfer()
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    ++m_transferWakes;
    m_transferCondition.notify_all();
}

bool CDirectoryMonitoringBaseThread::Run()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    try {
        if (m_monitoringThread.get_id() == boost::thread::id()) {
            const std::string folder = WideToUtf8(GetMonitoringPath());
            struct stat status;
            if (::stat(folder.c_str(), &status) != 0) {
                if (errno != ENOENT)
                    return false;
            } else {
                m_monitoringThread = engine_thread::Start([this]() { EntryMonitoring(); });
            }
        }
        if (m_transferThread.get_id() == boost::thread::id())
            m_transferThread = engine_thread::Start([this]() { EntryTransfer(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void CDirectoryMonitoringBaseThread::join()
{
    boost::thread monitoring;
    boost::thread transfer;
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (m_monitoringThread.get_id() != boost::this_thread::get_id())
            monitoring = std::move(m_monitoringThread);
        if (m_transferThread.get_id() != boost::this_thread::get_id())
            transfer = std::move(m_transferThread);
    }
    if (monitoring.joinable())
        monitoring.join();
    if (transfer.joinable())
        transfer.join();
}

void CDirectoryMonitoringBaseThread::PushChangedFileInfo(CChangedFileInfo info, bool closed, bool wholeFolder)
{
    const std::wstring path = info.GetFilePath();
    std::lock_guard<std::mutex> lock(m_transferMutex);
    Readiness& readiness = m_readiness[path];
    readiness.lastEvent = Clock::now();
    readiness.closed = closed;
    readiness.wholeFolder = wholeFolder;
    m_changedFileInfoList.PushChangedFileInfo(std::move(info));
    ++m_transferWakes;
    m_transferCondition.notify_all();
}

void CDirectoryMonitoringBaseThread::MarkClosed(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    auto it = m_readiness.find(path);
    if (it == m_readiness.end())
        return;
    it->second.closed = true;
    it->second.lastEvent = Clock::now();
    ++m_transferWakes;
    m_transferCondition.notify_all();
}

void CDirectoryMonitoringBaseThread::BeginningTransfer()
{
    if (!m_schedule)
        return;
    std::string transferId;
    try {
        transferId = CreateUUIDString();
    } catch (const std::exception&) {
        return;
    }
    CChangedFileInfo change;
    change.SetChangedFileType(CHANGED_FILE_CREATE);
    change.SetFilePath(GetMonitoringPath());
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> request(
        new CDirectoryMonitoringTransferInfo(m_schedule->GetScheduleId(), transferId, change));
    request->LoadFromScheduleInfo(m_schedule);
    request->SetMonitoringPath(GetMonitoringPath());
    GetScheduleJobQueue()->PushStartDirectoryMonitoringTransfer(request);
}

CDirectoryMonitoringBaseThread::CloseState CDirectoryMonitoringBaseThread::GetCloseState(const std::wstring& path)
{
    const std::string name = WideToUtf8(path);
    struct stat status;
    if (::stat(name.c_str(), &status) != 0)
        return UNREADABLE;
    if (S_ISDIR(status.st_mode))
        return CLOSED;
    if (!S_ISREG(status.st_mode))
        return UNREADABLE;  // a FIFO, socket or device is never opened
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return UNREADABLE;
    const bool held = HeldForWriting(fd);
    ::close(fd);
    return held ? WRITING : CLOSED;
}

CDirectoryMonitoringBaseThread::HandOverResult CDirectoryMonitoringBaseThread::Judge(const CChangedFileInfo& change,
                                                                                     Readiness& readiness,
                                                                                     Clock::time_point now)
{
    if (change.GetChangedFileType() == CHANGED_FILE_REMOVE)
        return DROP;
    const std::string name = WideToUtf8(change.GetFilePath());
    struct stat status;
    if (::stat(name.c_str(), &status) != 0)
        return DROP;
    const auto quiet = now - readiness.lastEvent;
    if (S_ISDIR(status.st_mode)) {
        if (quiet < std::chrono::milliseconds(CLOSED_QUIET_MS)) {
            readiness.nextTry = readiness.lastEvent + std::chrono::milliseconds(CLOSED_QUIET_MS);
            return WAIT;
        }
        // A folder made here brings its files as changes of their own; only a folder that
        // arrived whole (moved in or renamed) or is still empty is handed over itself.
        const bool whole = readiness.wholeFolder || change.GetChangedFileType() == CHANGED_FILE_CHANGENAME ||
                           change.GetChangedFileType() == CHANGED_FILE_MOVE;
        return whole || IsEmptyFolder(name) ? HAND_OVER : DROP;
    }
    if (!S_ISREG(status.st_mode)) {
        m_log->Write(LOG_LEVEL_DEBUG, change.GetFilePath() + L" - not a regular file, skipped\r\n", LOG_LAYOUT_TIME);
        return DROP;
    }
    const auto needed = std::chrono::milliseconds(readiness.closed ? CLOSED_QUIET_MS : g_quietMs.load());
    if (quiet < needed) {
        readiness.nextTry = readiness.lastEvent + needed;
        return WAIT;
    }
    if ((readiness.tries > 0 || readiness.held || readiness.released) && now < readiness.nextTry)
        return WAIT;
    const CloseState state = GetCloseState(change.GetFilePath());
    if (state == CLOSED && readiness.held) {
        // Closed since the last look: the close event, with the writes before it, may still
        // be on its way and would hand the file over a second time. It hands the file over;
        // without it, the next look does.
        readiness.held = false;
        readiness.released = true;
        readiness.nextTry = now + std::chrono::milliseconds(g_quietMs.load());
        return WAIT;
    }
    if (state == CLOSED)
        return HAND_OVER;
    if (state == WRITING) {
        // its close brings an event; otherwise it is looked at again after the quiet time
        if (!readiness.held)
            m_log->Write(LOG_LEVEL_DEBUG, change.GetFilePath() + L" - open for writing, waiting\r\n", LOG_LAYOUT_TIME);
        readiness.held = true;
        readiness.released = false;
        readiness.nextTry = now + std::chrono::milliseconds(g_quietMs.load());
        return WAIT;
    }
    if (++readiness.tries >= MAX_READ_TRIES) {
        CCorvLog().Write(LOG_LEVEL_ERROR,
                         L"CDirectoryMonitoringBaseThread " + change.GetFilePath() + L" cannot be read, skipped\r\n",
                         LOG_LAYOUT_TIME);
        return DROP;
    }
    readiness.nextTry = now + std::chrono::milliseconds(RETRY_MS);
    return WAIT;
}

void CDirectoryMonitoringBaseThread::HandOver(const CChangedFileInfo& change)
{
    std::string transferId;
    try {
        transferId = CreateUUIDString();
    } catch (const std::exception&) {
        return;
    }
    RememberFile(change.GetFilePath());
    boost::shared_ptr<CDirectoryMonitoringTransferInfo> request(
        new CDirectoryMonitoringTransferInfo(m_schedule->GetScheduleId(), transferId, change));
    request->LoadFromScheduleInfo(m_schedule);
    request->SetMonitoringPath(GetMonitoringPath());
    GetScheduleJobQueue()->PushStartDirectoryMonitoringTransfer(request);
    m_log->Write(LOG_LEVEL_DEBUG, change.GetFilePath() + L" - handed over\r\n", LOG_LAYOUT_TIME);
    std::lock_guard<std::mutex> lock(m_transferMutex);
    ++m_handOvers;
}

void CDirectoryMonitoringBaseThread::EntryTransfer()
{
    m_log->Write(LOG_LEVEL_DEBUG, std::wstring(L"CDirectoryMonitoringBaseThread::EntryTransfer\r\n"));
    BeginningTransfer();
    struct Waiting {
        CChangedFileInfo change;
        Readiness readiness;
    };
    std::map<std::wstring, Waiting> waiting;  // ascending path order
    for (;;) {
        if (IsTerminate())
            return;
        Clock::time_point deadline = Clock::time_point::max();
        {
            std::unique_lock<std::mutex> lock(m_transferMutex);
            for (const auto& entry : waiting)
                deadline = std::min(deadline, entry.second.readiness.nextTry);
            const uint64_t seen = m_transferWakes;
            auto woken = [this, seen]() { return m_transferWakes != seen; };
            if (m_changedFileInfoList.Count() == 0) {
                if (waiting.empty())
                    m_transferCondition.wait(lock, woken);
                else if (deadline > Clock::now())
                    m_transferCondition.wait_until(lock, deadline, woken);
            }
            // take every pending change; a newer change of a waiting path replaces it
            for (;;) {
                CChangedFileInfo change = m_changedFileInfoList.PopChangedFileInfo();
                if (change.GetChangedFileType() == CHANGED_FILE_NONE)
                    break;
                const std::wstring path = change.GetFilePath();
                m_log->Write(LOG_LEVEL_DEBUG, change.GetFileName() + LogWord(change.GetChangedFileType()));
                Waiting& entry = waiting[path];
                entry.change = change;
                const int tries = entry.readiness.tries;
                entry.readiness = m_readiness[path];
                entry.readiness.tries = tries;
            }
            // closing marks and later events of waiting paths
            for (auto& entry : waiting) {
                auto it = m_readiness.find(entry.first);
                if (it != m_readiness.end()) {
                    entry.second.readiness.lastEvent = it->second.lastEvent;
                    entry.second.readiness.closed = it->second.closed;
                }
            }
        }
        if (IsTerminate())
            return;
        const Clock::time_point now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (IsTerminate())
                return;
            const HandOverResult result = Judge(it->second.change, it->second.readiness, now);
            if (result == WAIT) {
                ++it;
                continue;
            }
            if (result == HAND_OVER)
                HandOver(it->second.change);
            {
                std::lock_guard<std::mutex> lock(m_transferMutex);
                auto ready = m_readiness.find(it->first);
                // a newer event keeps its own entry
                if (ready != m_readiness.end() && ready->second.lastEvent == it->second.readiness.lastEvent)
                    m_readiness.erase(ready);
            }
            it = waiting.erase(it);
        }
    }
}

void CDirectoryMonitoringBaseThread::RememberFile(const std::wstring& path)
{
    struct stat status;
    if (::stat(WideToUtf8(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    std::lock_guard<std::mutex> lock(m_rememberMutex);
    m_remembered[path] =
        std::make_pair(static_cast<int64_t>(status.st_size),
                       static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec);
}

bool CDirectoryMonitoringBaseThread::IsRemembered(const std::wstring& path)
{
    struct stat status;
    if (::stat(WideToUtf8(path).c_str(), &status) != 0)
        return true;
    std::lock_guard<std::mutex> lock(m_rememberMutex);
    auto it = m_remembered.find(path);
    return it != m_remembered.end() && it->second.first == static_cast<int64_t>(status.st_size) &&
           it->second.second == static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

CChangedFileInfo CDirectoryMonitoringBaseThread::PopChangedFileInfo()
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    return m_changedFileInfoList.PopChangedFileInfo();
}

uint64_t CDirectoryMonitoringBaseThread::GetHandOverCount()
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    return m_handOvers;
}

uint64_t CDirectoryMonitoringBaseThread::GetOverflowCount()
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    return m_overflows;
}

void CDirectoryMonitoringBaseThread::CountOverflow()
{
    m_log->Write(LOG_LEVEL_DEBUG, L"CDirectoryMonitoringThread event queue overflow : " + GetMonitoringPath() + L"\r\n",
                 LOG_LAYOUT_TIME);
    std::lock_guard<std::mutex> lock(m_transferMutex);
    ++m_overflows;
}
