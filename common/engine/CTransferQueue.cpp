#include "common/engine/CTransferQueue.h"

CTransferQueue::CTransferQueue() : m_stopPushing(false), m_terminate(false) {}

CTransferQueue::~CTransferQueue() { Clear(); }

void CTransferQueue::WakeOne()
{
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    m_condition.notify_one();
}

void CTransferQueue::Push(const CTransferItemPtr& item)
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    if (m_stopPushing)
        return;
    m_items.push_back(item);
    WakeOne();
}

void CTransferQueue::PushFront(const CTransferItemPtr& item)
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    if (m_terminate)
        return;
    m_items.push_front(item);
    WakeOne();
}

void CTransferQueue::PushTerminateTransferThread(int count)
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    m_terminate = true;
    for (int i = 0; i < count; ++i)
        m_items.push_front(CTransferItemPtr(new CTransferItem(TRANSFER_ITEM_TERMINATE)));
    WakeOne();
}

void CTransferQueue::StopFromPushing()
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    m_stopPushing = true;
}

CTransferItemPtr CTransferQueue::Pop()
{
    boost::lock_guard<boost::mutex> pop(m_popMutex);
    boost::unique_lock<boost::mutex> data(m_dataMutex);
    while (m_items.empty()) {
        boost::unique_lock<boost::mutex> wait(m_waitMutex);
        data.unlock();
        m_condition.wait(wait);
        wait.unlock();
        data.lock();
    }
    CTransferItemPtr item = m_items.front();
    m_items.pop_front();
    return item;
}

int CTransferQueue::Count() const
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    return static_cast<int>(m_items.size());
}

void CTransferQueue::Clear()
{
    std::deque<CTransferItemPtr> dropped;
    {
        boost::lock_guard<boost::mutex> data(m_dataMutex);
        dropped.swap(m_items);
    }
}

bool CTransferQueue::IsStopPushing() const
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    return m_stopPushing;
}

bool CTransferQueue::IsTerminate() const
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    return m_terminate;
}
