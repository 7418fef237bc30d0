// Folder monitoring through inotify: watches the monitored folder and every folder below
// it, turns events into changes (moves paired by cookie), and ends its read at once on a
// stop (poll on the inotify descriptor and an eventfd).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "agent/schedule/CDirectoryMonitoringBaseThread.h"

class CDirectoryMonitoringThread : public CDirectoryMonitoringBaseThread {
public:
    static constexpr uint32_t WATCH_MASK = 0xfc2 | 0x8;  // the change events and IN_CLOSE_WRITE
    static constexpr int READ_BUFFER_SIZE = 32768;
    // How long an unpaired IN_MOVED_FROM waits for its IN_MOVED_TO.
    static constexpr int MOVE_PAIR_MS = 50;

    explicit CDirectoryMonitoringThread(std::shared_ptr<CScheduleRealTimeInfo> schedule);
    ~CDirectoryMonitoringThread() override;

    // Sets the stop flag, closes the inotify descriptor (once) and wakes both threads.
    void Terminate() override;
    void EntryMonitoring() override;

    bool WatchMonitoringPath();
    bool WatchSubDirectory(const std::wstring& path);
    void RemoveWatchSubDirectory(const std::wstring& path);

    // Handles one buffer of events as read from the descriptor (tests feed synthetic ones).
    void HandleEvents(const char* buffer, size_t length);
    // Resolves a move half still waiting for its partner (as a Remove).
    void FlushPendingMove();
    // Walks the tree again after a lost event queue.
    void Rescan();
    size_t GetWatchCount();
    bool HasWatch(const std::wstring& path);

private:
    bool AddWatch(const std::wstring& path);
    void WatchNewFolder(const std::wstring& path, bool pushContents);
    void PushContents(const std::wstring& folder);
    std::wstring FolderOf(int watch);
    void CloseDescriptorLocked();

    struct PendingMove {
        bool pending = false;
        uint32_t cookie = 0;
        bool isDir = false;
        std::wstring name;
        std::wstring path;
    };

    std::map<int32_t, std::wstring> m_watchTable;  // monitoring thread only (and tests)
    int32_t m_inotify;
    int m_wakeFd;
    PendingMove m_pendingMove;
    bool m_rootLost;
};
