#include "tray/jobs/CTrayJobThread.h"

#include <exception>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CTransferError.h"
#include "common/core/FreedMemory.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/engine/EngineThread.h"
#include "common/engine/RetryRound.h"
#include "common/upload/CUploadManagerThread.h"
#include "shared/store/CStoreWriteBehind.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tray/jobs/CTrayPageState.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/server/CTransferManager.h"

void TrayJobFreedMemory::Release() { ReturnFreedMemory(); }

template <class Engine, class Record>
CTrayJobThread<Engine, Record>::CTrayJobThread(const boost::shared_ptr<Record>& record, const std::wstring& agentFolder,
                                               const std::wstring& databaseFolder)
    : m_record(record),
      m_storeWrites(new CStoreWriteBehind()),
      m_agentFolder(agentFolder),
      m_databaseFolder(databaseFolder)
{
}

template <class Engine, class Record>
CTrayJobThread<Engine, Record>::~CTrayJobThread()
{
    boost::shared_ptr<Engine> engine;
    {
        std::lock_guard<std::mutex> guard(m_terminateLock);
        engine = m_engine;
    }
    if (engine && IsRunning())
        engine->Terminate(false);
    engine_thread::DetachIfRunning(m_thread);
}

template <class Engine, class Record>
std::string CTrayJobThread<Engine, Record>::TransferId() const
{
    return m_record->GetTransferId();
}

