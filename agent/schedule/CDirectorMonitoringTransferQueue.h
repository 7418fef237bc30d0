// The blocking queue of one folder-monitoring job's requests.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/shared_ptr.hpp>

class CDirectoryMonitoringTransferInfo;

class CDirectorMonitoringTransferQueue {
public:
    typedef boost::shared_ptr<CDirectoryMonitoringTransferInfo> Item;

    CDirectorMonitoringTransferQueue();
    ~CDirectorMonitoringTransferQueue();
    CDirectorMonitoringTransferQueue(const CDirectorMonitoringTransferQueue&) = delete;
    CDirectorMonitoringTransferQueue& operator=(const CDirectorMonitoringTransferQueue&) = delete;

    void Push(const Item& item);
    void PushFront(const Item& item);
    // Waits until an item is queued, then takes the front one.
    Item Pop();
    // Takes the front item when there is one; empty otherwise.
    Item TryPop();
    int Count();
    void Clear();

private:
    std::mutex m_queueMutex;
    std::mutex m_popMutex;
    std::mutex m_waitMutex;
    std::condition_variable m_condition;
    std::deque<Item> m_queue;
};
