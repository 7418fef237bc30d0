// Blocking FIFO of folders added to a running upload. Once terminated, every Pop returns
// an empty pointer at once (items still queued stay, but are never returned).
//
// Lock order: pop lock, then queue lock, then wake lock.
#pragma once

#include <deque>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "common/datamodel/CAdditionFileInfo.h"

class CAdditionFileInfoQueue {
public:
    CAdditionFileInfoQueue();
    ~CAdditionFileInfoQueue();
    CAdditionFileInfoQueue(const CAdditionFileInfoQueue&) = delete;
    CAdditionFileInfoQueue& operator=(const CAdditionFileInfoQueue&) = delete;

    // Appends at the back and wakes a waiting Pop.
    void Push(const CAdditionFileInfoPtr& item);
    // Builds an item with the short constructor and appends it.
    void Push(const std::wstring& transferUrl, const std::wstring& filePath, eTransferMode mode);
    // Inserts at the front (popped next) and wakes a waiting Pop.
    void PushFront(const CAdditionFileInfoPtr& item);
    // Blocks until an item is queued or the queue is terminated; empty once terminated.
    // An interruption point: an interrupted waiter leaves with boost::thread_interrupted.
    CAdditionFileInfoPtr Pop();
    int Count() const;
    void Clear();
    // Sets the terminate flag for good and wakes a waiting Pop.
    void Terminate();
    bool IsTerminate() const;

private:
    void Wake();

    bool m_terminate;  // guarded by m_queueMutex
    mutable boost::mutex m_queueMutex;
    boost::mutex m_popMutex;
    boost::mutex m_wakeMutex;
    boost::condition_variable_any m_wakeCondition;
    std::deque<CAdditionFileInfoPtr> m_items;  // guarded by m_queueMutex
};

typedef boost::shared_ptr<CAdditionFileInfoQueue> CAdditionFileInfoQueuePtr;
