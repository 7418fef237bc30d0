#include "common/engine/CScheduleBaseThread.h"

#include "common/core/CCorvLog.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/engine/EngineThread.h"

CScheduleBaseThread::CScheduleBaseThread(const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& fileList,
                                         CTransferQueue* sessionQueue)
    : m_settings(settings),
      m_fileList(fileList),
      m_sessionCount(nullptr),
      m_sliceSize(0),
      m_sessionQueue(sessionQueue),
      m_log(std::make_shared<CCorvLog>(settings))
{
}

CScheduleBaseThread::~CScheduleBaseThread()
{
    {
        boost::lock_guard<boost::mutex> lock(m_workFileMutex);
        m_workFileList.clear();
    }
    boost::lock_guard<boost::mutex> lock(m_workersMutex);
    for (auto& worker : m_workers)
        if (worker)
            engine_thread::DetachIfRunning(*worker);
    m_workers.clear();
}

void CScheduleBaseThread::Run(int64_t sliceSize, int* sessionCount)
{
    m_sliceSize = sliceSize;
    m_sessionCount = sessionCount;
    boost::lock_guard<boost::mutex> lock(m_workersMutex);
    while (m_sessionCount && static_cast<int>(m_workers.size()) < *m_sessionCount) {
        boost::shared_ptr<boost::thread> worker(new boost::thread(engine_thread::Start([this] { Entry(); })));
        m_workers.push_back(worker);
    }
}

int CScheduleBaseThread::ThreadCount() const
{
    boost::lock_guard<boost::mutex> lock(m_workersMutex);
    return static_cast<int>(m_workers.size());
}

void CScheduleBaseThread::join()
{
    std::vector<boost::shared_ptr<boost::thread>> workers;
    {
        boost::lock_guard<boost::mutex> lock(m_workersMutex);
        workers = m_workers;
    }
    for (auto& worker : workers)
        if (worker && worker->joinable())
            worker->join();
}

void CScheduleBaseThread::PushTerminate() { m_scheduleQueue.PushTerminate(ThreadCount()); }

void CScheduleBaseThread::ClearScheduleQueue() { m_scheduleQueue.Clear(); }

int CScheduleBaseThread::GetCreateFileSliceCount() const { return m_scheduleQueue.GetCreateFileSliceCount(); }

void CScheduleBaseThread::PushCreateFileSlice(const std::string& uniqueId)
{
    m_scheduleQueue.Push(CScheduleItem(SCHEDULE_TYPE_CREATE_FILE_SLICE, uniqueId));
}

void CScheduleBaseThread::PushAttachFileCompleted(const std::string& uniqueId)
{
    m_scheduleQueue.PushFront(CScheduleItem(SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, uniqueId));
}

void CScheduleBaseThread::PushRecreateFileSlice(const std::string& uniqueId)
{
    m_scheduleQueue.PushFront(CScheduleItem(SCHEDULE_TYPE_RECREATE_FILE_SLICE, uniqueId));
}

void CScheduleBaseThread::PushTransferSkip(const std::string& uniqueId)
{
    m_scheduleQueue.PushFront(CScheduleItem(SCHEDULE_TYPE_TRANSFER_SKIP, uniqueId));
}

void CScheduleBaseThread::RequeueIdleRequest(const CScheduleItem& item) { m_scheduleQueue.PushIdle(item); }

bool CScheduleBaseThread::HasWorkFileInfo(const std::string& uniqueId) const
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    for (const std::string& id : m_workFileList)
        if (id == uniqueId)
            return true;
    return false;
}

int CScheduleBaseThread::GetWorkFileInfoCount() const
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    return static_cast<int>(m_workFileList.size());
}

std::string CScheduleBaseThread::GetWorkFileInfoItem(int index) const
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    if (index < 0 || index >= static_cast<int>(m_workFileList.size()))
        return std::string();
    return m_workFileList[static_cast<size_t>(index)];
}

void CScheduleBaseThread::PushFrontWorkFileInfo(const std::string& uniqueId)
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    m_workFileList.push_front(uniqueId);
}

void CScheduleBaseThread::PushBackWorkFileInfo(const std::string& uniqueId)
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    m_workFileList.push_back(uniqueId);
}

void CScheduleBaseThread::EraseWorkFileInfo(int index)
{
    boost::lock_guard<boost::mutex> lock(m_workFileMutex);
    if (index < 0 || index >= static_cast<int>(m_workFileList.size()))
        return;
    m_workFileList.erase(m_workFileList.begin() + index);
}

void CScheduleBaseThread::SetSliceSize(const engine::TransferFileInfoPtr& file)
{
    if (!file || file->GetSliceSize() > 0)
        return;
    uint64_t size = m_sliceSize > 0 ? static_cast<uint64_t>(m_sliceSize) : 0;
    if (file->GetFileSliceCount() >= 1) {
        CTransferFileInfo::CFileSlicePtr first = file->GetFileSliceFromIndex(0);
        if (first)
            size = first->GetTransferEndOffset() - first->GetTransferStartOffset() + 1;
    }
    if (size > file->GetFileSize())
        size = file->GetFileSize();
    if (file->IsCrypt() && size % 16 != 0)
        size += 16 - size % 16;
    file->SetSliceSize(static_cast<int64_t>(size));
}
