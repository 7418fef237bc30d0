#include "common/engine/CScheduleQueue.h"

#include <boost/chrono/duration.hpp>

CScheduleQueue::CScheduleQueue() : m_createFileSliceCount(0), m_terminate(false) {}

CScheduleQueue::~CScheduleQueue() { Clear(); }

void CScheduleQueue::WakeOne()
{
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    m_condition.notify_one();
}

void CScheduleQueue::CountIn(const CScheduleItem& item)
{
    if (item.GetScheduleType() == SCHEDULE_TYPE_CREATE_FILE_SLICE) {
        boost::lock_guard<boost::mutex> counter(m_counterMutex);
        ++m_createFileSliceCount;
    }
}

void CScheduleQueue::ReleaseIdleLocked()
{
    while (!m_idleItems.empty()) {
        m_items.push_back(m_idleItems.front());
        m_idleItems.pop_front();
    }
}

void CScheduleQueue::Push(const CScheduleItem& item)
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    m_items.push_back(item);
    ReleaseIdleLocked();
    CountIn(item);
    WakeOne();
}

void CScheduleQueue::PushFront(const CScheduleItem& item)
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    if (m_terminate)
        return;
    m_items.push_front(item);
    ReleaseIdleLocked();
    CountIn(item);
    WakeOne();
}

void CScheduleQueue::PushIdle(const CScheduleItem& item)
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    m_idleItems.push_back(item);
    CountIn(item);
    // A taker that sleeps without a time limit must start timing the idle request.
    WakeOne();
}

void CScheduleQueue::PushTerminate(int count)
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    m_terminate = true;
    for (int i = 0; i < count; ++i)
        m_items.push_front(CScheduleItem(SCHEDULE_TYPE_TERMINATE));
    WakeOne();
}

CScheduleItem CScheduleQueue::Pop()
{
    boost::lock_guard<boost::mutex> pop(m_popMutex);
    boost::unique_lock<boost::mutex> data(m_dataMutex);
    while (m_items.empty()) {
        const bool idle = !m_idleItems.empty();
        boost::unique_lock<boost::mutex> wait(m_waitMutex);
        data.unlock();
        bool timedOut = false;
        if (idle)
            timedOut =
                m_condition.wait_for(wait, boost::chrono::milliseconds(IDLE_RETRY_MS)) == boost::cv_status::timeout;
        else
            m_condition.wait(wait);
        wait.unlock();
        data.lock();
        if (timedOut && m_items.empty())
            ReleaseIdleLocked();
    }
    CScheduleItem item = m_items.front();
    m_items.pop_front();
    data.unlock();
    if (item.GetScheduleType() == SCHEDULE_TYPE_CREATE_FILE_SLICE) {
        boost::lock_guard<boost::mutex> counter(m_counterMutex);
        --m_createFileSliceCount;
    }
    return item;
}

int CScheduleQueue::Count() const
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    return static_cast<int>(m_items.size() + m_idleItems.size());
}

void CScheduleQueue::Clear()
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    m_items.clear();
    m_idleItems.clear();
}

bool CScheduleQueue::IsTerminate() const
{
    boost::lock_guard<boost::mutex> data(m_dataMutex);
    return m_terminate;
}

int CScheduleQueue::GetCreateFileSliceCount() const
{
    boost::lock_guard<boost::mutex> counter(m_counterMutex);
    return m_createFileSliceCount;
}

void CScheduleQueue::IncCreateFileSliceCount()
{
    boost::lock_guard<boost::mutex> counter(m_counterMutex);
    ++m_createFileSliceCount;
}

void CScheduleQueue::DecCreateFileSliceCount()
{
    boost::lock_guard<boost::mutex> counter(m_counterMutex);
    --m_createFileSliceCount;
}

void CScheduleQueue::SetCreateFileSliceCount(int count)
{
    boost::lock_guard<boost::mutex> counter(m_counterMutex);
    m_createFileSliceCount = count;
}
