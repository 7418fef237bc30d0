#include "common/engine/CTransferManagerBaseThread.h"

#include "common/core/CConnectionShare.h"

#include <algorithm>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CStringTable.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/CTransferStatus.h"
#include "common/engine/CScheduleBaseThread.h"
#include "common/engine/CTransferRequestFrame.h"
#include "common/engine/EngineThread.h"

#include "common/engine/CCreateMFTTransferInfo.h"

typedef boost::shared_lock<boost::shared_mutex> SharedLock;
typedef boost::unique_lock<boost::shared_mutex> ExclusiveLock;

CTransferManagerBaseThread::CTransferManagerBaseThread(const CPropertyDataBasePtr& settings,
                                                       const engine::FileInfoListPtr& fileList,
                                                       const CSpeedCheckData& speedCheckData,
                                                       const CStringTablePtr& stringTable)
    : m_settings(settings),
      m_fileList(fileList),
      m_firstFileNotified(false),
      m_speedCheckData(speedCheckData),
      m_transferThreadCount(0),
      m_sliceSize(1048576),
      m_transferCompletedCount(0),
      m_transferringThreadCount(0),
      m_terminate(false),
      m_pause(false),
      m_transferError(false),
      m_retry(false),
      m_answerCount(0),
      m_confirmAbort(false),
      m_transferStart(false),
      m_transferErrorAndSkip(false),
      m_status(new CTransferStatus(fileList)),
      m_stringTable(stringTable ? stringTable : std::make_shared<CStringTable>()),
      m_log(std::make_shared<CCorvLog>(settings))
{
    if (m_settings) {
        m_firstError.SetRetryCount(m_settings->GetRetryTransferCount());
        m_firstError.SetRetryDelay(m_settings->GetRetryTransferDelay());
        m_mftBuilder = std::make_shared<CCreateMFTTransferInfo>(m_settings);
        if (m_settings->IsMultiAdapter())
            m_adapter.FindAdapterList();
    }
}

CTransferManagerBaseThread::~CTransferManagerBaseThread()
{
    if (m_managerThread)
        engine_thread::DetachIfRunning(*m_managerThread);
}

// ---- life cycle ----------------------------------------------------------------------

bool CTransferManagerBaseThread::Run(bool passMftStart, bool waitMftCompleted)
{
    try {
        boost::shared_ptr<boost::thread> thread(
            new boost::thread(engine_thread::Start([this, passMftStart, waitMftCompleted] {
                Entry(passMftStart, waitMftCompleted);
                ReleaseRunResources();
                EndConnectionShare();
            })));
        if (m_managerThread)
            engine_thread::DetachIfRunning(*m_managerThread);
        m_managerThread = thread;
        return true;
    } catch (const boost::thread_resource_error&) {
        return false;
    }
}

std::shared_ptr<CConnectionShare> CTransferManagerBaseThread::GetConnectionShare()
{
    boost::lock_guard<boost::mutex> lock(m_connectionShareMutex);
    if (!m_connectionShare)
        m_connectionShare = CConnectionShare::Create();
    return m_connectionShare;
}

void CTransferManagerBaseThread::EndConnectionShare()
{
    std::shared_ptr<CConnectionShare> ended;
    {
        boost::lock_guard<boost::mutex> lock(m_connectionShareMutex);
        ended.swap(m_connectionShare);
    }
    // The last reference may be this one: the cache closes its connections here, outside the lock.
}

void CTransferManagerBaseThread::join()
{
    if (m_managerThread && m_managerThread->joinable())
        m_managerThread->join();
}

void CTransferManagerBaseThread::Terminate(bool pause)
{
    // End confirmation waits first: a start-up that waits for an answer holds the start lock.
    {
        boost::lock_guard<boost::mutex> wait(m_confirmWaitMutex);
        m_confirmAbort = true;
        m_confirmCondition.notify_all();
    }
    boost::lock_guard<boost::mutex> start(m_startMutex);
    ExclusiveLock state(m_stateMutex);
    boost::lock_guard<boost::mutex> pauseLock(m_pauseMutex);
    NofityFirstFileInfo();
    PushChildThreadsTerminate();
    m_terminate = true;
    m_pause = pause;
    PostTransferCompleted(false);
    // The queues take nothing more: retries that wait out their wait end now.
    boost::lock_guard<boost::mutex> wait(m_confirmWaitMutex);
    m_confirmCondition.notify_all();
}

