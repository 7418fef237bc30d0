#include "common/datamodel/CAdditionFileInfoQueue.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

namespace {
typedef boost::unique_lock<boost::mutex> Lock;
}  // namespace

CAdditionFileInfoQueue::CAdditionFileInfoQueue() : m_terminate(false) {}

CAdditionFileInfoQueue::~CAdditionFileInfoQueue() { Clear(); }

void CAdditionFileInfoQueue::Push(const CAdditionFileInfoPtr& item)
{
    Lock queueLock(m_queueMutex);
    m_items.push_back(item);
    Wake();
}

void CAdditionFileInfoQueue::Push(const std::wstring& transferUrl, const std::wstring& filePath, eTransferMode mode)
{
    Push(boost::make_shared<CAdditionFileInfo>(transferUrl, filePath, mode));
}

void CAdditionFileInfoQueue::PushFront(const CAdditionFileInfoPtr& item)
{
    Lock queueLock(m_queueMutex);
    m_items.push_front(item);
    Wake();
}

CAdditionFileInfoPtr CAdditionFileInfoQueue::Pop()
{
    Lock popLock(m_popMutex);
    for (;;) {
        Lock queueLock(m_queueMutex);
        if (m_terminate)
            return CAdditionFileInfoPtr();
        if (!m_items.empty()) {
            CAdditionFileInfoPtr item = m_items.front();
            m_items.pop_front();
            return item;
        }
        // The wake lock is taken before the queue lock goes, so a push or Terminate, which
        // needs the queue lock first, can only signal once this thread waits.
        Lock wakeLock(m_wakeMutex);
        queueLock.unlock();
        m_wakeCondition.wait(wakeLock);
    }
}

int CAdditionFileInfoQueue::Count() const
{
    Lock queueLock(m_queueMutex);
    return static_cast<int>(m_items.size());
}

void CAdditionFileInfoQueue::Clear()
{
    std::deque<CAdditionFileInfoPtr> released;
    Lock queueLock(m_queueMutex);
    released.swap(m_items);
    queueLock.unlock();
}

void CAdditionFileInfoQueue::Terminate()
{
    {
        Lock queueLock(m_queueMutex);
        m_terminate = true;
    }
    Lock wakeLock(m_wakeMutex);
    m_wakeCondition.notify_one();
}

bool CAdditionFileInfoQueue::IsTerminate() const
{
    Lock queueLock(m_queueMutex);
    return m_terminate;
}

void CAdditionFileInfoQueue::Wake()
{
    Lock wakeLock(m_wakeMutex);
    m_wakeCondition.notify_one();
}
