// Singleton, timing loop and shut-down of CScheduleManagerThread.
#include "agent/schedule/CScheduleManagerThread.h"

#include <mutex>

#include "agent/schedule/CDirectoryMonitoringThread.h"
#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "shared/store/CScheduleDBManager.h"
#include "shared/schedule/ScheduleClock.h"

std::shared_ptr<CScheduleManagerThread> CScheduleManagerThread::s_instance;

namespace {

// Guards s_instance: Instance() may be called from several threads at once.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::shared_ptr<CScheduleManagerThread> CScheduleManagerThread::Instance(const std::string& databasePath)
{
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (!s_instance)
        s_instance = std::make_shared<CScheduleManagerThread>(databasePath);
    return s_instance;
}

std::shared_ptr<CScheduleManagerThread> CScheduleManagerThread::Instance()
{
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (!s_instance)
        s_instance = std::make_shared<CScheduleManagerThread>();
    return s_instance;
}

std::shared_ptr<CScheduleManagerThread> CScheduleManagerThread::Existing()
{
    std::lock_guard<std::mutex> lock(InstanceMutex());
    return s_instance;
}

void CScheduleManagerThread::FreeInstance()
{
    std::shared_ptr<CScheduleManagerThread> instance = Existing();
    if (!instance)
        return;
    // joined outside the lock: the ending loop may still ask for the instance
    instance->join();
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (s_instance == instance)
        s_instance.reset();
}

CScheduleManagerThread::CScheduleManagerThread() : m_log(std::make_shared<CCorvLog>(false, false, true, false)) {}

CScheduleManagerThread::CScheduleManagerThread(const std::string& databasePath) : CScheduleManagerThread()
{
    m_databasePath = databasePath;
    m_log->Write(LOG_LEVEL_DEBUG, std::wstring(L"CScheduleManagerThread\r\n"));
    m_scheduleDB = std::make_shared<CScheduleDBManager>();
    m_scheduleDB->CreateScheduleTable(databasePath);
    m_scheduleDB->AddColumnToScheduleTable();
    m_scheduleDB->CreateFileTable(databasePath);
}

CScheduleManagerThread::~CScheduleManagerThread()
{
    join();
    std::map<std::wstring, std::shared_ptr<CDirectoryMonitoringThread>> watchers;
    {
        std::lock_guard<std::recursive_mutex> change(m_changeMutex);
        for (auto& entry : m_directoryMonitoringThreads)
            entry.second->Terminate();
        watchers.swap(m_directoryMonitoringThreads);
    }
    watchers.clear();  // each watcher joins its threads
    m_scheduleInfoList.Clear();
}

void CScheduleManagerThread::Terminate()
{
    SetStopped();
    m_scheduleInfoList.Clear();
    Notify();
}

void CScheduleManagerThread::PushBack(std::shared_ptr<CScheduleBaseInfo> info)
{
    if (!info)
        return;
    m_scheduleInfoList.PushBack(info);
    Notify();
}

std::shared_ptr<CScheduleBaseInfo> CScheduleManagerThread::GetScheduleInfo(const std::wstring& scheduleId)
{
    if (!m_scheduleDB)
        return std::shared_ptr<CScheduleBaseInfo>();
    return m_scheduleDB->GetScheduleInfo(scheduleId);
}

void CScheduleManagerThread::Entry()
{
    using boost::posix_time::ptime;
    for (;;) {
        m_log->Write(LOG_LEVEL_DEBUG, std::wstring(L"CScheduleManagerThread::Entry()\r\n"), LOG_LAYOUT_TIME);
        const WaitResult wait = WaitForFirst(m_scheduleInfoList, false);
        if (wait == WAIT_STOPPED)
            break;
        if (wait == WAIT_AGAIN)
            continue;
        // Due check.
        std::lock_guard<std::recursive_mutex> change(m_changeMutex);
        if (IsStopped())
            break;
        std::shared_ptr<CScheduleBaseInfo> info = m_scheduleInfoList.GetFirstScheduleInfo();
        if (!info)
            continue;
        const ptime next = info->GetNextTransferTime();
        const ptime now = GetScheduleNow();
        if (next.is_special() || now < next)
            continue;
        info->SetLastTransferTime(now);
        info->CalculateNextTransferTime();
        if (m_scheduleDB)
            m_scheduleDB->UpdateLastTransferTime(info);
        std::string transferId;
        try {
            transferId = CreateUUIDString();
        } catch (const std::exception&) {
            continue;
        }
        std::shared_ptr<IScheduleJobQueue> queue = GetScheduleJobQueue();
        if (info->IsUpload()) {
            boost::shared_ptr<CScheduleTransferInfo> request(
                new CScheduleTransferInfo(info->GetScheduleId(), transferId));
            request->LoadFromScheduleInfo(info);
            queue->PushStartScheduleTransfer(request);
        } else {
            boost::shared_ptr<CScheduleDownloadTransferInfo> request(
                new CScheduleDownloadTransferInfo(info->GetScheduleId(), transferId));
            request->LoadFromScheduleInfo(info);
            queue->PushStartScheduleDownloadTransfer(request);
        }
    }
    m_scheduleInfoList.Clear();
    m_log->Write(LOG_LEVEL_DEBUG, std::wstring(L"CScheduleManagerThread::Entry End\r\n"));
}

int CScheduleManagerThread::GetScheduleCount() { return m_scheduleInfoList.Count(); }

int CScheduleManagerThread::GetMonitoringCount()
{
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    return static_cast<int>(m_directoryMonitoringThreads.size());
}

bool CScheduleManagerThread::HasMonitoring(const std::wstring& scheduleId)
{
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    return m_directoryMonitoringThreads.count(scheduleId) != 0;
}