bool CTransferManagerBaseThread::IsTerminate() const
{
    SharedLock state(m_stateMutex);
    return m_terminate;
}

bool CTransferManagerBaseThread::IsPause() const
{
    boost::lock_guard<boost::mutex> lock(m_pauseMutex);
    return m_pause;
}

bool CTransferManagerBaseThread::IsTransferError() const
{
    SharedLock lock(m_errorMutex);
    return m_transferError;
}

// ---- child threads ---------------------------------------------------------------------

boost::shared_ptr<CScheduleBaseThread> CTransferManagerBaseThread::GetScheduleThread() const
{
    boost::lock_guard<boost::mutex> lock(m_schedulerPtrMutex);
    return m_scheduler;
}

void CTransferManagerBaseThread::SetScheduleThread(const boost::shared_ptr<CScheduleBaseThread>& scheduler)
{
    boost::lock_guard<boost::mutex> child(m_childThreadMutex);
    boost::lock_guard<boost::mutex> lock(m_schedulerPtrMutex);
    m_scheduler = scheduler;
}

bool CTransferManagerBaseThread::CreateTransferStatusThread()
{
    if (m_statusThread)
        return false;
    m_statusThread.reset(new CTransferStatusThread(this, m_settings));
    return true;
}

bool CTransferManagerBaseThread::CreateSessions(int count, const std::function<CTransferBaseThreadPtr(int)>& make)
{
    boost::shared_lock<boost::shared_mutex> state(m_stateMutex);
    boost::lock_guard<boost::mutex> sessions(m_sessionListMutex);
    if (m_terminate)
        return false;
    for (int i = 0; i < count; ++i) {
        try {
            m_transferThreads.push_back(make(i));
        } catch (const boost::thread_resource_error&) {
        }
    }
    m_transferThreadCount = static_cast<int>(m_transferThreads.size());
    return m_transferThreadCount >= 1;
}

void CTransferManagerBaseThread::ApplySessionPlan(int sessions, int64_t sliceSize)
{
    m_sliceSize = sliceSize;
    engine::FileInfoPtr first = m_fileList->GetFileInfo(0);
    if (first)
        CheckValidAddressList(first->GetURL(0));
    m_settings->LimitRateDivideSessionCount(sessions);
    if (m_settings->GetDeveloperLog()) {
        WriteBasic(L"Session Count : " + std::to_wstring(sessions) + L"\r\n");
        WriteBasic(L"Maximum Slice Size : " + std::to_wstring(sliceSize) + L"\r\n");
    }
}

bool CTransferManagerBaseThread::RunTransferStatusThread()
{
    if (IsTerminate() || IsTransferError() || !m_statusThread)
        return false;
    if (!m_statusThread->RunTransferStatus())
        return false;
    return m_statusThread->RunMftStatus();
}

bool CTransferManagerBaseThread::RunScheduleThread()
{
    // The terminate flag is read before the child-thread mutex (lock order: state first).
    if (IsTerminate())
        return false;
    boost::lock_guard<boost::mutex> child(m_childThreadMutex);
    if (IsTransferError() || !m_scheduler)
        return false;
    const int pending = m_scheduler->GetCreateFileSliceCount();
    const int missing = 2 * m_transferThreadCount - pending;
    for (int i = 0; i < missing; ++i)
        m_scheduler->PushCreateFileSlice(std::string());
    try {
        m_scheduler->Run(m_sliceSize, &m_transferThreadCount);
    } catch (const boost::thread_resource_error&) {
        // Workers started before the failure keep running.
    }
    return m_scheduler->ThreadCount() != 0;
}

void CTransferManagerBaseThread::PushChildThreadsTerminate()
{
    boost::lock_guard<boost::mutex> child(m_childThreadMutex);
    boost::lock_guard<boost::mutex> sessions(m_sessionListMutex);
    if (m_scheduler)
        m_scheduler->PushTerminate();
    if (m_transferThreadCount > 0) {
        m_transferQueue.PushTerminateTransferThread(m_transferThreadCount);
        for (const CTransferBaseThreadPtr& session : m_transferThreads)
            if (session)
                session->Terminate();
    }
}

