#include "tray/server/CTransferManager.h"

#include <chrono>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include "common/core/CCorvIntegrity.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CMFTTransferInfo.h"
#include "common/engine/EngineThread.h"
#include "shared/requests/CActivateTransferItem.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "shared/schedule/CCompareConditionFileName.h"
#include "shared/schedule/CFileData.h"
#include "tray/server/CTransferResultDelivery.h"
#include "tray/server/TrayJsonOut.h"
#include "tray/shell/CCorvaneasConfig.h"
#include "tray/shell/CTraySettings.h"

std::shared_ptr<CTransferManager> CTransferManager::s_instance;
std::mutex CTransferManager::s_instanceLock;
std::mutex CTransferManager::s_factoryLock;
std::map<int, TrayJobFactory> CTransferManager::s_factories;

namespace {

template <typename Record>
boost::shared_ptr<CTransferBaseInfo> Build(boost::shared_ptr<Record> record, const std::wstring& param)
{
    record->SetRequestParams(param);
    if (!record->LoadFromParams())
        return boost::shared_ptr<CTransferBaseInfo>();
    return record;
}

}  // namespace

const std::vector<int>& CTransferManager::MapKinds()
{
    static const std::vector<int> kinds = {TRANSFER_INFO_UPLOAD,       TRANSFER_INFO_DOWNLOAD,
                                           TRANSFER_INFO_SCHEDULE,     TRANSFER_INFO_SCHEDULE_DOWNLOAD,
                                           TRANSFER_INFO_WEBPAGE,      TRANSFER_INFO_WEBPAGE_DOWNLOAD,
                                           TRANSFER_INFO_DAILY_BACKUP, TRANSFER_INFO_RESTORE,
                                           TRANSFER_INFO_SEND,         TRANSFER_INFO_SEND_DOWNLOAD};
    return kinds;
}

std::shared_ptr<CTransferManager> CTransferManager::Instance()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    if (!s_instance) {
        try {
            s_instance.reset(new CTransferManager());
        } catch (const std::exception&) {
            s_instance.reset();
        }
    }
    return s_instance;
}

void CTransferManager::FreeInstance()
{
    std::shared_ptr<CTransferManager> manager;
    {
        std::lock_guard<std::mutex> guard(s_instanceLock);
        manager = s_instance;
    }
    if (!manager)
        return;
    manager->m_isExit = true;
    manager->m_activateTransferQueue.Push(CActivateTransferItem(AllTerminateTransfer));
    manager->join();
    std::lock_guard<std::mutex> guard(s_instanceLock);
    s_instance.reset();
}

void CTransferManager::RegisterJobFactory(int kind, TrayJobFactory factory)
{
    std::lock_guard<std::mutex> guard(s_factoryLock);
    s_factories[kind] = std::move(factory);
}

CTransferManager::CTransferManager()
{
    for (int kind : MapKinds())
        m_maps[kind];
    m_managerThread = engine_thread::Start([this]() { Entry(); });
}

CTransferManager::~CTransferManager() { engine_thread::DetachIfRunning(m_managerThread); }

void CTransferManager::join()
{
    if (m_managerThread.get_id() == boost::this_thread::get_id())
        throw boost::thread_resource_error();
    if (m_managerThread.joinable())
        m_managerThread.join();
}

bool CTransferManager::IsScheduleKind(int kind)
{
    return kind == TRANSFER_INFO_SCHEDULE || kind == TRANSFER_INFO_SCHEDULE_DOWNLOAD ||
           kind == TRANSFER_INFO_DAILY_BACKUP;
}

bool CTransferManager::IsWebpageKind(int kind)
{
    return kind == TRANSFER_INFO_WEBPAGE || kind == TRANSFER_INFO_WEBPAGE_DOWNLOAD;
}

std::string CTransferManager::KeyOf(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    switch (record->GetTransferInfoType()) {
    case TRANSFER_INFO_SCHEDULE:
    case TRANSFER_INFO_DAILY_BACKUP:
        return WideToUtf8(boost::static_pointer_cast<CScheduleTransferInfo>(record)->GetScheduleId());
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        return WideToUtf8(boost::static_pointer_cast<CScheduleDownloadTransferInfo>(record)->GetScheduleId());
    default:
        return record->GetTransferId();
    }
}

