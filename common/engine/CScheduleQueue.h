// The schedule queue of one job's slice scheduler.
//
// Pop blocks until a request is queued. Terminate requests go in at the head; after
// PushTerminate, PushFront is refused while Push still appends. The pending count is
// the number of create-slice requests (type 2) put in and not yet taken out.
//
// Idle requests: a worker whose request found no work (every file busy with another
// worker) queues it again with PushIdle instead of Push. An idle request waits aside
// and returns to the tail at the next put, or after IDLE_RETRY_MS, so that idle workers
// sleep instead of taking and re-queuing requests at full speed. It stays counted as
// pending and is dropped by Clear like any queued request.
//
// Lock order: pop mutex, data mutex, then the counter mutex or the wait mutex.
#pragma once

#include <deque>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "common/engine/CScheduleItem.h"

class CScheduleQueue {
public:
    static constexpr int IDLE_RETRY_MS = 50;

    CScheduleQueue();
    ~CScheduleQueue();
    CScheduleQueue(const CScheduleQueue&) = delete;
    CScheduleQueue& operator=(const CScheduleQueue&) = delete;

    // Never refused.
    void Push(const CScheduleItem& item);
    // Refused once PushTerminate was called.
    void PushFront(const CScheduleItem& item);
    // Puts the request aside until the next put or IDLE_RETRY_MS (see above).
    void PushIdle(const CScheduleItem& item);
    // Sets the terminate flag and puts count terminate requests at the head.
    void PushTerminate(int count);
    // Blocks until a request is queued.
    CScheduleItem Pop();
    // Queued requests, idle ones included.
    int Count() const;
    // Drops every queued request; the pending count and the terminate flag stay.
    void Clear();
    bool IsTerminate() const;

    int GetCreateFileSliceCount() const;
    void IncCreateFileSliceCount();
    void DecCreateFileSliceCount();
    void SetCreateFileSliceCount(int count);

private:
    // Caller holds the data mutex.
    void ReleaseIdleLocked();
    void CountIn(const CScheduleItem& item);
    void WakeOne();

    mutable boost::mutex m_dataMutex;
    boost::mutex m_popMutex;
    boost::mutex m_waitMutex;
    boost::condition_variable_any m_condition;
    std::deque<CScheduleItem> m_items;
    std::deque<CScheduleItem> m_idleItems;  // guarded by m_dataMutex
    mutable boost::mutex m_counterMutex;
    int m_createFileSliceCount;
    bool m_terminate;
};