void CTransferManagerBaseThread::WaitChildThreads()
{
    if (m_statusThread) {
        m_statusThread->Terminate();
        m_statusThread->join();
    }
    const boost::shared_ptr<CScheduleBaseThread> scheduler = GetScheduleThread();
    if (scheduler)
        scheduler->join();
    std::vector<CTransferBaseThreadPtr> sessions;
    {
        boost::lock_guard<boost::mutex> lock(m_sessionListMutex);
        sessions = m_transferThreads;
    }
    for (const CTransferBaseThreadPtr& session : sessions)
        if (session)
            session->join();
}

int CTransferManagerBaseThread::GetRunningTransferThreadCount() const
{
    boost::lock_guard<boost::mutex> lock(m_sessionListMutex);
    return m_transferThreadCount;
}

void CTransferManagerBaseThread::ClearRunningTransferThreadCount()
{
    boost::lock_guard<boost::mutex> lock(m_sessionListMutex);
    m_transferThreadCount = 0;
}

void CTransferManagerBaseThread::ReleaseRunResources()
{
    std::vector<CTransferBaseThreadPtr> ended;
    boost::shared_ptr<CScheduleBaseThread> scheduler;
    CTransferStatusThreadPtr status;
    {
        boost::lock_guard<boost::mutex> child(m_childThreadMutex);
        {
            boost::lock_guard<boost::mutex> sessions(m_sessionListMutex);
            std::vector<CTransferBaseThreadPtr> running;
            for (CTransferBaseThreadPtr& session : m_transferThreads)
                (session && session->joinable() ? running : ended).push_back(std::move(session));
            m_transferThreads.swap(running);
        }
        boost::lock_guard<boost::mutex> lock(m_schedulerPtrMutex);
        scheduler.swap(m_scheduler);
        status.swap(m_statusThread);
    }
    // Entry has ended and joined both on every path that started them; this only makes sure.
    if (scheduler) {
        scheduler->PushTerminate();
        scheduler->join();
    }
    if (status) {
        status->Terminate();
        status->join();
    }
    m_transferQueue.Clear();
    m_completedQueue.Clear();
    // Released outside the locks: a session's client closes its connections as it goes.
    ended.clear();
    scheduler.reset();
    status.reset();
}

// ---- counters and progress -------------------------------------------------------------

void CTransferManagerBaseThread::IncTransferringThreadCount()
{
    ExclusiveLock lock(m_transferringCountMutex);
    ++m_transferringThreadCount;
}

void CTransferManagerBaseThread::DecTransferringThreadCount()
{
    ExclusiveLock lock(m_transferringCountMutex);
    --m_transferringThreadCount;
}

int CTransferManagerBaseThread::GetTransferringThreadCount() const
{
    SharedLock lock(m_transferringCountMutex);
    return m_transferringThreadCount;
}

void CTransferManagerBaseThread::IncTransferCompletedCount()
{
    ExclusiveLock lock(m_completedCountMutex);
    ++m_transferCompletedCount;
}

void CTransferManagerBaseThread::DecTransferCompletedCount()
{
    ExclusiveLock lock(m_completedCountMutex);
    --m_transferCompletedCount;
}

int CTransferManagerBaseThread::GetTransferCompletedCount() const
{
    SharedLock lock(m_completedCountMutex);
    return m_transferCompletedCount;
}

void CTransferManagerBaseThread::IncTotalBytes(uint64_t bytes) { m_status->IncTotalBytes(bytes); }
void CTransferManagerBaseThread::DecTotalBytes(uint64_t bytes) { m_status->DecTotalBytes(bytes); }
uint64_t CTransferManagerBaseThread::GetTotalBytes() const { return m_status->GetTotalBytes(); }
void CTransferManagerBaseThread::IncTransferTotalBytes(uint64_t bytes) { m_status->IncTransferTotalBytes(bytes); }
void CTransferManagerBaseThread::DecTransferTotalBytes(uint64_t bytes) { m_status->DecTransferTotalBytes(bytes); }
uint64_t CTransferManagerBaseThread::GetTransferTotalBytes() const { return m_status->GetTransferTotalBytes(); }
void CTransferManagerBaseThread::IncExcludeTransferBytes(uint64_t bytes) { m_status->IncExcludeTransferBytes(bytes); }
void CTransferManagerBaseThread::DecExcludeTransferBytes(uint64_t bytes) { m_status->DecExcludeTransferBytes(bytes); }

void CTransferManagerBaseThread::IncExcludeTransferBytes(const std::string& uniqueId, uint64_t bytes)
{
    if (bytes == 0)
        return;
    {
        boost::lock_guard<boost::mutex> lock(m_excludedMutex);
        m_excludedByFile[uniqueId] += bytes;
    }
    m_status->IncExcludeTransferBytes(bytes);
}

