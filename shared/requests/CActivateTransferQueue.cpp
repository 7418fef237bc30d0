#include "shared/requests/CActivateTransferQueue.h"

CActivateTransferQueue::CActivateTransferQueue() = default;

CActivateTransferQueue::~CActivateTransferQueue() { Clear(); }

void CActivateTransferQueue::Push(const CActivateTransferItem& item)
{
    boost::mutex::scoped_lock queueLock(m_queueMutex);
    m_queue.push_back(item);
    boost::mutex::scoped_lock waitLock(m_waitMutex);
    m_condition.notify_one();
}

void CActivateTransferQueue::PushFront(const CActivateTransferItem& item)
{
    boost::mutex::scoped_lock queueLock(m_queueMutex);
    m_queue.push_front(item);
    boost::mutex::scoped_lock waitLock(m_waitMutex);
    m_condition.notify_one();
}

CActivateTransferItem CActivateTransferQueue::Pop()
{
    boost::mutex::scoped_lock popLock(m_popMutex);
    boost::unique_lock<boost::mutex> queueLock(m_queueMutex);
    while (m_queue.empty()) {
        // The wait mutex is taken before the queue mutex is let go, and producers
        // signal while holding both, so no signal falls between check and wait.
        boost::unique_lock<boost::mutex> waitLock(m_waitMutex);
        queueLock.unlock();
        m_condition.wait(waitLock);
        waitLock.unlock();
        queueLock.lock();
    }
    CActivateTransferItem item = m_queue.front();
    m_queue.pop_front();
    return item;
}

std::size_t CActivateTransferQueue::Count()
{
    boost::mutex::scoped_lock queueLock(m_queueMutex);
    return m_queue.size();
}

void CActivateTransferQueue::Clear()
{
    std::deque<CActivateTransferItem> dropped;
    {
        boost::mutex::scoped_lock queueLock(m_queueMutex);
        dropped.swap(m_queue);
    }
}
