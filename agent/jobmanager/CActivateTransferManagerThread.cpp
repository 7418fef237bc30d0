#include "agent/jobmanager/CActivateTransferManagerThread.h"

#include <exception>
#include <thread>

#include "agent/jobmanager/BuiltInJobClasses.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CTransferBaseInfo.h"

std::mutex CActivateTransferManagerThread::s_instanceMutex;
bool CActivateTransferManagerThread::s_releasing = false;
std::shared_ptr<CActivateTransferManagerThread> CActivateTransferManagerThread::m_activateTransferManagerThread;
std::atomic<int> CActivateTransferManagerThread::s_pins{0};
std::atomic<bool> CActivateTransferManagerThread::s_published{false};

namespace {

// Tray record kinds of the all-cancel requests.
constexpr int TRAY_KIND_UPLOAD = 1;
constexpr int TRAY_KIND_SCHEDULE = 2;
constexpr int TRAY_KIND_DOWNLOAD = 6;
constexpr int TRAY_KIND_SCHEDULE_DOWNLOAD = 7;
constexpr int TRAY_KIND_WEBPAGE = 8;
constexpr int TRAY_KIND_WEBPAGE_DOWNLOAD = 9;
constexpr int NO_TRAY_CALL = -1;

std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::array<AgentJobFactory, AGENT_JOB_CLASS_COUNT>& JobFactories()
{
    static std::array<AgentJobFactory, AGENT_JOB_CLASS_COUNT> factories;
    return factories;
}

std::array<ScheduleLookup, SCHEDULE_SOURCE_COUNT>& ScheduleLookups()
{
    static std::array<ScheduleLookup, SCHEDULE_SOURCE_COUNT> lookups;
    return lookups;
}

void RegisterBuiltInClassesOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { RegisterAgentJobClasses(); });
}

CAgentTransferJobPtr CreateJob(eAgentJobClass jobClass, const CTransferBaseInfoPtr& record)
{
    AgentJobFactory factory;
    {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        factory = JobFactories()[jobClass];
    }
    if (!factory || !record)
        return {};
    return factory(record);
}

void WriteError(const std::string& text)
{
    CCorvLog log;
    log.Write(LOG_LEVEL_ERROR, text, LOG_LAYOUT_TIME);
}

// The schedule id of a scheduled record; false for the other classes.
bool ScheduleIdOf(const CTransferBaseInfoPtr& record, std::wstring& scheduleId)
{
    if (!record)
        return false;
    if (auto upload = boost::dynamic_pointer_cast<CScheduleTransferInfo>(record)) {
        scheduleId = upload->GetScheduleId();
        return true;
    }
    if (auto download = boost::dynamic_pointer_cast<CScheduleDownloadTransferInfo>(record)) {
        scheduleId = download->GetScheduleId();
        return true;
    }
    return false;
}