void CTransferManagerBaseThread::DecExcludeTransferBytes(const std::string& uniqueId, uint64_t bytes)
{
    uint64_t taken = 0;
    {
        boost::lock_guard<boost::mutex> lock(m_excludedMutex);
        auto it = m_excludedByFile.find(uniqueId);
        if (it == m_excludedByFile.end())
            return;
        taken = std::min(bytes, it->second);
        it->second -= taken;
        if (it->second == 0)
            m_excludedByFile.erase(it);
    }
    if (taken > 0)
        m_status->DecExcludeTransferBytes(taken);
}
int CTransferManagerBaseThread::GetTotalFileCount() const { return m_status->TotalFileCount(); }
int CTransferManagerBaseThread::GetTransferCompletedFileCount() const { return m_status->TransferCompletedIdCount(); }
void CTransferManagerBaseThread::PushTransferCompletedId(const std::string& id)
{
    m_status->PushTransferCompletedId(id);
}
void CTransferManagerBaseThread::PushTransferringId(const std::string& id) { m_status->PushTransferringId(id); }
void CTransferManagerBaseThread::StartTransferStatus() { m_status->Start(); }
uint64_t CTransferManagerBaseThread::GetTransferSpeed() const { return m_status->GetTransferSpeed(); }

uint64_t CTransferManagerBaseThread::GetTransferSpeed(uint64_t transferredBytes, bool modify, uint64_t target)
{
    const int64_t limit = m_settings ? static_cast<int64_t>(m_settings->GetLimitRate()) : 0;
    return m_status->GetTransferSpeed(transferredBytes, static_cast<uint64_t>(limit), modify, target);
}

// ---- file and slice hand-over ----------------------------------------------------------

void CTransferManagerBaseThread::InsertFileInfo(const engine::FileInfoPtr& file)
{
    {
        boost::lock_guard<boost::mutex> child(m_childThreadMutex);
        if (m_scheduler)
            m_scheduler->InsertWorkingFileInfo(file);
        else if (m_fileList && file)
            m_fileList->InsertFileInfo(file);
    }
    NofityFirstFileInfo();
}

void CTransferManagerBaseThread::InsertFileSlice(const std::string& uniqueId, const engine::FileSlicePtr& slice)
{
    boost::lock_guard<boost::mutex> child(m_childThreadMutex);
    if (m_fileList)
        m_fileList->InsertFileSlice(uniqueId, slice);
    if (m_scheduler)
        m_scheduler->PushCreateFileSlice(uniqueId);
}

bool CTransferManagerBaseThread::HasFileInfo(const std::string& uniqueId) const
{
    return m_fileList && m_fileList->GetFileInfo(uniqueId);
}

bool CTransferManagerBaseThread::PushAttachFileCompleted(const std::string& uniqueId)
{
    const boost::shared_ptr<CScheduleBaseThread> scheduler = GetScheduleThread();
    if (!scheduler)
        return false;
    scheduler->PushAttachFileCompleted(uniqueId);
    return true;
}

bool CTransferManagerBaseThread::PushCreateFileSlice()
{
    const boost::shared_ptr<CScheduleBaseThread> scheduler = GetScheduleThread();
    if (!scheduler)
        return false;
    scheduler->PushCreateFileSlice(std::string());
    return true;
}

void CTransferManagerBaseThread::PostTransferCompleted(bool completed)
{
    m_completedQueue.Push(CTransferCompletedItemPtr(new CTransferCompletedItem(completed)));
}

void CTransferManagerBaseThread::WaitFirstFileInfo()
{
    boost::unique_lock<boost::mutex> lock(m_firstFileMutex);
    while (!m_firstFileNotified)
        m_firstFileCondition.wait(lock);
    m_firstFileNotified = false;
}

void CTransferManagerBaseThread::NofityFirstFileInfo()
{
    boost::lock_guard<boost::mutex> lock(m_firstFileMutex);
    m_firstFileNotified = true;
    m_firstFileCondition.notify_one();
}

// ---- local addresses ----------------------------------------------------------------

void CTransferManagerBaseThread::CheckValidAddressList(const std::wstring& url)
{
    m_adapter.CheckValidAdapterList(url);
}

std::wstring CTransferManagerBaseThread::GetAddressList(int index) const { return m_adapter.GetAdapterList(index); }

