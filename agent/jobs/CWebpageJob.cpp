#include "agent/jobs/CWebpageJob.h"

#include <type_traits>

#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CActivateTransferThread.h"
#include "agent/jobs/JobReportJson.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/core/RecentLocalIP.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/engine/CCreateMFTTransferInfo.h"
#include "common/engine/CTransferManagerBaseThread.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"

template <class Base, class Info>
CWebpageJob<Base, Info>::CWebpageJob(const boost::shared_ptr<Info>& transferInfo, const Names& names)
    : Base(transferInfo),
      m_webpageInfo(transferInfo),
      m_names(names),
      m_domainFilesKept(false),
      m_lastTransferBytes(0),
      m_lastShownSpeed(0)
{
}

template <class Base, class Info>
CWebpageJob<Base, Info>::~CWebpageJob() = default;

template <class Base, class Info>
void CWebpageJob<Base, Info>::Init()
{
    Base::Init();
    m_page.Reset();
    std::lock_guard<std::mutex> lock(m_pollLock);
    m_lastTransferBytes = 0;
    m_lastShownSpeed = 0;
}

template <class Base, class Info>
bool CWebpageJob<Base, Info>::EndBeforeRun()
{
    if (!this->IsTerminate())
        return false;
    this->SetRunning(false);
    if (this->IsPause()) {
        m_page.SetTransferState(WEBPAGE_TRANSFER_PAUSE);
        return true;
    }
    m_page.SetTransferState(WEBPAGE_TRANSFER_CANCEL);
    this->PushEraseTransferThreadEvent();
    return true;
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::Entry()
{
    const std::wstring job = m_names.job;
    this->SetRunning(true);
    m_page.SetStatusId(L"transferPreparation", std::wstring(), std::wstring());
    if (EndBeforeRun())
        return;
    this->SetUserPermission(this->CheckUserPermission());
    this->MakePropertyData();
    MakeStringTable();
    this->WriteDebug(job + L"::Entry start\r\n");
    if (EndBeforeRun())
        return;
    m_page.SetStatusId(L"makeTransferList", std::wstring(), std::wstring());
    if (!this->MakeFileList()) {
        this->SetRunning(false);
        this->WriteDebug(job + L" MakeFileList Failed\r\n");
        // The page sees the failure (with the phase's triple) and the job can be erased.
        m_page.SetTransferState(WEBPAGE_TRANSFER_ERROR);
        this->PushEraseTransferThreadEvent();
        return;
    }
    m_page.SetStatusId(L"finishTransferList", std::wstring(), std::wstring());
    this->WriteDebug(job + L" " + m_names.run + L" Start\r\n");
    this->ExecuteTransferThread();
    // An engine that never reported leaves the page a final state too.
    if (m_page.GetTransferState() == WEBPAGE_TRANSFER_READY)
        m_page.SetTransferState(this->IsTerminate()
                                    ? (this->IsPause() ? WEBPAGE_TRANSFER_PAUSE : WEBPAGE_TRANSFER_CANCEL)
                                    : WEBPAGE_TRANSFER_ERROR);
    this->WriteDebug(job + L" " + m_names.run + L" End\r\n");
    const bool resume = this->EndRunTakingResume();
    // A cancel that met the paused run before its thread got here had its erase item
    // ignored (the job was still running): the erase is asked for again now. A start that
    // met it is asked for again as well.
    if (this->IsPause() && !m_page.IsEraseEnabled()) {
        if (resume) {
            if (std::is_same<Info, CWebpageTransferInfo>::value)
                job_calls::PushStartWebpageUpload(this->m_transferInfo);
            else
                job_calls::PushStartWebpageDownload(this->m_transferInfo);
        }
        return;
    }
    this->PushEraseTransferThreadEvent();
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::MakeStringTable()
{
    if (!m_stringTable)
        m_stringTable = std::make_shared<CStringTable>();
    if (!m_webpageInfo->GetResource().empty())
        m_stringTable->SetStringTable(m_webpageInfo->GetLanguage(), m_webpageInfo->GetResource());
}

template <class Base, class Info>
bool CWebpageJob<Base, Info>::TransferErrorConfirm(CTransferError& error)
{
    auto refuse = [this, &error](bool stopRetrying) {
        m_page.SetStopRetrying(stopRetrying);
        m_page.SetStatusId(WEBPAGE_ERROR_RESOURCE_ID, error.GetStatusCodeString(), error.GetTitle());
        this->AnswerRetry(false);
        return true;
    };
    if (error.GetRetryCount() < this->GetRetryRounds())
        return refuse(!error.IsConfirm());
    if (!error.IsConfirm() && !m_webpageInfo->IsSkipErrorFile())
        return refuse(true);
    if (!error.IsConfirm())
        m_page.SetStopRetrying(true);
    // Another session decides: this one waits for that decision.
    if (!this->SetTransferErrorConfirm(true))
        return false;
    const boost::chrono::microseconds wait = this->CountRetryRound(error.GetRetryDelay());
    if (m_webpageInfo->IsSkipErrorFile())
        error.IsSkip(true);
    this->AnswerRetry(true, wait);
    this->SetTransferErrorConfirm(false);
    return true;
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::CreateTransferCancelMftInfo()
{
    typename Base::EnginePtr engine = this->GetEngine();
    if (!engine || m_webpageInfo->GetMonitorServer().empty())
        return;
    // The paused run's thread may still be ending: its may-end must not reach the
    // reporter this cancel starts.
    this->KeepReporterPastTheRun();
    const std::string transferId = this->GetTransferId();
    job_calls::MftInsertPropertyData(transferId, this->m_settings, false);
    job_calls::MftRunTransferThread(transferId, false);
    CCreateMFTTransferInfo builder(this->m_settings);
    builder.SetPushMftInfoCallback(
        [this](boost::shared_ptr<CMFTTransferInfo> info) { return this->InsertMftInfoDB(info); });
    builder.PushTransferStatus(TRANSFER_STATE_CANCEL, this->m_settings->GetServerHost(),
                               this->m_settings->GetServerId(), this->m_settings->GetServerGroupId(),
                               engine->GetTransferStatus(), CTransferError());
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::TrayTransferCompleted(const std::wstring&)
{
    m_page.SetTransferState(WEBPAGE_TRANSFER_COMPLETE);
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::TrayTransferCancel(const std::wstring&)
{
    m_page.SetTransferState(WEBPAGE_TRANSFER_CANCEL);
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::TrayTransferError(const std::wstring&)
{
    m_page.SetTransferState(WEBPAGE_TRANSFER_ERROR);
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::CheckTimeout(CTransferStatus*)
{
    std::wstring line;
    if (!m_page.CheckTimeout(m_names.timeout, line))
        return;
    this->WriteDebug(line);
    PushPageTerminate();
}

template <class Base, class Info>
eWebpageTransferState CWebpageJob<Base, Info>::GetWebpageTransferState(std::string& text)
{
    const eWebpageTransferState state = m_page.GetTransferState();
    m_page.BeginPoll();
    // The engine and its file list, as the job thread published them (never the job's
    // own members, which that thread may be setting).
    typename Base::EnginePtr engine = this->GetEngine();
    const FileInfoListPtr fileList = engine ? engine->GetFileInfoList() : FileInfoListPtr();
    uint64_t total = 0, transferred = 0, speed = 0;
    int totalFiles = 0, completedFiles = 0;
    // The first file's URL keys its speed-check target: only the virtual speed and an end read it.
    const bool ended = state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL;
    const bool virtualSpeed = engine && !m_webpageInfo->IsSpeedCheck() && m_webpageInfo->IsVirtualTransfer();
    const std::wstring firstUrl = ended || virtualSpeed ? CWebpageJobState::FirstFileUrl(fileList) : std::wstring();
    if (engine) {
        const uint64_t speedCheck =
            virtualSpeed && !firstUrl.empty() ? CIotConfig::Instance()->GetSpeedCheckValue(firstUrl) : 0;
        total = engine->GetTotalBytes();
        totalFiles = engine->GetTotalFileCount();
        completedFiles = engine->GetTransferCompletedFileCount();
        // One poll at a time reads the bytes and advances the speed figures from them.
        std::lock_guard<std::mutex> lock(m_pollLock);
        transferred = engine->GetTransferTotalBytes();
        speed = m_webpageInfo->IsSpeedCheck()
                    ? engine->GetTransferSpeed()
                    : engine->GetTransferSpeed(transferred, m_webpageInfo->IsVirtualTransfer(), speedCheck);
        if (UseSmoothGraph()) {
            if (speed < m_lastShownSpeed * 90 / 100)
                speed = m_lastShownSpeed * 98 / 100;
            m_lastShownSpeed = speed;
        }
        if (transferred > m_lastTransferBytes) {
            this->ResetRetryRounds();
            m_lastTransferBytes = transferred;
        }
    }
    job_json::Utf8ObjectWriter answer;
    answer.String(L"controlID", m_webpageInfo->GetControlID());
    answer.String(L"transferID", Utf8ToWide(this->GetTransferId()));
    answer.Uint64(L"transferBytes", transferred);
    answer.Uint64(L"totalBytes", total);
    answer.Uint64(L"transferSpeed", speed);
    answer.Int(L"totalFileCount", totalFiles);
    answer.Int(L"transferCompletedFileCount", completedFiles);
    if (state == WEBPAGE_TRANSFER_TRANSFERRING) {
        if (m_webpageInfo->IsShowTransferFileStatus()) {
            const std::wstring filesText = FilesJson(fileList, state, true);
            WDocument live;
            ParseWideJson(live, filesText);
            if (!live.HasParseError() && live.IsObject() && live.HasMember(L"files"))
                answer.Value(L"files", live[L"files"]);
        }
    } else if (state != WEBPAGE_TRANSFER_READY && state <= WEBPAGE_TRANSFER_ERROR) {
        const std::shared_ptr<const std::string> files = m_page.GetFilesValue(state);
        if (files)
            answer.RawValue(L"files", *files);
    }
    answer.String(L"transferState", CWebpageJobState::StateWord(state));
    answer.String(L"client_ip", GetRecentLocalIP());
    if (ended && !firstUrl.empty())
        CIotConfig::Instance()->EraseSpeedCheckValue(firstUrl);
    std::wstring resourceId, resourceCode, customError;
    m_page.GetStatusId(resourceId, resourceCode, customError);
    answer.String(L"resourceID", resourceId);
    answer.String(L"resourceCode", resourceCode);
    if (customError.empty())
        answer.Null(L"customError");
    else
        answer.String(L"customError", customError);
    answer.Bool(L"stopRetrying", m_page.IsStopRetrying());
    answer.Finish(text);
    m_page.EndPoll();
    return state;
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::ApplyPageSettings()
{
    this->m_settings->SetSocketTimeoutSecond(m_webpageInfo->GetSocketTimeoutSecond());
    this->m_settings->SetSocketTimeoutSecondsPerBytes(m_webpageInfo->GetSocketTimeoutSecondsPerBytes());
    this->m_settings->SetSocketTimeoutBytes(m_webpageInfo->GetSocketTimeoutBytes());
    if (m_webpageInfo->IsVirtualTransfer()) {
        this->m_settings->IsDisableClientIO(true);
        this->m_settings->IsDisableServerIO(true);
        this->m_settings->IsDisableDB(true);
    }
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::RecordDomainRow()
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    if (m_domainFilesKept) {
        store->InsertDomainInfo(m_webpageInfo->GetDomain(), this->GetTransferId(), m_domainFiles,
                                m_webpageInfo->IsUpload());
        return;
    }
    store->InsertDomainInfo(m_webpageInfo->GetDomain(), this->GetTransferId(),
                            job_json::CompactUtf8Text(m_webpageInfo->GetFiles()), m_webpageInfo->IsUpload());
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::KeepDomainFiles()
{
    m_domainFiles = job_json::CompactUtf8Text(m_webpageInfo->GetFiles());
    m_domainFilesKept = true;
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::AddFileEnd(WValue& item, CTransferFileInfo& file, eWebpageTransferState state,
                                         bool completed, bool failed, WAllocator& allocator)
{
    if (state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL || state == WEBPAGE_TRANSFER_ERROR) {
        const bool first = completed && file.IsFirstTransferCompleted();
        job_json::AddBool(item, L"firstTransferCompleted", first, allocator);
        if (first) {
            file.IsFirstTransferCompleted(false);
            if (state != WEBPAGE_TRANSFER_COMPLETE)
                CTransferInfoDBManager::Instance()->InsertFirstTransferCompleted(
                    std::is_same<Info, CWebpageTransferInfo>::value, file.GetUniqueId(), false);
        }
    }
    if (completed) {
        job_json::AddInt64(item, L"totalTransferTime", file.GetTotalTransferTime().total_milliseconds(), allocator);
        job_json::AddInt64(item, L"transferTime", file.GetFileTransferTime().total_milliseconds(), allocator);
    } else if (failed) {
        job_json::AddString(item, L"errorCode", file.GetErrorCode(), allocator);
        job_json::AddString(item, L"errorMessage", file.GetErrorMessage(), allocator);
        job_json::AddString(item, L"errorTitle", file.GetErrorTitle(), allocator);
    }
}

template <class Base, class Info>
bool CWebpageJob<Base, Info>::TransferStart()
{
    m_page.SetTransferState(WEBPAGE_TRANSFER_TRANSFERRING, [this]() { RecordDomainRow(); });
    return true;
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::TransferCompleted(FileInfoListPtr fileList)
{
    EndRun(fileList, WEBPAGE_TRANSFER_COMPLETE);
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::TransferCancel(FileInfoListPtr fileList)
{
    EndRun(fileList, WEBPAGE_TRANSFER_CANCEL);
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::TransferError(FileInfoListPtr fileList)
{
    EndRun(fileList, WEBPAGE_TRANSFER_ERROR);
}

template <class Base, class Info>
void CWebpageJob<Base, Info>::TransferPause(FileInfoListPtr fileList)
{
    EndRun(fileList, WEBPAGE_TRANSFER_PAUSE);
}

template class CWebpageJob<CActivateTransferThread, CWebpageTransferInfo>;
template class CWebpageJob<CActivateDownloadTransferThread, CWebpageDownloadTransferInfo>;