bool SafeRun(const CAgentTransferJobPtr& job)
{
    try {
        return job->Run();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---- Instance -------------------------------------------------------------------------------

// Readers copy the slot without the instance lock: they pin it while the published flag is
// set, and the slot is only reset once the flag is cleared and no pin is left.
bool CActivateTransferManagerThread::CopyPublished(std::shared_ptr<CActivateTransferManagerThread>& manager)
{
    s_pins.fetch_add(1);
    const bool published = s_published.load();
    if (published)
        manager = m_activateTransferManagerThread;
    s_pins.fetch_sub(1);
    return published;
}

std::shared_ptr<CActivateTransferManagerThread> CActivateTransferManagerThread::Instance()
{
    RegisterBuiltInClassesOnce();
    std::shared_ptr<CActivateTransferManagerThread> manager;
    if (CopyPublished(manager))
        return manager;
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    // While FreeInstance releases the manager, late calls of its jobs make no new one.
    if (!m_activateTransferManagerThread && !s_releasing) {
        try {
            m_activateTransferManagerThread.reset(new CActivateTransferManagerThread());
        } catch (const std::exception&) {
            return {};
        }
        s_published.store(true);
    }
    return m_activateTransferManagerThread;
}

std::shared_ptr<CActivateTransferManagerThread> CActivateTransferManagerThread::Existing()
{
    std::shared_ptr<CActivateTransferManagerThread> manager;
    if (CopyPublished(manager))
        return manager;
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    return m_activateTransferManagerThread;
}

void CActivateTransferManagerThread::FreeInstance()
{
    std::shared_ptr<CActivateTransferManagerThread> manager = Existing();
    if (!manager)
        return;
    {
        std::lock_guard<std::mutex> guard(s_instanceMutex);
        s_releasing = true;
    }
    manager->PushAllTerminateTransfer();
    manager->join();
    manager->JoinRemainingJobs();
    {
        std::lock_guard<std::mutex> guard(s_instanceMutex);
        if (m_activateTransferManagerThread == manager) {
            s_published.store(false);
            while (s_pins.load() != 0)
                std::this_thread::yield();
            m_activateTransferManagerThread.reset();
        }
    }
    // Usually the last handle: the jobs left are released here.
    manager.reset();
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    s_releasing = false;
}

void CActivateTransferManagerThread::RegisterJobFactory(eAgentJobClass jobClass, AgentJobFactory factory)
{
    if (jobClass < 0 || jobClass >= AGENT_JOB_CLASS_COUNT)
        return;
    std::lock_guard<std::mutex> guard(RegistryMutex());
    JobFactories()[jobClass] = std::move(factory);
}

void CActivateTransferManagerThread::RegisterScheduleLookup(eScheduleSource source, ScheduleLookup lookup)
{
    if (source < 0 || source >= SCHEDULE_SOURCE_COUNT)
        return;
    std::lock_guard<std::mutex> guard(RegistryMutex());
    ScheduleLookups()[source] = std::move(lookup);
}

CActivateTransferManagerThread::CActivateTransferManagerThread()
{
    m_thread = engine_thread::Start([this] { Entry(); });
}

CActivateTransferManagerThread::~CActivateTransferManagerThread()
{
    if (m_thread.joinable()) {
        if (m_thread.get_id() == boost::this_thread::get_id()) {
            m_thread.detach();
        } else {
            // Released without FreeInstance: stop the loop (an item outside 0-39 only wakes it).
            m_terminate = true;
            m_queue.Push(CActivateTransferItem(static_cast<eActivateTransferType>(-1)));
            m_thread.join();
        }
    }
    m_queue.Clear();
    JoinRemainingJobs();
}

void CActivateTransferManagerThread::JoinRemainingJobs()
{
    // The jobs the shut-down leaves (daily backup, restore) are joined before they are
    // released, while this manager is still the instance their last calls reach.
    for (ScheduleJobMap::value_type& entry : m_dailyBackupMap) {
        entry.second->TerminateCheckExistTrayThread();
        entry.second->join();
    }
    for (IdJobMap::value_type& entry : m_restoreMap) {
        entry.second->TerminateCheckExistTrayThread();
        entry.second->join();
    }
}

void CActivateTransferManagerThread::join()
{
    if (m_thread.get_id() == boost::this_thread::get_id())
        throw boost::thread_resource_error(static_cast<int>(std::errc::resource_deadlock_would_occur),
                                           "the job manager cannot join its own thread");
    if (m_thread.joinable())
        m_thread.join();
}

void CActivateTransferManagerThread::Terminate() { m_terminate = true; }

// ---- The loop -------------------------------------------------------------------------------

void CActivateTransferManagerThread::Entry()
{
    while (!m_terminate) {
        CActivateTransferItem item = m_queue.Pop();
        {
            std::unique_lock<std::shared_mutex> maps(m_mapLock);
            try {
                HandleItem(item);
            } catch (const std::exception& error) {
                WriteError(std::string("CActivateTransferManagerThread item failed: ") + error.what() + "\r\n");
            }
        }
        ++m_handledItems;
    }
}

void CActivateTransferManagerThread::HandleItem(const CActivateTransferItem& item)
{
    const CTransferBaseInfoPtr record = item.GetTransferInfo();
    const eActivateTransferType kind = item.GetActivateTransferType();

    // Start in a transfer-id map.
    auto startById = [&](IdJobMap& map, eAgentJobClass jobClass, bool downloadKind) {
        if (!record)
            return;
        const std::string id = record->GetTransferId();
        if (map.count(id))
            return;
        StartJob(map, id, jobClass, record, downloadKind ? &id : nullptr);
    };
    auto terminateById = [&](IdJobMap& map) {
        if (!record)
            return;
        auto found = map.find(record->GetTransferId());
        if (found != map.end())
            found->second->Terminate(false);
    };
    auto terminateBySchedule = [&](ScheduleJobMap& map) {
        std::wstring scheduleId;
        if (!ScheduleIdOf(record, scheduleId))
            return;
        auto found = map.find(scheduleId);
        if (found != map.end())
            found->second->Terminate(false);
    };

    switch (kind) {
    case StartActivateTransfer:
        startById(m_uploadMap, AGENT_JOB_UPLOAD, false);
        break;
    case TerminateActivateTransfer:
        terminateById(m_uploadMap);
        break;
    case AllTerminateActivateTransfer:
        AllTerminate(m_uploadMap, TRAY_KIND_UPLOAD, false);
        break;
    case StartActivateDownloadTransfer:
        startById(m_downloadMap, AGENT_JOB_DOWNLOAD, true);
        break;
    case TerminateActivateDownloadTransfer:
        terminateById(m_downloadMap);
        break;
    case AllTerminateActivateDownloadTransfer:
        AllTerminate(m_downloadMap, TRAY_KIND_DOWNLOAD, true);
        break;
    case StartScheduleTransfer:
        ScheduleStart(m_scheduleUploadMap, AGENT_JOB_SCHEDULE_UPLOAD, SCHEDULE_SOURCE_SCHEDULES, record, false);
        break;
    case TerminateScheduleTransfer:
        terminateBySchedule(m_scheduleUploadMap);
        break;
    case AllTerminateScheduleTransfer:
        AllTerminate(m_scheduleUploadMap, TRAY_KIND_SCHEDULE, false);
        break;
    case StartScheduleDownloadTransfer:
        ScheduleStart(m_scheduleDownloadMap, AGENT_JOB_SCHEDULE_DOWNLOAD, SCHEDULE_SOURCE_SCHEDULES, record, true);
        break;
    case TerminateScheduleDownloadTransfer:
        terminateBySchedule(m_scheduleDownloadMap);
        break;
    case AllTerminateScheduleDownloadTransfer:
        AllTerminate(m_scheduleDownloadMap, TRAY_KIND_SCHEDULE_DOWNLOAD, true);
        break;
    case StartDirectoryMonitoringTransfer: {
        std::wstring scheduleId;
        if (!ScheduleIdOf(record, scheduleId))
            break;
        auto found = m_directoryMonitoringMap.find(scheduleId);
        if (found != m_directoryMonitoringMap.end())
            found->second->PushDirectoryMonitoringTransferInfo(record);
        else
            StartJob(m_directoryMonitoringMap, scheduleId, AGENT_JOB_DIRECTORY_MONITORING, record, nullptr);
        break;
    }
    case TerminateDirectoryMonitoringTransfer:
        terminateBySchedule(m_directoryMonitoringMap);
        break;
    case AllTerminateDirectoryMonitoringTransfer:
        AllTerminate(m_directoryMonitoringMap, NO_TRAY_CALL, false);
        break;
    case StartRealTimeTransfer:
    case TerminateRealTimeTransfer:
    case AllTerminateRealTimeTransfer:
        break;
    case StartSendTransfer:
        startById(m_sendMap, AGENT_JOB_SEND, false);
        break;
    case TerminateSendTransfer:
        terminateById(m_sendMap);
        break;
    case AllTerminateSendTransfer:
        AllTerminate(m_sendMap, NO_TRAY_CALL, false);
        break;
    case StartSendDownloadTransfer:
        startById(m_sendDownloadMap, AGENT_JOB_SEND_DOWNLOAD, true);
        break;
    case TerminateSendDownloadTransfer:
        terminateById(m_sendDownloadMap);
        break;
    case AllTerminateSendDownloadTransfer:
        AllTerminate(m_sendDownloadMap, NO_TRAY_CALL, true);
        break;
    case StartWebpageUpload:
        PageStart(m_webpageUploadMap, AGENT_JOB_WEBPAGE_UPLOAD, record, false);
        break;
    case PauseWebpageUpload:
    case PauseWebpageDownload: {
        if (!record)
            break;
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        IdJobMap& map = kind == PauseWebpageUpload ? m_webpageUploadMap : m_webpageDownloadMap;
        auto found = map.find(record->GetTransferId());
        if (found != map.end())
            found->second->Terminate(true);
        break;
    }
    case TerminateWebpageUpload:
        PageTerminate(m_webpageUploadMap, record);
        break;
    case AllTerminateWebpageUpload: {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        AllTerminate(m_webpageUploadMap, TRAY_KIND_WEBPAGE, false);
        break;
    }
    case StartWebpageDownload:
        PageStart(m_webpageDownloadMap, AGENT_JOB_WEBPAGE_DOWNLOAD, record, true);
        break;
    case TerminateWebpageDownload:
        PageTerminate(m_webpageDownloadMap, record);
        break;
    case AllTerminateWebpageDownload: {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        AllTerminate(m_webpageDownloadMap, TRAY_KIND_WEBPAGE_DOWNLOAD, true);
        break;
    }
    case StartDailyBackup:
        ScheduleStart(m_dailyBackupMap, AGENT_JOB_DAILY_BACKUP, SCHEDULE_SOURCE_DAILY_BACKUP, record, false);
        break;
    case TerminateDailyBackup:
        break;
    case AllTerminateDailyBackup:
        DropAllWithoutTerminate(m_dailyBackupMap, false);
        break;
    case StartRestore:
        startById(m_restoreMap, AGENT_JOB_RESTORE, true);
        break;
    case TerminateRestore:
        break;
    case AllTerminateRestore:
        DropAllWithoutTerminate(m_restoreMap, true);
        break;
    case AllTerminateTransfer:
        ShutDown();
        break;
    case EraseTransfer:
        Erase(record);
        break;
    default:
        break;
    }
}

// ---- Patterns -------------------------------------------------------------------------------

template <class Map>
void CActivateTransferManagerThread::StartJob(Map& map, const typename Map::key_type& key, eAgentJobClass jobClass,
                                              const CTransferBaseInfoPtr& record, const std::string* downloadId)
{
    if (downloadId)
        InsertDownloadTransferId(*downloadId);
    CAgentTransferJobPtr job = CreateJob(jobClass, record);
    if (!job) {
        if (downloadId)
            EraseDownloadTransferId(*downloadId);
        WriteError("CActivateTransferManagerThread: no job for the request " + record->GetTransferId() + "\r\n");
        return;
    }
    map[key] = job;
    if (!SafeRun(job)) {
        job->join();
        map.erase(key);
        if (downloadId)
            EraseDownloadTransferId(*downloadId);
    }
}

template <class Map>
void CActivateTransferManagerThread::AllTerminate(Map& map, int trayKind, bool downloadKind)
{
    if (trayKind != NO_TRAY_CALL) {
        if (std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance())
            tray->TrayTransferAllCancel(trayKind);
    }
    for (auto& entry : map)
        entry.second->Terminate(false);
    JoinAndEmpty(map, downloadKind);
}

template <class Map>
void CActivateTransferManagerThread::JoinAndEmpty(Map& map, bool downloadKind, bool watchesStopped)
{
    for (auto& entry : map) {
        entry.second->join();
        // A tray watch's reaction must not run on while the job is released.
        if (!watchesStopped)
            entry.second->TerminateCheckExistTrayThread();
        if (downloadKind)
            EraseDownloadTransferId(entry.second->GetTransferId());
    }
    map.clear();
}

template <class Map>
void CActivateTransferManagerThread::DropAllWithoutTerminate(Map& map, bool downloadKind)
{
    for (auto& entry : map)
        entry.second->TerminateCheckExistTrayThread();
    // The jobs have handed their transfers to the tray; their threads end on their own.
    JoinAndEmpty(map, downloadKind, true);
}

void CActivateTransferManagerThread::ScheduleStart(ScheduleJobMap& map, eAgentJobClass jobClass, eScheduleSource source,
                                                   const CTransferBaseInfoPtr& record, bool downloadKind)
{
    std::wstring scheduleId;
    if (!ScheduleIdOf(record, scheduleId))
        return;
    ScheduleLookup lookup;
    {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        lookup = ScheduleLookups()[source];
    }
    if (!lookup) {
        // The schedules are not part of this agent: nothing is started and nothing deleted.
        WriteError("CActivateTransferManagerThread: no schedules for the request " + record->GetTransferId() + "\r\n");
        return;
    }
    std::shared_ptr<CScheduleBaseInfo> schedule = lookup(scheduleId);
    if (std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Existing())
        retry->Remove(scheduleId);
    if (!schedule) {
        CRetryTransferManagerThread::RemoveTransferInfoDB(record);
        return;
    }
    record->LoadFromScheduleInfo(schedule);
    auto found = map.find(scheduleId);
    if (found == map.end()) {
        const std::string transferId = record->GetTransferId();
        StartJob(map, scheduleId, jobClass, record, downloadKind ? &transferId : nullptr);
        return;
    }
    // The restart rule: a new daily-backup run stops a retry run of the same schedule.
    if (jobClass == AGENT_JOB_DAILY_BACKUP && found->second->IsRetryTransfer()) {
        found->second->SetRestartTransferInfo(record);
        found->second->Terminate(false);
    }
}

void CActivateTransferManagerThread::PageStart(IdJobMap& map, eAgentJobClass jobClass,
                                               const CTransferBaseInfoPtr& record, bool downloadKind)
{
    if (!record)
        return;
    const std::string id = record->GetTransferId();
    std::lock_guard<std::mutex> page(m_pageMapMutex);
    auto found = map.find(id);
    if (found == map.end()) {
        StartJob(map, id, jobClass, record, downloadKind ? &id : nullptr);
    } else if (found->second->IsPause() && !found->second->ResumeWhenRunEnds()) {
        CAgentTransferJobPtr job = found->second;
        // The paused run's thread has ended; the same job runs again.
        job->join();
        job->IsResume(true);
        if (!SafeRun(job)) {
            job->join();
            map.erase(found);
            if (downloadKind)
                EraseDownloadTransferId(id);
        }
    }
    EraseCreatingWebpageTransferId(id);
}

void CActivateTransferManagerThread::PageTerminate(IdJobMap& map, const CTransferBaseInfoPtr& record)
{
    if (!record)
        return;
    std::lock_guard<std::mutex> page(m_pageMapMutex);
    auto found = map.find(record->GetTransferId());
    if (found == map.end())
        return;
    CAgentTransferJobPtr job = found->second;
    if (job->GetTransferState() == WEBPAGE_TRANSFER_PAUSE) {
        job->CreateTransferCancelMftInfo();
        job->SetEnableEraseTransferThread(true);
        job->PushEraseTransferThreadEvent();
    } else {
        job->Terminate(false);
    }
}

void CActivateTransferManagerThread::ShutDown()
{
    IdJobMap* const idMaps[] = {&m_uploadMap, &m_downloadMap};
    for (IdJobMap* map : idMaps)
        for (auto& entry : *map)
            entry.second->Terminate(false);
    for (ScheduleJobMap* map : {&m_scheduleUploadMap, &m_scheduleDownloadMap, &m_directoryMonitoringMap})
        for (auto& entry : *map)
            entry.second->Terminate(false);
    for (IdJobMap* map : {&m_sendMap, &m_sendDownloadMap})
        for (auto& entry : *map) {
            entry.second->IsRemoveTransferInfoDB(false);
            entry.second->Terminate(false);
        }
    {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        for (IdJobMap* map : {&m_webpageUploadMap, &m_webpageDownloadMap})
            for (auto& entry : *map)
                entry.second->Terminate(false);
    }

    JoinAndEmpty(m_uploadMap, false);
    JoinAndEmpty(m_downloadMap, true);
    JoinAndEmpty(m_scheduleUploadMap, false);
    JoinAndEmpty(m_scheduleDownloadMap, true);
    JoinAndEmpty(m_directoryMonitoringMap, false);
    JoinAndEmpty(m_sendMap, false);
    JoinAndEmpty(m_sendDownloadMap, true);
    {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        JoinAndEmpty(m_webpageUploadMap, false);
        JoinAndEmpty(m_webpageDownloadMap, true);
    }
    m_terminate = true;
}

template <class Map>
bool CActivateTransferManagerThread::DropEnded(Map& map, typename Map::iterator found, bool downloadKind,
                                               const std::string& downloadId)
{
    CAgentTransferJobPtr job = found->second;
    if (job->IsRunning() && !job->IsUserPermission()) {
        WriteError("CActivateTransferManagerThread: erase of the working job " + job->GetTransferId() + " ignored\r\n");
        return false;
    }
    job->join();
    // A tray watch's reaction must not run on while the job is released.
    job->TerminateCheckExistTrayThread();
    if (job->IsTransferError())
        job->PushRetryTransferEvent();
    if (downloadKind)
        EraseDownloadTransferId(downloadId);
    map.erase(found);
    return true;
}

void CActivateTransferManagerThread::Erase(const CTransferBaseInfoPtr& record)
{
    if (!record)
        return;
    const std::string id = record->GetTransferId();
    std::wstring scheduleId;
    auto byId = [&](IdJobMap& map, bool downloadKind) {
        auto found = map.find(id);
        if (found != map.end())
            DropEnded(map, found, downloadKind, id);
    };
    auto bySchedule = [&](ScheduleJobMap& map, bool downloadKind) {
        if (!ScheduleIdOf(record, scheduleId))
            return;
        auto found = map.find(scheduleId);
        if (found != map.end())
            DropEnded(map, found, downloadKind, id);
    };

    switch (record->GetTransferInfoType()) {
    case TRANSFER_INFO_UPLOAD:
        byId(m_uploadMap, false);
        break;
    case TRANSFER_INFO_SCHEDULE:
        bySchedule(m_scheduleUploadMap, false);
        break;
    case TRANSFER_INFO_DIRECTORY_MONITORING:
        bySchedule(m_directoryMonitoringMap, false);
        break;
    case TRANSFER_INFO_SEND:
        byId(m_sendMap, false);
        break;
    case TRANSFER_INFO_DOWNLOAD:
        byId(m_downloadMap, true);
        break;
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        bySchedule(m_scheduleDownloadMap, true);
        break;
    case TRANSFER_INFO_WEBPAGE:
    case TRANSFER_INFO_WEBPAGE_DOWNLOAD: {
        const bool download = record->GetTransferInfoType() == TRANSFER_INFO_WEBPAGE_DOWNLOAD;
        IdJobMap& map = download ? m_webpageDownloadMap : m_webpageUploadMap;
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        auto found = map.find(id);
        if (found == map.end())
            break;
        CAgentTransferJobPtr job = found->second;
        if (job->IsRunning() && !job->IsUserPermission()) {
            WriteError("CActivateTransferManagerThread: erase of the working job " + id + " ignored\r\n");
            break;
        }
        if (job->SetCheckEraseThreadEvent(true)) {
            job->join();
            map.erase(found);
            if (download)
                EraseDownloadTransferId(id);
        }
        break;
    }
    case TRANSFER_INFO_SEND_DOWNLOAD:
        byId(m_sendDownloadMap, true);
        break;
    case TRANSFER_INFO_DAILY_BACKUP: {
        if (!ScheduleIdOf(record, scheduleId))
            break;
        auto found = m_dailyBackupMap.find(scheduleId);
        if (found == m_dailyBackupMap.end())
            break;
        CAgentTransferJobPtr job = found->second;
        CTransferBaseInfoPtr restart = job->GetRestartTransferInfo();
        if (!restart) {
            DropEnded(m_dailyBackupMap, found, false, id);
            break;
        }
        if (job->IsRunning() && !job->IsUserPermission()) {
            WriteError("CActivateTransferManagerThread: erase of the working job " + id + " ignored\r\n");
            break;
        }
        job->join();
        job->RemoveTransferInfoDB();
        m_dailyBackupMap.erase(found);
        Queue(StartDailyBackup, restart);
        break;
    }
    case TRANSFER_INFO_RESTORE:
        byId(m_restoreMap, true);
        break;
    default:
        break;
    }
}

// ---- Id sets --------------------------------------------------------------------------------

void CActivateTransferManagerThread::InsertCreatingWebpageTransferId(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_creatingIdMutex);
    m_creatingIds.insert(transferId);
}

void CActivateTransferManagerThread::EraseCreatingWebpageTransferId(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_creatingIdMutex);
    m_creatingIds.erase(transferId);
}