CTransferManager::JobMap* CTransferManager::MapOf(int kind)
{
    auto found = m_maps.find(kind);
    return found == m_maps.end() ? nullptr : &found->second;
}

CTrayTransferJob* CTransferManager::JobOf(int kind, const std::string& id)
{
    JobMap* map = MapOf(kind);
    if (!map)
        return nullptr;
    auto found = map->find(id);
    return found == map->end() ? nullptr : found->second.get();
}

std::size_t CTransferManager::JobCount()
{
    std::lock_guard<std::mutex> guard(m_threadMapMutex);
    std::size_t count = 0;
    for (auto& map : m_maps)
        count += map.second.size();
    return count;
}

bool CTransferManager::StartTransfer(int kind, const std::string& transferId, const std::wstring& param, bool isRetry,
                                     int retryCount)
{
    CCorvaneasConfig::Instance()->Parse();
    boost::shared_ptr<CTransferBaseInfo> record = CreateTransferBaseInfo(kind, transferId, param, isRetry, retryCount);
    if (!record)
        return false;
    const int recordKind = record->GetTransferInfoType();
    TrayJobFactory factory;
    {
        std::lock_guard<std::mutex> guard(s_factoryLock);
        auto found = s_factories.find(recordKind);
        if (found != s_factories.end())
            factory = found->second;
    }
    std::lock_guard<std::mutex> guard(m_threadMapMutex);
    JobMap* map = MapOf(recordKind);
    if (!map || !factory)
        return false;
    const std::string key = KeyOf(record);
    auto existing = map->find(key);
    if (existing != map->end()) {
        std::shared_ptr<CTrayTransferJob> job = existing->second;
        if (IsWebpageKind(recordKind) && job->IsPause())
            return ResumePaused(*job);
        return true;
    }
    const CTraySettings& settings = CTraySettings::Get();
    std::shared_ptr<CTrayTransferJob> job = factory(record, settings.GetCorvaneasPath(), settings.GetSqliteDbPath());
    if (!job)
        return false;
    (*map)[key] = job;
    if (!job->Run()) {
        map->erase(key);
        return false;
    }
    return true;
}

bool CTransferManager::PauseTransfer(int kind, const std::string& id)
{
    std::lock_guard<std::mutex> guard(m_threadMapMutex);
    CTrayTransferJob* job = JobOf(kind, id);
    if (!job)
        return false;
    job->Terminate(true);
    return true;
}

bool CTransferManager::CancelTransfer(int kind, const std::string& id)
{
    std::lock_guard<std::mutex> guard(m_threadMapMutex);
    CTrayTransferJob* job = JobOf(kind, id);
    if (!job)
        return false;
    if (IsWebpageKind(kind) && job->GetTransferState() == 4) {
        job->SetEnableEraseTransferThread(true);
        job->SendEraseTransferThreadEvent();
    } else if (!IsWebpageKind(kind) && job->IsPause() && !job->IsRunning()) {
        // A paused job's thread has ended: it would never queue its erase item itself.
        job->Terminate(false);
        job->SendEraseTransferThreadEvent();
    } else {
        job->Terminate(false);
    }
    return true;
}

void CTransferManager::CancelAllOfKind(int kind)
{
    // Take the jobs out under the lock; stop and join them outside it, so that a job that
    // calls back into the manager meanwhile cannot deadlock with us.
    JobMap jobs;
    {
        std::lock_guard<std::mutex> guard(m_threadMapMutex);
        JobMap* map = MapOf(kind);
        if (!map)
            return;
        jobs.swap(*map);
    }
    for (auto& entry : jobs)
        entry.second->Terminate(false);
    for (auto& entry : jobs)
        entry.second->join();
}

