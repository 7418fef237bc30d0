// The blocking queue of one folder-monitoring job's requests. A request that arrives while
// an upload request of the same settings waits at the back (and no stop marker is queued)
// joins that entry as a change only, so a burst keeps one record per upload, not per file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "shared/schedule/CChangedFileInfo.h"

class CDirectoryMonitoringTransferInfo;

class CDirectorMonitoringTransferQueue {
public:
    typedef boost::shared_ptr<CDirectoryMonitoringTransferInfo> Item;

    CDirectorMonitoringTransferQueue();
    ~CDirectorMonitoringTransferQueue();
    CDirectorMonitoringTransferQueue(const CDirectorMonitoringTransferQueue&) = delete;
    CDirectorMonitoringTransferQueue& operator=(const CDirectorMonitoringTransferQueue&) = delete;

    void Push(const Item& item);
    // As Push, but an upload request joins the back entry as a change when that entry is an
    // upload request of the same schedule and upload settings, no stop marker is queued and
    // the entry holds fewer than maxChanges changes.
    void PushMerging(const Item& item, std::size_t maxChanges);
    void PushFront(const Item& item, std::vector<CChangedFileInfo> merged = {});
    // Waits until an item is queued, then takes the front one; merged (when given) receives
    // the changes that joined it.
    Item Pop(std::vector<CChangedFileInfo>* merged = nullptr);
    // Takes the front item when there is one; empty otherwise.
    Item TryPop(std::vector<CChangedFileInfo>* merged = nullptr);
    // Queued entries (a merged entry counts once).
    int Count();
    void Clear();

private:
    struct Entry {
        Item item;
        std::vector<CChangedFileInfo> merged;
    };
    Item Take(std::vector<CChangedFileInfo>* merged);
    void Wake();

    std::mutex m_queueMutex;
    std::mutex m_popMutex;
    std::mutex m_waitMutex;
    std::condition_variable m_condition;
    std::deque<Entry> m_queue;
    bool m_stopQueued = false;
};