bool CActivateTransferManagerThread::FindCreatingWebpageTransferId(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_creatingIdMutex);
    return m_creatingIds.count(transferId) != 0;
}

void CActivateTransferManagerThread::InsertDownloadTransferId(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_downloadIdMutex);
    m_downloadIds.insert(transferId);
}

void CActivateTransferManagerThread::EraseDownloadTransferId(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_downloadIdMutex);
    m_downloadIds.erase(transferId);
}

std::string CActivateTransferManagerThread::GetDownloadTransferIds(std::string transferId)
{
    std::lock_guard<std::mutex> guard(m_downloadIdMutex);
    std::string text;
    for (const std::string& id : m_downloadIds) {
        if (id != transferId)
            text += "'" + id + "',";
    }
    if (!text.empty() && text.back() == ',')
        text.pop_back();
    return text;
}

// ---- Look-ups -------------------------------------------------------------------------------

bool CActivateTransferManagerThread::HasActivateTransferId(std::string transferId)
{
    std::shared_lock<std::shared_mutex> maps(m_mapLock);
    return m_uploadMap.count(transferId) != 0;
}

bool CActivateTransferManagerThread::HasActivateDownloadTransferId(std::string transferId)
{
    std::shared_lock<std::shared_mutex> maps(m_mapLock);
    return m_downloadMap.count(transferId) != 0;
}

