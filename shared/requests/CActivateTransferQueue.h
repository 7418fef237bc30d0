// Unbounded blocking FIFO of job-manager commands. Any number of producers;
// consumers are served one at a time. The owner stops its consumer (by posting
// AllTerminateTransfer) before destroying the queue.
#pragma once

#include <cstddef>
#include <deque>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "shared/requests/CActivateTransferItem.h"

class CActivateTransferQueue {
public:
    CActivateTransferQueue();
    ~CActivateTransferQueue();

    CActivateTransferQueue(const CActivateTransferQueue&) = delete;
    CActivateTransferQueue& operator=(const CActivateTransferQueue&) = delete;

    // Appends at the back and wakes one waiting consumer; never blocks for room.
    void Push(const CActivateTransferItem& item);
    // Puts the item at the front, so it is taken next, and wakes one consumer.
    void PushFront(const CActivateTransferItem& item);
    // Removes and returns the front item, waiting while the queue is empty.
    CActivateTransferItem Pop();
    std::size_t Count();
    // Drops every item and the record references they hold.
    void Clear();

private:
    std::deque<CActivateTransferItem> m_queue;
    boost::mutex m_queueMutex;
    boost::mutex m_popMutex;
    boost::mutex m_waitMutex;
    boost::condition_variable m_condition;
};