std::set<std::wstring> CTransferManagerBaseThread::GetAddressList() const { return m_adapter.GetAdapterList(); }

// ---- other ------------------------------------------------------------------------------

std::wstring CTransferManagerBaseThread::GetString(const std::wstring& key) const
{
    return m_stringTable ? m_stringTable->GetString(key) : std::wstring();
}

void CTransferManagerBaseThread::WritePropertyDataLog()
{
    if (!m_settings || !m_log)
        return;
    speedcheck_json::Document document;
    m_settings->MakeJsonFromPropertyData(document, true);
    rapidjson::GenericStringBuffer<speedcheck_json::Encoding> buffer;
    rapidjson::PrettyWriter<rapidjson::GenericStringBuffer<speedcheck_json::Encoding>, speedcheck_json::Encoding,
                            speedcheck_json::Encoding>
        writer(buffer);
    writer.SetIndent(' ', 4);
    document.Accept(writer);
    m_log->Write(LOG_LEVEL_BASIC, std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t)) + L"\r\n",
                 LOG_LAYOUT_NONE);
}

bool CTransferManagerBaseThread::SendGetServerInfo(CTransferError& error)
{
    if (!m_settings)
        return true;
    const std::wstring url = m_settings->GetServerInfoUrl(0);
    if (url.empty())
        return true;
    if (m_settings->GetResume() && m_fileList) {
        const int count = m_fileList->FileInfoListCount();
        for (int i = 0; i < count; ++i) {
            const engine::TransferFileInfoPtr file =
                boost::dynamic_pointer_cast<CTransferFileInfo>(m_fileList->GetFileInfo(i));
            if (file && file->GetFileSliceCount() > 0)
                return true;
        }
    }

    CTransferRequestInfo info;
    info.action = L"getServerInfo";
    info.function = L"getServerInfo";
    info.errorKind = GETSERVERINFO_ERROR;
    info.connectFailKey = L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL";
    info.logPrefix = L"getServerInfo\t";
    info.connectFailLogEnd = L"\tgetServerInfo Failed\r\n";
    info.httpLogHeading = L"sendGetServerInfo\r\n\r\n";

    const std::string transferId = m_settings->GetTransferId();
    CTransferRequestFrame frame(m_settings, m_log, m_stringTable, m_proxyUrlListCallback);
    const std::unique_ptr<CCorvCURL> client = frame.CreateClient();
    client->SetConnectionShare(GetConnectionShare());
    CTransferAnswer answer;
    return frame.Send(
        *client, info, url, [&transferId](CCorvCURL& curl) { curl.SetPostData(L"_transferId", transferId); }, nullptr,
        error, answer, url);
}

// ---- errors, confirmation and skip ---------------------------------------------------

void CTransferManagerBaseThread::SetTransferError(bool flag, const CTransferError& error)
{
    const boost::shared_ptr<CScheduleBaseThread> scheduler = GetScheduleThread();
    ExclusiveLock lock(m_errorMutex);
    const bool old = m_transferError;
    m_transferError = flag;
    if (old || !flag)
        return;
    std::wstring line;
    if (!error.GetUrl().empty())
        line += error.GetUrl() + L"\t";
    if (!error.GetFilePath().empty())
        line += error.GetFilePath() + L"\t";
    if (!error.GetErrorMessage().empty())
        line += error.GetErrorMessage() + L"\t";
    line += error.GetErrorFunction();
    if (!line.empty() && m_log)
        m_log->Write(LOG_LEVEL_TRANSFERERROR, line + L" Failed\r\n", LOG_LAYOUT_TIME);
    m_firstError = error;
    if (scheduler)
        scheduler->ClearScheduleQueue();
    m_transferQueue.StopFromPushing();
    m_transferQueue.Clear();
    PostTransferCompleted(false);
    lock.unlock();
    // A retry that waits is not sent any more: its wait ends now.
    boost::lock_guard<boost::mutex> wait(m_confirmWaitMutex);
    m_confirmCondition.notify_all();
}

CTransferError CTransferManagerBaseThread::GetTransferError() const
{
    SharedLock lock(m_errorMutex);
    return m_firstError;
}

unsigned CTransferManagerBaseThread::NoteAnswerCount()
{
    boost::lock_guard<boost::mutex> lock(m_confirmWaitMutex);
    return m_answerCount;
}

