// Blocking queue of MFT report rows from a transfer's loader to its senders, with the
// set of row indexes in flight (queued or being delivered). An empty entry only wakes
// a taker. Lock order: pop, queue, in-flight, wake.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "shared/schedule/CMFTInfo.h"

class CMFTInfoQueue {
public:
    CMFTInfoQueue();
    ~CMFTInfoQueue();
    CMFTInfoQueue(const CMFTInfoQueue&) = delete;
    CMFTInfoQueue& operator=(const CMFTInfoQueue&) = delete;

    // Both record the row's index as in flight and wake one taker.
    void Push(const CMFTInfoPtr& info);
    void PushFront(const CMFTInfoPtr& info);
    // n empty entries at the back (none for n <= 0); wakes every taker.
    void PushEmptyMftInfo(int count);
    // Waits for an entry and takes the front one (possibly empty).
    CMFTInfoPtr Pop();
    // As Pop, but gives up after timeoutMs; false (and info untouched) on time-out.
    bool Pop(CMFTInfoPtr& info, long timeoutMs);

    int Count();
    int GetIdxCount();
    // "'3','12'": the in-flight indexes ascending; empty text for none.
    std::string GetIdxToString();
    // The lowest in-flight index; INT_MAX for none.
    int GetLowestIdx();
    void RemoveIdx(int idx);
    // Drops the entries; the in-flight set stays.
    void Clear();

private:
    void Put(const CMFTInfoPtr& info, bool front);

    std::mutex m_queueMutex;
    std::timed_mutex m_popMutex;
    std::mutex m_wakeMutex;
    std::condition_variable_any m_notEmpty;
    std::deque<CMFTInfoPtr> m_entries;
    std::mutex m_idxMutex;
    std::set<int> m_idxSet;
};