void CTransferManager::CancelAllUploadThread() { CancelAllOfKind(TRANSFER_INFO_UPLOAD); }
void CTransferManager::CancelAllScheduleUploadThread() { CancelAllOfKind(TRANSFER_INFO_SCHEDULE); }
void CTransferManager::CancelAllDownloadThread() { CancelAllOfKind(TRANSFER_INFO_DOWNLOAD); }
void CTransferManager::CancelAllScheduleDownloadThread() { CancelAllOfKind(TRANSFER_INFO_SCHEDULE_DOWNLOAD); }
void CTransferManager::CancelAllWebpageUploadThread() { CancelAllOfKind(TRANSFER_INFO_WEBPAGE); }
void CTransferManager::CancelAllWebpageDownloadThread() { CancelAllOfKind(TRANSFER_INFO_WEBPAGE_DOWNLOAD); }

void CTransferManager::CancelAllTransfer()
{
    std::vector<std::pair<int, JobMap>> all;
    {
        std::lock_guard<std::mutex> guard(m_threadMapMutex);
        for (int kind : MapKinds()) {
            all.emplace_back(kind, JobMap());
            all.back().second.swap(m_maps[kind]);
        }
    }
    for (auto& kind : all) {
        for (auto& entry : kind.second) {
            if (kind.first == TRANSFER_INFO_SEND || kind.first == TRANSFER_INFO_SEND_DOWNLOAD)
                entry.second->IsRemoveTransferInfoDB(false);
            entry.second->Terminate(false);
        }
    }
    for (auto& kind : all)
        for (auto& entry : kind.second)
            entry.second->join();
}

void CTransferManager::PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    m_activateTransferQueue.Push(CActivateTransferItem(EraseTransfer, record));
}

void CTransferManager::PushResumeTransfer(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    const bool upload = record && record->GetTransferInfoType() == TRANSFER_INFO_WEBPAGE;
    m_activateTransferQueue.Push(CActivateTransferItem(upload ? StartWebpageUpload : StartWebpageDownload, record));
}

bool CTransferManager::ResumePaused(CTrayTransferJob& job)
{
    // A run still ending takes the start with it; one that has ended runs again now.
    if (job.ResumeWhenRunEnds())
        return true;
    job.IsResume(true);
    return job.Run();
}

void CTransferManager::ResumeTransfer(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    const int kind = record->GetTransferInfoType();
    std::lock_guard<std::mutex> guard(m_threadMapMutex);
    JobMap* map = MapOf(kind);
    if (!map || !IsWebpageKind(kind))
        return;
    auto found = map->find(KeyOf(record));
    if (found != map->end() && found->second->IsPause())
        ResumePaused(*found->second);
}

void CTransferManager::ReportErase(int kind, const std::string& id)
{
    for (int attempt = 0; attempt < ERASE_REPORT_ATTEMPTS; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ERASE_REPORT_PAUSE_MS));
        if (CTransferResultDelivery().EraseTransferThread(kind, id))
            return;
    }
}

void CTransferManager::Entry()
{
    for (;;) {
        CActivateTransferItem item = m_activateTransferQueue.Pop();
        if (item.GetActivateTransferType() == AllTerminateTransfer) {
            CancelAllTransfer();
            if (m_isExit)
                return;
            continue;
        }
        if (!item.GetTransferInfo())
            continue;
        if (item.GetActivateTransferType() == StartWebpageUpload ||
            item.GetActivateTransferType() == StartWebpageDownload) {
            ResumeTransfer(item.GetTransferInfo());
            continue;
        }
        if (item.GetActivateTransferType() != EraseTransfer)
            continue;
        const boost::shared_ptr<CTransferBaseInfo> record = item.GetTransferInfo();
        const int kind = record->GetTransferInfoType();
        const std::string key = KeyOf(record);
        std::shared_ptr<CTrayTransferJob> dropped;
        bool tell = false;
        {
            std::lock_guard<std::mutex> guard(m_threadMapMutex);
            JobMap* map = MapOf(kind);
            if (!map)
                continue;
            auto found = map->find(key);
            if (found == map->end())
                continue;
            if (IsWebpageKind(kind)) {
                if (found->second->SetEnableEraseTransferThread(true)) {
                    dropped = found->second;
                    map->erase(found);
                }
            } else {
                dropped = found->second;
                map->erase(found);
                tell = true;
            }
        }
        // The job goes (and the agent hears of it) outside the lock.
        dropped.reset();
        if (tell)
            ReportErase(kind, key);
    }
}

