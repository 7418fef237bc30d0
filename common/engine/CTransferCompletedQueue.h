// The manager's completion queue: one item per finished or passed file (true) and per
// stop or first error (false). One consumer, the manager thread.
#pragma once

#include <deque>

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class CTransferCompletedItem {
public:
    CTransferCompletedItem() : m_completed(true) {}
    explicit CTransferCompletedItem(bool completed) : m_completed(completed) {}

    void IsTransferCompleted(bool completed) { m_completed = completed; }
    bool IsTransferCompleted() const { return m_completed; }

private:
    bool m_completed;
};

typedef boost::shared_ptr<CTransferCompletedItem> CTransferCompletedItemPtr;

class CTransferCompletedQueue {
public:
    CTransferCompletedQueue();
    ~CTransferCompletedQueue();
    CTransferCompletedQueue(const CTransferCompletedQueue&) = delete;
    CTransferCompletedQueue& operator=(const CTransferCompletedQueue&) = delete;

    void Push(const CTransferCompletedItemPtr& item);
    void PushFront(const CTransferCompletedItemPtr& item);
    // Blocks until an item is queued.
    CTransferCompletedItemPtr Pop();
    int Count() const;
    void Clear();

private:
    mutable boost::mutex m_queueMutex;
    boost::mutex m_popMutex;
    boost::mutex m_signalMutex;
    boost::condition_variable_any m_signal;
    std::deque<CTransferCompletedItemPtr> m_items;
};
