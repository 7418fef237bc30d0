// Singleton, timing loop and shut-down of CScheduleManagerThread.
#include "agent/schedule/CScheduleManagerThread.h"

#include <chrono>
#include <mutex>

#include "agent/schedule/CDirectoryMonitoringThread.h"
#include "agent/schedule/ScheduleJobQueue.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "shared/schedule/CScheduleDBManager.h"
#include "shared/schedule/ScheduleClock.h"

namespace {

// Longest single wait; a longer way to the next run is waited in several steps, so that
// a far-away time point never overflows the steady clock.
const std::chrono::hours MAX_WAIT(24);

}  // namespace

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

CScheduleManagerThread::CScheduleManagerThread()
    : m_terminate(false), m_wakeCount(0), m_log(std::make_shared<CCorvLog>(false, false, true, false))
{
}

CScheduleManagerThread::CScheduleManagerThread(const std::string& databasePath)
    : CScheduleManagerThread()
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

bool CScheduleManagerThread::Run()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    if (m_thread.joinable())
        return true;
    try {
        m_thread = engine_thread::Start([this]() { Entry(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CScheduleManagerThread::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_threadMutex);
    return m_thread.joinable();
}

void CScheduleManagerThread::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_terminate = true;
    }
    m_scheduleInfoList.Clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_wakeCount;
    m_condition.notify_all();
}

void CScheduleManagerThread::join()
{
    boost::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (!m_thread.joinable())
            return;
        if (m_thread.get_id() == boost::this_thread::get_id())
            return;  // joining itself would deadlock
        thread = std::move(m_thread);
    }
    Terminate();
    thread.join();
}

void CScheduleManagerThread::PushBack(std::shared_ptr<CScheduleBaseInfo> info)
{
    if (!info)
        return;
    m_scheduleInfoList.PushBack(info);
    Notify();
}

void CScheduleManagerThread::Notify()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_wakeCount;
    m_condition.notify_all();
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
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_terminate)
                break;
            const uint64_t seen = m_wakeCount;
            auto woken = [this, seen]() { return m_terminate || m_wakeCount != seen; };
            if (m_scheduleInfoList.Count() == 0) {
                m_condition.wait(lock, woken);
                continue;
            }
            const ptime first = m_scheduleInfoList.GetFirstScheduleTime();
            if (first.is_special()) {
                // never due (no valid next run): only a change or the stop ends the wait
                m_condition.wait(lock, woken);
                continue;
            }
            const ptime now = GetScheduleNow();
            if (first > now) {
                std::chrono::microseconds wait((first - now).total_microseconds());
                if (wait > MAX_WAIT)
                    wait = MAX_WAIT;
                m_condition.wait_for(lock, wait, woken);
            }
        }
        // Due check.
        std::lock_guard<std::recursive_mutex> change(m_changeMutex);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_terminate)
                break;
        }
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
            boost::shared_ptr<CScheduleTransferInfo> request(new CScheduleTransferInfo(info->GetScheduleId(), transferId));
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

int CScheduleManagerThread::GetScheduleCount()
{
    return m_scheduleInfoList.Count();
}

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