void CTransferManager::WriteStateAnswer(int state, std::string& text)
{
    // Written around the state text in its own room: a long list of files is held once.
    WrapAsJsonString(text, "{\"webpageTransferState\":" + std::to_string(state) + ",\"transferStateString\":\"", "\"}");
}

bool CTransferManager::GetWebpageTransferState(int kind, const std::string& transferId, std::string& answer)
{
    bool tell = false;
    std::shared_ptr<CTrayTransferJob> dropped;
    {
        std::lock_guard<std::mutex> guard(m_threadMapMutex);
        JobMap* map = MapOf(kind);
        auto found = map->find(transferId);
        if (found == map->end())
            return true;
        std::shared_ptr<CTrayTransferJob> job = found->second;
        std::string text;
        const int state = job->GetWebpageTransferState(text);
        WriteStateAnswer(state, text);
        answer.swap(text);
        if (state != 0 && state != 1 && state != 4) {
            tell = true;
            if (job->SetEnableEraseTransferThread(true)) {
                dropped = job;
                map->erase(found);
            }
        } else if (job->IsNeedRetryTransfer()) {
            job->IsNeedRetryTransfer(false);
            if (job->SetEnableEraseTransferThread(true)) {
                dropped = job;
                map->erase(found);
            }
        }
    }
    dropped.reset();
    // A dead agent must not delay the poll: one try, outside the lock.
    if (tell)
        CTransferResultDelivery().EraseTransferThread(kind, transferId);
    return true;
}

bool CTransferManager::GetWebpageUploadTransferState(const std::string& transferId, std::string& answer)
{
    return GetWebpageTransferState(TRANSFER_INFO_WEBPAGE, transferId, answer);
}

bool CTransferManager::GetWebpageDownloadTransferState(const std::string& transferId, std::string& answer)
{
    return GetWebpageTransferState(TRANSFER_INFO_WEBPAGE_DOWNLOAD, transferId, answer);
}

// Record factory and stores.

boost::shared_ptr<CTransferBaseInfo> CTransferManager::CreateTransferBaseInfo(int kind, const std::string& transferId,
                                                                              const std::wstring& param, bool isRetry,
                                                                              int retryCount)
{
    boost::shared_ptr<CTransferBaseInfo> record;
    switch (kind) {
    case TRANSFER_INFO_UPLOAD:
        record = Build(boost::make_shared<CTransferInfo>(transferId), param);
        break;
    case TRANSFER_INFO_SCHEDULE:
        record = Build(boost::make_shared<CScheduleTransferInfo>(std::wstring(), transferId), param);
        break;
    case TRANSFER_INFO_SEND:
        record = Build(boost::make_shared<CSendTransferInfo>(transferId), param);
        break;
    case TRANSFER_INFO_DOWNLOAD:
        record = Build(boost::make_shared<CTransferDownloadInfo>(transferId), param);
        break;
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        record = Build(boost::make_shared<CScheduleDownloadTransferInfo>(std::wstring(), transferId), param);
        break;
    case TRANSFER_INFO_WEBPAGE:
        record = Build(boost::make_shared<CWebpageTransferInfo>(transferId), param);
        break;
    case TRANSFER_INFO_WEBPAGE_DOWNLOAD:
        record = Build(boost::make_shared<CWebpageDownloadTransferInfo>(transferId), param);
        break;
    case TRANSFER_INFO_SEND_DOWNLOAD:
        record = Build(boost::make_shared<CSendDownloadTransferInfo>(transferId), param);
        break;
    case TRANSFER_INFO_DAILY_BACKUP: {
        auto daily = boost::make_shared<CDailyBackupTransferInfo>(std::wstring(), transferId);
        daily->SetRequestParams(param);
        if (daily->CScheduleTransferInfo::LoadFromParams())
            record = daily;
        break;
    }
    case TRANSFER_INFO_RESTORE:
        record = Build(boost::make_shared<CRestoreTransferInfo>(transferId), param);
        break;
    default:
        break;
    }
    if (record) {
        record->IsRetryTransfer(isRetry);
        record->SetRetryTransferCount(retryCount);
    }
    return record;
}

