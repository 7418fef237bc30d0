// The session queue of one job: slice work items for the session threads.
//
// Pop blocks without a time limit; sessions are stopped by terminate items, which go in
// at the head. Once pushing is stopped, Push is refused; once terminate items were
// queued, PushFront is refused. Neither flag is ever cleared.
//
// Lock order: pop mutex, data mutex, wait mutex.
#pragma once

#include <deque>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "common/engine/CTransferItem.h"

class CTransferQueue {
public:
    CTransferQueue();
    ~CTransferQueue();
    CTransferQueue(const CTransferQueue&) = delete;
    CTransferQueue& operator=(const CTransferQueue&) = delete;

    void Push(const CTransferItemPtr& item);
    void PushFront(const CTransferItemPtr& item);
    // Sets the terminate flag and puts count terminate items at the head.
    void PushTerminateTransferThread(int count);
    void StopFromPushing();
    // Blocks until an item is queued; never returns an empty pointer it did not get.
    CTransferItemPtr Pop();
    int Count() const;
    // Drops every queued item; the flags stay.
    void Clear();

    bool IsStopPushing() const;
    bool IsTerminate() const;

private:
    void WakeOne();

    mutable boost::mutex m_dataMutex;
    boost::mutex m_popMutex;
    boost::mutex m_waitMutex;
    boost::condition_variable_any m_condition;
    std::deque<CTransferItemPtr> m_items;
    bool m_stopPushing;
    bool m_terminate;
};