bool CTransferManagerBaseThread::WaitRetryAnswer(unsigned noted)
{
    boost::unique_lock<boost::mutex> lock(m_confirmWaitMutex);
    while (m_answerCount == noted && !m_confirmAbort)
        m_confirmCondition.wait(lock);
    return m_answerCount != noted;
}

void CTransferManagerBaseThread::WaitRetryDue()
{
    boost::unique_lock<boost::mutex> lock(m_confirmWaitMutex);
    // Not on the start of a stop (m_confirmAbort) but once the stop has closed the queues,
    // so the retry cannot slip into them meanwhile.
    while (!IsStopRequested() && boost::chrono::steady_clock::now() < m_retryDue)
        m_confirmCondition.wait_until(lock, m_retryDue);
}

bool CTransferManagerBaseThread::CallbackTransferErrorConfirm(CTransferError& error)
{
    const unsigned noted = NoteAnswerCount();
    if (!m_transferErrorConfirmCallback)
        return false;
    if (!m_transferErrorConfirmCallback(error) && !WaitRetryAnswer(noted))
        return false;
    return IsRetryTransfer();
}

bool CTransferManagerBaseThread::CallbackTransferErrorConfirm(const engine::TransferFileInfoPtr& file,
                                                              CTransferError& error, bool waitRetryDue)
{
    const unsigned noted = NoteAnswerCount();
    if (file) {
        file->SetTransferError(true);
        file->SetErrorCode(error.GetStatusCodeString());
        file->SetErrorMessage(error.GetErrorMessage());
        file->SetErrorTitle(error.GetTitle());
    }
    if (!m_transferErrorConfirmCallback)
        return false;
    const bool pending = file ? file->IsConfirmError(true) : false;
    bool answered = true;
    if (pending)
        answered = WaitRetryAnswer(noted);
    else if (!m_transferErrorConfirmCallback(error))
        answered = WaitRetryAnswer(noted);
    if (file)
        file->IsConfirmError(false);
    if (!answered || !IsRetryTransfer())
        return false;
    if (error.IsSkip() || !file)
        return true;
    if (waitRetryDue)
        WaitRetryDue();
    file->SetTransferError(false);
    // A failed job sends nothing again (its queues are closed): the file keeps its error.
    if (IsTransferError()) {
        file->SetTransferError(true);
        return false;
    }
    return true;
}

void CTransferManagerBaseThread::SetRetryTransfer(bool retry) { Answer(retry, nullptr); }

void CTransferManagerBaseThread::SetRetryTransfer(bool retry, boost::chrono::microseconds wait)
{
    Answer(retry, &wait);
}

void CTransferManagerBaseThread::Answer(bool retry, const boost::chrono::microseconds* wait)
{
    boost::lock_guard<boost::mutex> lock(m_retryMutex);
    m_retry = retry;
    boost::lock_guard<boost::mutex> answer(m_confirmWaitMutex);
    if (wait)
        m_retryDue = boost::chrono::steady_clock::now() + *wait;
    ++m_answerCount;
    m_confirmCondition.notify_all();
}

bool CTransferManagerBaseThread::IsRetryTransfer() const
{
    boost::lock_guard<boost::mutex> lock(m_retryMutex);
    return m_retry;
}

void CTransferManagerBaseThread::IsTransferErrorAndSkipFile(bool skip)
{
    boost::lock_guard<boost::mutex> lock(m_skipMutex);
    m_transferErrorAndSkip = skip;
}

bool CTransferManagerBaseThread::IsTransferErrorAndSkipFile() const
{
    boost::lock_guard<boost::mutex> lock(m_skipMutex);
    return m_transferErrorAndSkip;
}

bool CTransferManagerBaseThread::CallbackTransferSkip(const engine::FileInfoPtr& file)
{
    return m_transferSkipCallback ? m_transferSkipCallback(file) : false;
}

bool CTransferManagerBaseThread::CallbackDuplicateFile(const engine::FileInfoPtr& file, bool& first, bool& second)
{
    return m_duplicateFileCallback ? m_duplicateFileCallback(m_fileList, file, first, second) : true;
}

