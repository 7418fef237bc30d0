// Folder monitoring of one real-time schedule, the platform-neutral half: the pending
// changes (one per path), the hand-over thread that passes ready changes to the job
// manager as folder-monitoring requests, and the stop.
//
// A change is ready when its file was closed after writing and then stayed quiet for
// CLOSED_QUIET_MS, or saw no event for QUIET_MS, and no process holds the file open for
// writing: a read lease, which the kernel refuses while a writer holds the file, tells;
// where no lease can be had (another user's file, a file system without leases) the quiet
// time alone decides. A file still held is looked at again after the quiet time or at its
// next event. Readiness is judged for all pending changes at once, never one second per
// change in series. FIFOs, sockets and devices are skipped without being opened; a file
// that stays unreadable is given up after MAX_READ_TRIES tries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "shared/schedule/CChangedFileInfoList.h"

class CCorvLog;
class CScheduleRealTimeInfo;

class CDirectoryMonitoringBaseThread {
public:
    static constexpr int QUIET_MS = 1000;
    static constexpr int CLOSED_QUIET_MS = 100;
    static constexpr int RETRY_MS = 1000;
    static constexpr int MAX_READ_TRIES = 10;
    // The quiet time of a file not closed after writing: QUIET_MS unless set (tests).
    static void SetQuietMs(int milliseconds);

    explicit CDirectoryMonitoringBaseThread(std::shared_ptr<CScheduleRealTimeInfo> schedule);
    virtual ~CDirectoryMonitoringBaseThread();
    CDirectoryMonitoringBaseThread(const CDirectoryMonitoringBaseThread&) = delete;
    CDirectoryMonitoringBaseThread& operator=(const CDirectoryMonitoringBaseThread&) = delete;

    // Sets the stop flag, queues the stop request of the schedule's job and wakes the
    // hand-over thread.
    virtual void Terminate();
    virtual void EntryMonitoring() {}

    // Starts the monitoring thread (when the folder exists) and the hand-over thread.
    bool Run();
    void join();

    std::shared_ptr<CScheduleRealTimeInfo> GetScheduleInfo() const { return m_schedule; }
    std::wstring GetMonitoringPath() const;
    bool IsTerminate();

    // Records a change and wakes the hand-over thread. closed: the file was closed after
    // writing (or arrived whole), so it is ready once quiet for CLOSED_QUIET_MS.
    void PushChangedFileInfo(CChangedFileInfo info, bool closed = false, bool wholeFolder = false);
    // Marks a pending change's file as closed after writing.
    void MarkClosed(const std::wstring& path);

    void EntryTransfer();
    void BeginningTransfer();
    // Whether the path can be handed over now: CLOSED for a folder, or for a regular file
    // that opens read-only and that no process holds open for writing as far as the kernel
    // tells; WRITING while a writer holds it.
    enum CloseState { CLOSED, WRITING, UNREADABLE };
    CloseState GetCloseState(const std::wstring& path);

    // Files handed over (path -> size and modification time then); a rescan after a lost
    // event queue hands over only files that differ.
    void RememberFile(const std::wstring& path);
    bool IsRemembered(const std::wstring& path);

    // Takes one pending change (the smallest path) without handing it over; a change of
    // kind CHANGED_FILE_NONE when none is pending. For tests of the event handling.
    CChangedFileInfo PopChangedFileInfo();

    // Counters for tests and the benchmark.
    uint64_t GetHandOverCount();
    uint64_t GetOverflowCount();

protected:
    void CountOverflow();
    // Wakes the hand-over thread.
    void WakeTransfer();

    struct Readiness {
        std::chrono::steady_clock::time_point lastEvent;
        bool closed = false;
        bool wholeFolder = false;
        int tries = 0;
        bool held = false;      // open for writing at the last look
        bool released = false;  // no longer at this look: its writer's close event is due
        std::chrono::steady_clock::time_point nextTry;
    };
    enum HandOverResult { HAND_OVER, DROP, WAIT };
    HandOverResult Judge(const CChangedFileInfo& change, Readiness& readiness,
                         std::chrono::steady_clock::time_point now);
    void HandOver(const CChangedFileInfo& change);

    std::shared_ptr<CCorvLog> m_log;
    std::mutex m_transferMutex;
    std::condition_variable m_transferCondition;
    uint64_t m_transferWakes;
    CChangedFileInfoList m_changedFileInfoList;
    std::map<std::wstring, Readiness> m_readiness;  // under m_transferMutex
    std::shared_ptr<CScheduleRealTimeInfo> m_schedule;
    bool m_terminate;
    boost::thread m_monitoringThread;
    boost::thread m_transferThread;
    std::mutex m_threadMutex;  // guards the two thread objects
    std::mutex m_terminateMutex;
    std::mutex m_rememberMutex;
    std::map<std::wstring, std::pair<int64_t, int64_t>> m_remembered;
    uint64_t m_handOvers;
    uint64_t m_overflows;
    bool m_stopSent;
};
