#include "agent/schedule/CDirectorMonitoringTransferQueue.h"

#include "shared/requests/CDirectoryMonitoringTransferInfo.h"

CDirectorMonitoringTransferQueue::CDirectorMonitoringTransferQueue() = default;

CDirectorMonitoringTransferQueue::~CDirectorMonitoringTransferQueue() { Clear(); }

void CDirectorMonitoringTransferQueue::Push(const Item& item)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(item);
    }
    std::lock_guard<std::mutex> wait(m_waitMutex);
    m_condition.notify_one();
}

void CDirectorMonitoringTransferQueue::PushFront(const Item& item)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_front(item);
    }
    std::lock_guard<std::mutex> wait(m_waitMutex);
    m_condition.notify_one();
}

CDirectorMonitoringTransferQueue::Item CDirectorMonitoringTransferQueue::Pop()
{
    std::lock_guard<std::mutex> pop(m_popMutex);
    std::unique_lock<std::mutex> wait(m_waitMutex);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (!m_queue.empty()) {
                Item item = m_queue.front();
                m_queue.pop_front();
                return item;
            }
        }
        m_condition.wait(wait);
    }
}

CDirectorMonitoringTransferQueue::Item CDirectorMonitoringTransferQueue::TryPop()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_queue.empty())
        return Item();
    Item item = m_queue.front();
    m_queue.pop_front();
    return item;
}

int CDirectorMonitoringTransferQueue::Count()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return static_cast<int>(m_queue.size());
}

void CDirectorMonitoringTransferQueue::Clear()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
}
