#include "agent/schedule/CDirectorMonitoringTransferQueue.h"

#include "shared/requests/CDirectoryMonitoringTransferInfo.h"

namespace {

bool IsUpload(eChangedFileType kind)
{
    return kind != CHANGED_FILE_STOP && kind != CHANGED_FILE_REMOVE && kind != CHANGED_FILE_NONE;
}

// The values a job's upload entry takes from a request besides its change.
bool SameUpload(const CDirectoryMonitoringTransferInfo& a, const CDirectoryMonitoringTransferInfo& b)
{
    return a.GetScheduleId() == b.GetScheduleId() && a.GetTransferServer() == b.GetTransferServer() &&
           a.GetViaUrl() == b.GetViaUrl() && a.GetMonitoringPath() == b.GetMonitoringPath() &&
           a.GetIsCrypt() == b.GetIsCrypt();
}

}  // namespace

CDirectorMonitoringTransferQueue::CDirectorMonitoringTransferQueue() = default;

CDirectorMonitoringTransferQueue::~CDirectorMonitoringTransferQueue() { Clear(); }

void CDirectorMonitoringTransferQueue::Wake()
{
    std::lock_guard<std::mutex> wait(m_waitMutex);
    m_condition.notify_one();
}

void CDirectorMonitoringTransferQueue::Push(const Item& item)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (item && item->GetChangedFileInfo().GetChangedFileType() == CHANGED_FILE_STOP)
            m_stopQueued = true;
        m_queue.push_back(Entry{item, {}});
    }
    Wake();
}

void CDirectorMonitoringTransferQueue::PushMerging(const Item& item, std::size_t maxChanges)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (item && !m_stopQueued && !m_queue.empty()) {
            Entry& back = m_queue.back();
            CChangedFileInfo change = item->GetChangedFileInfo();
            if (back.item && IsUpload(change.GetChangedFileType()) &&
                IsUpload(back.item->GetChangedFileInfo().GetChangedFileType()) && back.merged.size() + 1 < maxChanges &&
                SameUpload(*back.item, *item)) {
                back.merged.push_back(std::move(change));
                return;  // the waiting entry is woken for already
            }
        }
    }
    Push(item);
}

void CDirectorMonitoringTransferQueue::PushFront(const Item& item, std::vector<CChangedFileInfo> merged)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_front(Entry{item, std::move(merged)});
    }
    Wake();
}

CDirectorMonitoringTransferQueue::Item CDirectorMonitoringTransferQueue::Take(std::vector<CChangedFileInfo>* merged)
{
    Entry entry = std::move(m_queue.front());
    m_queue.pop_front();
    if (merged)
        *merged = std::move(entry.merged);
    return entry.item;
}

CDirectorMonitoringTransferQueue::Item CDirectorMonitoringTransferQueue::Pop(std::vector<CChangedFileInfo>* merged)
{
    std::lock_guard<std::mutex> pop(m_popMutex);
    std::unique_lock<std::mutex> wait(m_waitMutex);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (!m_queue.empty())
                return Take(merged);
        }
        m_condition.wait(wait);
    }
}

CDirectorMonitoringTransferQueue::Item CDirectorMonitoringTransferQueue::TryPop(std::vector<CChangedFileInfo>* merged)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_queue.empty())
        return Item();
    return Take(merged);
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