bool CTransferManager::CreateSceduleDB(const std::string& databaseDirectory)
{
    if (!m_scheduleDB.CreateScheduleTable(databaseDirectory))
        return false;
    m_scheduleDB.AddColumnToScheduleTable();
    return m_scheduleDB.CreateFileTable(databaseDirectory);
}

bool CTransferManager::CreateMftDB(const std::string& databaseDirectory)
{
    if (!m_mftDB.CreateMftTable(databaseDirectory))
        return false;
    return m_mftDB.CreatePropertyDataTable(databaseDirectory);
}

bool CTransferManager::InsertPropertyData(const std::string& transferId,
                                          const std::shared_ptr<CPropertyDataBase>& settings, bool transferError)
{
    return m_mftDB.InsertPropertyData(transferId, settings, transferError);
}

bool CTransferManager::PushMftTransferInfo(const boost::shared_ptr<CMFTTransferInfo>& report)
{
    return m_mftDB.InsertMftInfo(report);
}

void CTransferManager::InsertTransferCompletedFileDB(const std::wstring& scheduleId,
                                                     const boost::shared_ptr<CFileInfo>& file)
{
    if (!file)
        return;
    m_scheduleDB.InsertFileData(scheduleId, file->GetUrlToString(), file->GetFilePath(), file->GetFileName(),
                                file->GetFileSize(), file->GetIntegrity());
}

bool CTransferManager::IsMftTransferId(const std::string& transferId) { return m_mftDB.IsTransferId(transferId); }

// Schedule skip rules.

bool CTransferManager::NameFitsPattern(const std::wstring& name, const std::wstring& pattern, bool ignoreCase)
{
    if (pattern.size() <= MAX_PATTERN_LENGTH) {
        try {
            boost::wregex expression(pattern,
                                     ignoreCase ? (boost::regex::perl | boost::regex::icase) : boost::regex::perl);
            // A match too complex for the engine throws and counts as no regular expression.
            return boost::regex_search(name, expression);
        } catch (const std::exception&) {
        }
    }
    std::wstring::size_type start = 0;
    for (;;) {
        const std::wstring::size_type semicolon = pattern.find(L';', start);
        const std::wstring piece =
            pattern.substr(start, semicolon == std::wstring::npos ? std::wstring::npos : semicolon - start);
        if (piece.find_first_of(L"*?") != std::wstring::npos && CCompareConditionFileName(name, piece).Run())
            return true;
        if (semicolon == std::wstring::npos)
            return false;
        start = semicolon + 1;
    }
}

bool CTransferManager::ExcludeFile(const boost::shared_ptr<CTransferBaseInfo>& record, const std::wstring& scheduleId,
                                   const std::wstring& serverUrl, const std::wstring& filePath,
                                   const std::wstring& fileName, uint64_t fileSize, std::wstring& integrityOut)
{
    const int rule = record->GetSpecificFile();
    if (rule == SPECIFIC_FILE_ALL)
        return false;
    if (rule == SPECIFIC_FILE_NAME)
        return !NameFitsPattern(fileName, record->GetRegularExpression(), record->GetIgnoreCase());
    CFileData row;
    const bool found = m_scheduleDB.SelectFileData(scheduleId, serverUrl, filePath, row);
    if (rule == SPECIFIC_FILE_MD5)
        integrityOut = CCorvIntegrity(filePath).GetMD5(0, 0, 20480);
    if (!found)
        return false;
    switch (rule) {
    case SPECIFIC_FILE_SIZE:
        return row.GetFileSize() == fileSize;
    case SPECIFIC_FILE_MD5:
        return row.GetIntegrity() == integrityOut;
    case SPECIFIC_FILE_NEW:
        return true;
    default:
        return false;
    }
}