bool CActivateTransferManagerThread::HasWebpageUploadTransferID(std::string transferId)
{
    std::lock_guard<std::mutex> page(m_pageMapMutex);
    return m_webpageUploadMap.count(transferId) != 0;
}

bool CActivateTransferManagerThread::HasWebpageDownloadTransferID(std::string transferId)
{
    std::lock_guard<std::mutex> page(m_pageMapMutex);
    return m_webpageDownloadMap.count(transferId) != 0;
}

std::size_t CActivateTransferManagerThread::GetSendTransferTransferCount()
{
    std::shared_lock<std::shared_mutex> maps(m_mapLock);
    return m_sendMap.size();
}

std::size_t CActivateTransferManagerThread::GetScheduleJobCount()
{
    std::shared_lock<std::shared_mutex> maps(m_mapLock);
    return m_scheduleUploadMap.size() + m_scheduleDownloadMap.size() + m_dailyBackupMap.size();
}

// ---- Page polls -----------------------------------------------------------------------------

bool CActivateTransferManagerThread::PageState(IdJobMap& map, const std::string& transferId, std::string& text,
                                               bool downloadKind)
{
    CAgentTransferJobPtr job;
    {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        auto found = map.find(transferId);
        if (found == map.end())
            return FindCreatingWebpageTransferId(transferId);
        job = found->second;
    }
    // The answer is built without the page-map lock, so polls do not queue behind each other.
    const eWebpageTransferState state = job->GetWebpageTransferState(text);
    if (state == WEBPAGE_TRANSFER_READY || state == WEBPAGE_TRANSFER_TRANSFERRING || state == WEBPAGE_TRANSFER_PAUSE)
        return true;
    CAgentTransferJobPtr dropped;
    {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        auto found = map.find(transferId);
        if (found != map.end() && found->second == job && job->SetEnableEraseTransferThread(true)) {
            // The erase item was handled: the job's thread has ended.
            dropped = found->second;
            dropped->join();
            map.erase(found);
            if (downloadKind)
                EraseDownloadTransferId(transferId);
        }
    }
    job.reset();
    // The job is released outside the page-map lock.
    dropped.reset();
    return true;
}

