#include "common/engine/CTransferCompletedQueue.h"

CTransferCompletedQueue::CTransferCompletedQueue() = default;

CTransferCompletedQueue::~CTransferCompletedQueue() { Clear(); }

void CTransferCompletedQueue::Push(const CTransferCompletedItemPtr& item)
{
    boost::lock_guard<boost::mutex> queue(m_queueMutex);
    m_items.push_back(item);
    boost::lock_guard<boost::mutex> signal(m_signalMutex);
    m_signal.notify_one();
}

void CTransferCompletedQueue::PushFront(const CTransferCompletedItemPtr& item)
{
    boost::lock_guard<boost::mutex> queue(m_queueMutex);
    m_items.push_front(item);
    boost::lock_guard<boost::mutex> signal(m_signalMutex);
    m_signal.notify_one();
}

CTransferCompletedItemPtr CTransferCompletedQueue::Pop()
{
    boost::lock_guard<boost::mutex> pop(m_popMutex);
    boost::unique_lock<boost::mutex> queue(m_queueMutex);
    while (m_items.empty()) {
        boost::unique_lock<boost::mutex> signal(m_signalMutex);
        queue.unlock();
        m_signal.wait(signal);
        signal.unlock();
        queue.lock();
    }
    CTransferCompletedItemPtr item = m_items.front();
    m_items.pop_front();
    return item;
}

int CTransferCompletedQueue::Count() const
{
    boost::lock_guard<boost::mutex> queue(m_queueMutex);
    return static_cast<int>(m_items.size());
}

void CTransferCompletedQueue::Clear()
{
    boost::lock_guard<boost::mutex> queue(m_queueMutex);
    m_items.clear();
}
