#include "tray/webpage/CTrayPageJob.h"

#include <mutex>

#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "tray/download/CDownloadThread.h"
#include "tray/jobs/TrayJobSetup.h"
#include "tray/server/CTransferManager.h"
#include "tray/upload/CUploadThread.h"

template <class Kind, class Info>
CTrayPageJob<Kind, Info>::CTrayPageJob(const boost::shared_ptr<Info>& record, const std::wstring& agentFolder,
                                       const std::wstring& databaseFolder)
    : Kind(record, agentFolder, databaseFolder)
{
}

template <class Kind, class Info>
boost::shared_ptr<Info> CTrayPageJob<Kind, Info>::Record() const
{
    return boost::static_pointer_cast<Info>(this->m_record);
}

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::Init()
{
    Kind::Init();
    ResetPageState();
    std::lock_guard<std::mutex> guard(this->m_retryTimeLock);
    m_highWater = 0;
}

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::SendEraseTransferThreadEvent()
{
    NoteJobEnded();
    Kind::SendEraseTransferThreadEvent();
}

// ---- settings ----

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::MakeKindValues()
{
    const boost::shared_ptr<Info> record = Record();
    CPropertyDataBase& settings = *this->m_settings;
    // An encrypted run uses the settings' job key and IV.
    settings.SetSocketTimeoutSecond(record->GetSocketTimeoutSecond());
    settings.SetSocketTimeoutSecondsPerBytes(record->GetSocketTimeoutSecondsPerBytes());
    settings.SetSocketTimeoutBytes(record->GetSocketTimeoutBytes());
    if (record->IsVirtualTransfer()) {
        settings.IsDisableClientIO(true);
        settings.IsDisableServerIO(true);
        settings.IsDisableDB(true);
    }
}

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::MakeStringTable()
{
    const boost::shared_ptr<Info> record = Record();
    FillStringTable(record->GetLanguage(), record->GetResource());
}

// ---- engine ----

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::InstallPageCallbacks(const boost::shared_ptr<typename Kind::EngineType>& engine)
{
    std::weak_ptr<Kind> weak = this->shared_from_this();
    auto self = [weak]() { return std::static_pointer_cast<CTrayPageJob>(weak.lock()); };
    FileListPtr list = this->m_fileList;
    engine->SetTransferPauseCallback([self, list]() {
        if (auto job = self()) {
            job->NoteRunEnd(Kind::RUN_END_PAUSE);
            job->TransferPause(list);
        }
    });
    engine->SetTransferStatusIdCallback([self](eTRANSFER_STATUS_ID id) {
        if (auto job = self())
            job->SetTransferStatusId(id);
    });
}

template <class Kind, class Info>
bool CTrayPageJob<Kind, Info>::TransferStart()
{
    StartTransferring([this]() { this->WriteDomainRow(); });
    return true;
}

template <class Kind, class Info>
bool CTrayPageJob<Kind, Info>::TransferErrorConfirm(CTransferError& error)
{
    return this->ConfirmPageError(error, Record()->IsSkipErrorFile(), *this);
}

// ---- state ----

template <class Kind, class Info>
int CTrayPageJob<Kind, Info>::GetWebpageTransferState(std::string& out)
{
    const int state = GetTransferState();
    BeginPoll();
    PollCounters counters;
    const auto engine = this->GetEngine();
    const boost::shared_ptr<Info> record = Record();
    if (engine) {
        counters.total = engine->GetTotalBytes();
        counters.transferred = engine->GetTransferTotalBytes();
        counters.speed = engine->GetTransferSpeed(counters.transferred, record->IsVirtualTransfer(), 0);
        if (record->IsSpeedCheck())
            counters.speed = engine->GetTransferSpeed();
        counters.fileCount = engine->GetTotalFileCount();
        counters.completed = engine->GetTransferCompletedFileCount();
        std::lock_guard<std::mutex> guard(this->m_retryTimeLock);
        AdjustPollCounters(counters);
        // A run that moves past its high-water mark starts its retry count again.
        if (counters.transferred > m_highWater) {
            this->m_retryCounter = 0;
            m_highWater = counters.transferred;
        }
    }
    WDocument document;
    document.SetObject();
    AddPollCounters(document, record->GetControlID(), this->TransferId(), counters);
    std::string running;
    bool showRunning = false;
    if (state == WEBPAGE_TRANSFER_TRANSFERRING) {
        FileListPtr list = this->m_fileList;
        if (record->IsShowTransferFileStatus() && list) {
            TrayJobSetup::FilesText files;
            files.Add(list, [this](WValue& item, const boost::shared_ptr<CFileInfo>& file, WAllocator& a) {
                return AddRunningEntry(item, file, a);
            });
            running = files.Finish();
            showRunning = true;
        }
    }
    FinishPollAnswer(document, state, showRunning ? &running : nullptr, out);
    return state;
}

// ---- thread body ----

template <class Kind, class Info>
bool CTrayPageJob<Kind, Info>::BeginEntry()
{
    this->SetRunning(true);
    if (this->IsTerminate()) {
        EndStoppedEntry();
        return false;
    }
    this->MakePropertyData();
    // Nothing reads the settings' copy of the page's request text; with many files it
    // would hold the whole list once more for the run.
    this->m_settings->SetRequestParams(std::wstring());
    MakeStringTable();
    return true;
}

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::ReleaseRequestText()
{
    // The files are listed: nothing reads the request text again (its parse stays for the
    // domain row).
    Record()->ReleaseRequestParams();
}

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::EndStoppedEntry()
{
    this->SetRunning(false);
    StoreList(LIST_CANCEL, RunEndList(LIST_CANCEL));
    SetTransferState(WEBPAGE_TRANSFER_CANCEL);
    SendEraseTransferThreadEvent();
}

template <class Kind, class Info>
void CTrayPageJob<Kind, Info>::EndEntry()
{
    const bool resume = this->EndRunTakingResume();
    const auto end = this->GetRunEnd();
    if (end == Kind::RUN_END_NONE && this->IsPause()) {
        // Paused again before the new run's engine came up.
        SetTransferState(WEBPAGE_TRANSFER_PAUSE);
    }
    if (end == Kind::RUN_END_PAUSE || (end == Kind::RUN_END_NONE && this->IsPause())) {
        // A start that met the paused run while it ended runs the job again, from the
        // manager's thread once this one has ended.
        if (resume) {
            if (std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
                manager->PushResumeTransfer(this->m_record);
        }
        return;
    }
    if (end == Kind::RUN_END_NONE) {
        // Ended before its engine ran: the page learns it as a cancel (stopped) or an error.
        if (this->IsTerminate()) {
            StoreList(LIST_CANCEL, RunEndList(LIST_CANCEL));
            if (!m_timedOut)
                SetTransferState(WEBPAGE_TRANSFER_CANCEL);
        } else {
            StoreList(LIST_ERROR, RunEndList(LIST_ERROR));
            SetTransferState(WEBPAGE_TRANSFER_ERROR);
        }
    }
    SendEraseTransferThreadEvent();
}

template class CTrayPageJob<CDownloadThread, CWebpageDownloadTransferInfo>;
template class CTrayPageJob<CUploadThread, CWebpageTransferInfo>;