// ---- control ----

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::Init()
{
    SetRunning(false);
    {
        std::lock_guard<std::mutex> guard(m_terminateLock);
        m_terminate = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_retryTimeLock);
        m_retryCounter = 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_confirmLock);
        m_errorConfirm = false;
    }
    std::lock_guard<std::mutex> guard(m_runEndLock);
    m_runEnd = RUN_END_NONE;
    m_engineStarted = false;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::Run()
{
    // A resumed job's earlier thread has ended (it is paused and not running).
    if (m_thread.joinable() && m_thread.get_id() != boost::this_thread::get_id())
        m_thread.join();
    Init();
    std::shared_ptr<CTrayTransferJob> self = Self();
    try {
        // The thread's own reference goes when Entry returns: the thread object belongs to
        // the job and keeps its function until it is joined or detached.
        m_thread = engine_thread::Start([this, self]() mutable {
            Entry();
            self.reset();
            TrayJobFreedMemory::Release();
        });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::Terminate(bool pause)
{
    std::lock_guard<std::mutex> guard(m_terminateLock);
    m_terminate = true;
    if (m_engine && IsRunning())
        m_engine->Terminate(pause);
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::join()
{
    if (m_thread.get_id() == boost::this_thread::get_id())
        throw boost::thread_resource_error();
    // Waits whenever the thread can be joined, also while it is still starting.
    if (m_thread.joinable())
        m_thread.join();
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_runningLock);
    return m_running;
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::SetRunning(bool running)
{
    std::lock_guard<std::mutex> guard(m_runningLock);
    m_running = running;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::ResumeWhenRunEnds()
{
    std::lock_guard<std::mutex> guard(m_runningLock);
    if (!m_running)
        return false;
    m_resumeAfterRun = true;
    return true;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::EndRunTakingResume()
{
    std::lock_guard<std::mutex> guard(m_runningLock);
    m_running = false;
    const bool resume = m_resumeAfterRun;
    m_resumeAfterRun = false;
    return resume;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::IsTerminate()
{
    std::lock_guard<std::mutex> guard(m_terminateLock);
    return m_terminate;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::IsPause()
{
    std::lock_guard<std::mutex> guard(m_terminateLock);
    return m_engine && m_engine->IsPause();
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::IsResume(bool resume)
{
    m_record->SetResume(resume);
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::SetTransferErrorConfirm(bool take)
{
    std::lock_guard<std::mutex> guard(m_confirmLock);
    if (!take) {
        m_errorConfirm = false;
        m_confirmDone.notify_all();
        return false;
    }
    if (m_errorConfirm)
        return false;
    m_errorConfirm = true;
    return true;
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::SendEraseTransferThreadEvent()
{
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (manager)
        manager->PushEraseTransfer(m_record);
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::NoteRunEnd(RunEnd end)
{
    std::lock_guard<std::mutex> guard(m_runEndLock);
    m_runEnd = end;
}

template <class Engine, class Record>
typename CTrayJobThread<Engine, Record>::RunEnd CTrayJobThread<Engine, Record>::GetRunEnd()
{
    std::lock_guard<std::mutex> guard(m_runEndLock);
    return m_runEnd;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::IsEngineStarted()
{
    std::lock_guard<std::mutex> guard(m_runEndLock);
    return m_engineStarted;
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::WriteDebug(const std::wstring& text)
{
    CCorvLog log(m_settings);
    log.Write(LOG_LEVEL_DEBUG, text, LOG_LAYOUT_TIME);
}

// ---- thread body ----

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        SendEraseTransferThreadEvent();
        return;
    }
    MakePropertyData();
    WriteDebug(LogName() + L"::Entry start\r\n");
    if (CheckTerminateAfterSettings() && IsTerminate()) {
        SetRunning(false);
        SendEraseTransferThreadEvent();
        return;
    }
    if (!MakeFileList()) {
        SetRunning(false);
        WriteDebug(LogName() + L" MakeFileList Failed\r\n");
        ReportSetupFailure();
        SendEraseTransferThreadEvent();
        return;
    }
    WriteDebug(LogName() + L" " + LogRunName() + L" Start\r\n");
    RunTransfer();
    WriteDebug(LogName() + L" " + LogRunName() + L" End\r\n");
    SetRunning(false);
    const RunEnd end = GetRunEnd();
    if (!IsTerminate() && end == RUN_END_NONE && !IsEngineStarted()) {
        // The engine never ran although nobody stopped the job.
        ReportSetupFailure();
    }
    // A run that its completed, cancel or error handler ended is over, whatever pause
    // arrived afterwards.
    if (end == RUN_END_PAUSE || (end == RUN_END_NONE && IsPause()))
        return;
    SendEraseTransferThreadEvent();
}

// ---- engine and store ----

template <class Engine, class Record>
boost::shared_ptr<Engine> CTrayJobThread<Engine, Record>::GetEngine()
{
    std::lock_guard<std::mutex> guard(m_terminateLock);
    return m_engine;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::RunAndWait(const boost::shared_ptr<Engine>& engine, bool first, bool waitMft)
{
    m_fileList->IsFinishAdditionFile(true);
    if (!engine->Run(first, waitMft))
        return false;
    {
        std::lock_guard<std::mutex> guard(m_runEndLock);
        m_engineStarted = true;
    }
    engine->join();
    // The run's last rows are in the store before the job reports or resumes.
    m_storeWrites->Flush();
    return true;
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::InstallJobCallbacks(const boost::shared_ptr<Engine>& engine)
{
    std::weak_ptr<CTrayJobThread> weak = std::static_pointer_cast<CTrayJobThread>(Self());
    FileListPtr list = m_fileList;
    auto lock = [weak]() { return weak.lock(); };
    engine->SetTransferStartCallback([lock]() {
        auto self = lock();
        return !self || self->TransferStart();
    });
    engine->SetTransferErrorConfirmCallback([lock](CTransferError& error) {
        auto self = lock();
        return !self || self->TransferErrorConfirm(error);
    });
    engine->SetTransferCompletedCallback([lock, list]() {
        if (auto self = lock()) {
            if (self->HasRefusedFiles()) {
                self->NoteRunEnd(RUN_END_ERROR);
                self->TransferError(list);
                return;
            }
            self->NoteRunEnd(RUN_END_COMPLETED);
            self->TransferCompleted(list);
        }
    });
    engine->SetTransferErrorCallback([lock, list]() {
        if (auto self = lock()) {
            self->NoteRunEnd(RUN_END_ERROR);
            self->TransferError(list);
        }
    });
    engine->SetTransferCancelCallback([lock, list]() {
        if (auto self = lock()) {
            self->NoteRunEnd(RUN_END_CANCEL);
            self->TransferCancel(list);
        }
    });
    engine->SetFileTransferCompletedCallback([lock](FileInfoPtr f) {
        if (auto self = lock())
            self->FileTransferCompleted(f);
    });
    engine->SetInsertFileInfoDBCallback([lock](FileInfoPtr f) {
        auto self = lock();
        if (self)
            self->QueueFileInfoDB(f);
        return bool(self);
    });
    engine->SetInsertFileSlicesDBCallback([lock](FileInfoPtr f) {
        auto self = lock();
        if (self)
            self->QueueFileSlicesDB(f);
        return bool(self);
    });
    engine->SetInsertFileSliceDBCallback([lock](FileInfoPtr f, boost::shared_ptr<CFileSlice> s) {
        auto self = lock();
        if (self)
            self->QueueFileSliceDB(f, s);
        return bool(self);
    });
    engine->SetPushMftInfoCallback([lock](boost::shared_ptr<CMFTTransferInfo> info) {
        auto self = lock();
        return self && self->InsertMftInfoDB(info);
    });
}

template <class Engine, class Record>
boost::shared_ptr<CTransferInfoDBManager> CTrayJobThread<Engine, Record>::Store()
{
    m_storeWrites->Flush();
    return CTransferInfoDBManager::Instance();
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::InsertTransferInfoDB()
{
    Store()->InsertTransferInfo(m_record);
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::WriteDomainRow()
{
    std::wstring text;
    {
        std::lock_guard<std::mutex> guard(m_domainLock);
        if (m_domainFilesKept) {
            text = Utf8ToWide(m_domainFiles);
        } else {
            const WValue& files = m_record->GetFiles();
            if (!files.IsNull())
                text = JsonToWideString(files);
        }
    }
    Store()->InsertDomainInfo(m_record->GetDomain(), TransferId(), text, m_record->IsUpload());
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::KeepDomainFiles()
{
    std::lock_guard<std::mutex> guard(m_domainLock);
    const WValue& files = m_record->GetFiles();
    if (m_domainFilesKept || files.IsNull())
        return;
    // The parse of a long list takes several times its UTF-8 text.
    m_domainFiles = JsonToUtf8String(files);
    WDocument& params = m_record->GetJsonRequestParams();
    WDocument rest;
    rest.SetObject();
    WAllocator& a = rest.GetAllocator();
    for (auto it = params.MemberBegin(); it != params.MemberEnd(); ++it) {
        if (it->name == PARAM_FILES_KEY)
            continue;
        WValue name, value;
        name.CopyFrom(it->name, a);
        value.CopyFrom(it->value, a);
        rest.AddMember(name, value, a);
    }
    params.Swap(rest);
    m_domainFilesKept = true;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::InsertMftInfoDB(boost::shared_ptr<CMFTTransferInfo> info)
{
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    return manager && manager->PushMftTransferInfo(info);
}

// ---- error confirmation ----

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::TakeConfirmOrWait()
{
    std::unique_lock<std::mutex> lock(m_confirmLock);
    if (m_errorConfirm) {
        m_confirmDone.wait(lock, [this]() { return !m_errorConfirm; });
        return false;
    }
    m_errorConfirm = true;
    return true;
}

template <class Engine, class Record>
void CTrayJobThread<Engine, Record>::RetryConfirmed(Engine& engine, const CTransferError& error)
{
    boost::chrono::microseconds wait(0);
    {
        std::lock_guard<std::mutex> guard(m_retryTimeLock);
        wait = retry_round::Count(m_lastRetryTime, m_retryCounter, GetTrayJobNow(), error.GetRetryDelay());
    }
    engine.SetRetryTransfer(true, wait);
    SetTransferErrorConfirm(false);
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::TransferErrorConfirm(CTransferError& error)
{
    boost::shared_ptr<Engine> engine = GetEngine();
    if (!engine)
        return true;
    {
        std::lock_guard<std::mutex> guard(m_retryTimeLock);
        if (error.GetRetryCount() < m_retryCounter || !error.IsConfirm()) {
            engine->SetRetryTransfer(false);
            return true;
        }
    }
    if (TakeConfirmOrWait())
        RetryConfirmed(*engine, error);
    return true;
}

template <class Engine, class Record>
bool CTrayJobThread<Engine, Record>::ConfirmPageError(CTransferError& error, bool skipErrorFile, CTrayPageState& page)
{
    boost::shared_ptr<Engine> engine = GetEngine();
    if (!engine)
        return true;
    auto refuse = [&]() {
        page.SetStatusId(WEBPAGE_ERROR_RESOURCE_ID, error.GetStatusCodeString(), error.GetTitle());
        engine->SetRetryTransfer(false);
        return true;
    };
    bool usedUp = false;
    {
        std::lock_guard<std::mutex> guard(m_retryTimeLock);
        usedUp = error.GetRetryCount() < m_retryCounter;
    }
    if (usedUp) {
        page.SetStopRetrying(!error.IsConfirm());
        return refuse();
    }
    if (!error.IsConfirm()) {
        page.SetStopRetrying(true);
        if (!skipErrorFile)
            return refuse();
    }
    if (!TakeConfirmOrWait())
        return true;
    if (skipErrorFile)
        error.IsSkip(true);
    RetryConfirmed(*engine, error);
    return true;
}

template class CTrayJobThread<CDownloadManagerThread, CTransferDownloadInfo>;
template class CTrayJobThread<CUploadManagerThread, CTransferInfo>;
