#include "shared/schedule/CMFTInfoQueue.h"

#include <chrono>
#include <climits>
#include <thread>

CMFTInfoQueue::CMFTInfoQueue() = default;

CMFTInfoQueue::~CMFTInfoQueue() { Clear(); }

void CMFTInfoQueue::Put(const CMFTInfoPtr& info, bool front)
{
    std::lock_guard<std::mutex> queueLock(m_queueMutex);
    std::lock_guard<std::mutex> idxLock(m_idxMutex);
    if (info)
        m_idxSet.insert(info->GetIndex());
    if (front)
        m_entries.push_front(info);
    else
        m_entries.push_back(info);
    std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
    m_notEmpty.notify_one();
}

void CMFTInfoQueue::Push(const CMFTInfoPtr& info) { Put(info, false); }

void CMFTInfoQueue::PushFront(const CMFTInfoPtr& info) { Put(info, true); }

void CMFTInfoQueue::PushEmptyMftInfo(int count)
{
    std::lock_guard<std::mutex> queueLock(m_queueMutex);
    for (int i = 0; i < count; ++i)
        m_entries.push_back(CMFTInfoPtr());
    std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
    m_notEmpty.notify_all();
}

CMFTInfoPtr CMFTInfoQueue::Pop()
{
    CMFTInfoPtr info;
    Pop(info, -1);
    return info;
}

bool CMFTInfoQueue::Pop(CMFTInfoPtr& info, long timeoutMs)
{
    const bool bounded = timeoutMs >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    std::unique_lock<std::timed_mutex> popLock(m_popMutex, std::defer_lock);
    if (!bounded)
        popLock.lock();
    else if (!popLock.try_lock_until(deadline))
        return false;

    std::unique_lock<std::mutex> queueLock(m_queueMutex);
    while (m_entries.empty()) {
        // The wake lock is taken before the queue lock is given up and every put takes it
        // to notify, so no wake-up falls between the check and the wait.
        std::unique_lock<std::mutex> wakeLock(m_wakeMutex);
        queueLock.unlock();
        bool timedOut = false;
        if (!bounded)
            m_notEmpty.wait(wakeLock);
        else
            timedOut = m_notEmpty.wait_until(wakeLock, deadline) == std::cv_status::timeout;
        wakeLock.unlock();
        queueLock.lock();
        if (timedOut && m_entries.empty())
            return false;
    }
    info = m_entries.front();
    m_entries.pop_front();
    return true;
}

int CMFTInfoQueue::Count()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return static_cast<int>(m_entries.size());
}

int CMFTInfoQueue::GetIdxCount()
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    return static_cast<int>(m_idxSet.size());
}

std::string CMFTInfoQueue::GetIdxToString()
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    std::string text;
    for (int idx : m_idxSet) {
        if (!text.empty())
            text += ",";
        text += "'" + std::to_string(idx) + "'";
    }
    return text;
}

int CMFTInfoQueue::GetLowestIdx()
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    return m_idxSet.empty() ? INT_MAX : *m_idxSet.begin();
}

void CMFTInfoQueue::RemoveIdx(int idx)
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    m_idxSet.erase(idx);
}

void CMFTInfoQueue::Clear()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_entries.clear();
}