void CTransferManagerBaseThread::RetryTransferFileSlice(const std::string& uniqueId, uint64_t startOffset)
{
    boost::lock_guard<boost::mutex> child(m_childThreadMutex);
    if (!m_fileList)
        return;
    const engine::TransferFileInfoPtr file =
        boost::dynamic_pointer_cast<CTransferFileInfo>(m_fileList->GetFileInfo(uniqueId));
    if (!file)
        return;
    const CTransferFileInfo::CFileSlicePtr slice = file->GetFileSliceFromStartOffset(startOffset);
    if (!slice)
        return;
    if (slice->IsTransferCompleted()) {
        slice->SetTransferCompleted(false);
        slice->SetCreationComplete(false);
        slice->SetTransferStart(false);
        const int64_t total = slice->GetTotalTransferBytes();
        const uint64_t bytes = total > 0 ? static_cast<uint64_t>(total) : 0;
        file->DecTransferBytes(bytes);
        m_status->DecTransferTotalBytes(bytes);
        m_status->DecExcludeTransferBytes(bytes);
        slice->SetTransferBytes(0);
        slice->SetTotalTransferBytes(0);
        file->InsertFileSlices(slice);
    }
    if (file->IsTransferCompleted()) {
        DecTransferCompletedCount();
        file->SetTransferCompleted(false);
    }
    file->SetExistNotTransferFileSlice(true);
    file->SetSearchNextTransferStartOffset(true);
    file->SetCreationSliceCompleted(false);
    if (m_scheduler) {
        if (!m_scheduler->HasWorkFileInfo(uniqueId))
            m_scheduler->PushFrontWorkFileInfo(uniqueId);
        m_scheduler->PushCreateFileSlice(uniqueId);
    }
}

// ---- MFT hooks ----------------------------------------------------------------------

void CTransferManagerBaseThread::PushMFTStartTransfer(bool upload, bool pass)
{
    if (!m_mftBuilder || !m_settings)
        return;
    if (pass)
        m_mftBuilder->PassStartTransfer();
    else
        m_mftBuilder->PushStartTransfer(upload, m_settings->GetTransferMode(), m_settings->GetServerHost(),
                                        m_settings->GetServerId(), m_settings->GetServerGroupId());
}

void CTransferManagerBaseThread::PushMFTTransferStatus(eTRANSFER_STATE state)
{
    if (!m_mftBuilder || !m_settings)
        return;
    m_mftBuilder->PushTransferStatus(state, m_settings->GetServerHost(), m_settings->GetServerId(),
                                     m_settings->GetServerGroupId(), m_status.get(), GetTransferError());
}

void CTransferManagerBaseThread::PushMFTStartFileInfo(const engine::FileInfoPtr& file, bool flag)
{
    if (m_mftBuilder)
        m_mftBuilder->PushStartFileInfo(file, flag);
}

void CTransferManagerBaseThread::PushMFTUploadCompletedFileInfo(const engine::FileInfoPtr& file)
{
    if (m_mftBuilder)
        m_mftBuilder->PushUploadCompleteFileInfo(file);
}

void CTransferManagerBaseThread::PushMFTDownloadCompletedFileInfo(const engine::FileInfoPtr& file)
{
    if (m_mftBuilder)
        m_mftBuilder->PushDownloadCompleteFileInfo(file);
}

void CTransferManagerBaseThread::PushMFTServerInfo(const engine::TransferFileInfoPtr& file, const std::wstring& host,
                                                   const std::wstring& serverId, const std::wstring& groupId,
                                                   const std::wstring& latitude, const std::wstring& longitude,
                                                   bool flag)
{
    if (m_mftBuilder)
        m_mftBuilder->PushTransferServerInfo(file, host, serverId, groupId, latitude, longitude, flag,
                                             GetProxyUrlListCallback());
}

void CTransferManagerBaseThread::SetPushMftInfoCallback(const engine::PushMftInfoCallback& f)
{
    m_pushMftInfoCallback = f;
    if (m_mftBuilder)
        m_mftBuilder->SetPushMftInfoCallback(f);
}

// ---- callback wrappers -------------------------------------------------------------

bool CTransferManagerBaseThread::IsDBDisabled() const { return m_settings && m_settings->IsDisableDB(); }

bool CTransferManagerBaseThread::CallbackTransferStart()
{
    return m_transferStartCallback ? m_transferStartCallback() : true;
}

void CTransferManagerBaseThread::CallbackTransferCompleted()
{
    if (m_transferCompletedCallback)
        m_transferCompletedCallback();
}

void CTransferManagerBaseThread::CallbackFileTransferCompleted(engine::FileInfoPtr file)
{
    if (m_fileTransferCompletedCallback)
        m_fileTransferCompletedCallback(file);
}