bool CActivateTransferManagerThread::GetWebpageUploadTransferState(std::string transferId, std::string& text)
{
    return PageState(m_webpageUploadMap, transferId, text, false);
}

bool CActivateTransferManagerThread::GetWebpageDownloadTransferState(std::string transferId, std::string& text)
{
    return PageState(m_webpageDownloadMap, transferId, text, true);
}

// ---- Tray results ---------------------------------------------------------------------------

bool CActivateTransferManagerThread::Deliver(eTransferInfoType kind, const std::string& transferId,
                                             const std::wstring& message, eDeliveryResult result)
{
    std::shared_lock<std::shared_mutex> maps(m_mapLock);
    auto apply = [&](const CAgentTransferJobPtr& job) {
        switch (result) {
        case DELIVERY_COMPLETED:
            job->TrayTransferCompleted(message);
            break;
        case DELIVERY_CANCEL:
            job->TrayTransferCancel(message);
            break;
        case DELIVERY_ERROR:
            job->TrayTransferError(message);
            break;
        }
    };
    auto byId = [&](IdJobMap& map) {
        auto found = map.find(transferId);
        if (found == map.end())
            return false;
        apply(found->second);
        return true;
    };
    // Scheduled jobs take only the error result.
    auto bySchedule = [&](ScheduleJobMap& map) {
        if (result != DELIVERY_ERROR)
            return false;
        auto found = map.find(Utf8ToWide(transferId));
        if (found == map.end())
            return false;
        apply(found->second);
        return true;
    };
    switch (kind) {
    case TRANSFER_INFO_UPLOAD:
        return byId(m_uploadMap);
    case TRANSFER_INFO_SCHEDULE:
        return bySchedule(m_scheduleUploadMap);
    case TRANSFER_INFO_SEND:
        return byId(m_sendMap);
    case TRANSFER_INFO_DOWNLOAD:
        return byId(m_downloadMap);
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        return bySchedule(m_scheduleDownloadMap);
    case TRANSFER_INFO_WEBPAGE: {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        return byId(m_webpageUploadMap);
    }
    case TRANSFER_INFO_WEBPAGE_DOWNLOAD: {
        std::lock_guard<std::mutex> page(m_pageMapMutex);
        return byId(m_webpageDownloadMap);
    }
    case TRANSFER_INFO_SEND_DOWNLOAD:
        return byId(m_sendDownloadMap);
    case TRANSFER_INFO_DAILY_BACKUP:
        return bySchedule(m_dailyBackupMap);
    default:
        return false;
    }
}

bool CActivateTransferManagerThread::DeliveryTransferCompleted(eTransferInfoType kind, std::string transferId,
                                                               std::wstring message)
{
    return Deliver(kind, transferId, message, DELIVERY_COMPLETED);
}

bool CActivateTransferManagerThread::DeliveryTransferCancel(eTransferInfoType kind, std::string transferId,
                                                            std::wstring message)
{
    return Deliver(kind, transferId, message, DELIVERY_CANCEL);
}

bool CActivateTransferManagerThread::DeliveryTransferError(eTransferInfoType kind, std::string transferId,
                                                           std::wstring message)
{
    return Deliver(kind, transferId, message, DELIVERY_ERROR);
}

bool CActivateTransferManagerThread::SetAskResumeResult(std::string transferId, std::wstring answer)
{
    std::shared_lock<std::shared_mutex> maps(m_mapLock);
    std::lock_guard<std::mutex> page(m_pageMapMutex);
    auto found = m_webpageDownloadMap.find(transferId);
    if (found == m_webpageDownloadMap.end())
        return false;
    found->second->SetAskResumeResult(answer);
    found->second->ConditionNotify();
    return true;
}