void CTransferManagerBaseThread::CallbackFileSliceCompleted(engine::FileInfoPtr file, engine::FileSlicePtr slice)
{
    if (m_fileSliceCompletedCallback)
        m_fileSliceCompletedCallback(file, slice);
}

void CTransferManagerBaseThread::CallTransferStatus()
{
    if (m_transferStatusCallback)
        m_transferStatusCallback(m_status.get());
}

void CTransferManagerBaseThread::CallbackTransferCancel()
{
    if (m_transferCancelCallback)
        m_transferCancelCallback();
}

void CTransferManagerBaseThread::CallbackTransferError()
{
    if (m_transferErrorCallback)
        m_transferErrorCallback();
}

void CTransferManagerBaseThread::CallbackTransferPause()
{
    if (m_transferPauseCallback)
        m_transferPauseCallback();
}

bool CTransferManagerBaseThread::CallbackInsertFileInfoDB(engine::FileInfoPtr file)
{
    if (IsDBDisabled() || !m_insertFileInfoDBCallback)
        return false;
    return m_insertFileInfoDBCallback(file);
}

bool CTransferManagerBaseThread::CallbackInsertFileSlicesDB(engine::FileInfoPtr file)
{
    if (IsDBDisabled() || !m_insertFileSlicesDBCallback)
        return false;
    return m_insertFileSlicesDBCallback(file);
}

bool CTransferManagerBaseThread::CallbackLoadFileInfoDB(engine::FileInfoPtr file)
{
    if (IsDBDisabled() || !m_loadFileInfoDBCallback)
        return false;
    return m_loadFileInfoDBCallback(file);
}

bool CTransferManagerBaseThread::CallbackLoadNewFileName(engine::FileInfoPtr file)
{
    if (IsDBDisabled() || !m_loadNewFileNameCallback)
        return false;
    return m_loadNewFileNameCallback(file);
}

bool CTransferManagerBaseThread::CallbackInsertFileSliceDB(engine::FileInfoPtr file, engine::FileSlicePtr slice)
{
    if (IsDBDisabled() || !m_insertFileSliceDBCallback)
        return false;
    return m_insertFileSliceDBCallback(file, slice);
}

void CTransferManagerBaseThread::CallbackTransferStatusId(eTRANSFER_STATUS_ID id)
{
    if (m_transferStatusIdCallback)
        m_transferStatusIdCallback(id);
}

bool CTransferManagerBaseThread::CallbackPushMftInfo(engine::MFTTransferInfoPtr info)
{
    return m_pushMftInfoCallback ? m_pushMftInfoCallback(info) : true;
}

void CTransferManagerBaseThread::CallbackWaitMftCompleted()
{
    if (m_waitMftCompletedCallback)
        m_waitMftCompletedCallback();
}

void CTransferManagerBaseThread::CallbackFileInfoList()
{
    if (m_fileInfoListCallback)
        m_fileInfoListCallback();
}

void CTransferManagerBaseThread::WriteBasic(const std::wstring& text, bool time)
{
    if (m_log)
        m_log->Write(LOG_LEVEL_BASIC, text, time ? LOG_LAYOUT_TIME : LOG_LAYOUT_NONE);
}

void CTransferManagerBaseThread::ReportEndState(const std::wstring& kind, bool waitMftCompleted)
{
    if (IsPause()) {
        PushMFTTransferStatus(TRANSFER_STATE_PAUSE);
        if (waitMftCompleted)
            CallbackWaitMftCompleted();
        WriteBasic(kind + L" Pause\r\n");
        CallbackTransferPause();
    } else if (IsTerminate()) {
        PushMFTTransferStatus(TRANSFER_STATE_CANCEL);
        if (waitMftCompleted)
            CallbackWaitMftCompleted();
        WriteBasic(kind + L" Cancel\r\n");
        CallbackTransferCancel();
    } else if (IsTransferError() || IsTransferErrorAndSkipFile()) {
        PushMFTTransferStatus(TRANSFER_STATE_ERROR);
        if (waitMftCompleted)
            CallbackWaitMftCompleted();
        WriteBasic(kind + L" Error\r\n");
        CallbackTransferError();
    } else {
        WriteBasic(kind + L" Completed\r\n");
        PushMFTTransferStatus(TRANSFER_STATE_COMPLETE);
        CallbackTransferCompleted();
        if (waitMftCompleted)
            CallbackWaitMftCompleted();
    }
}
