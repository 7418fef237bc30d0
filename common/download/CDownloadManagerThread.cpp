#include "common/download/CDownloadManagerThread.h"

#include <csignal>
#include <cstdlib>
#include <boost/thread/locks.hpp>
#include "common/core/CCodeParser.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CRedirectLoop.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDecryptThread.h"
#include "common/download/CDownloadScheduleThread.h"
#include "common/download/CDownloadTransferThread.h"
#include "common/download/CFileWriteThread.h"
#include "common/engine/CScheduleBaseThread.h"

namespace {

std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

}  // namespace

CDownloadManagerThread::CDownloadManagerThread(const CPropertyDataBasePtr& settings,
                                               const engine::FileInfoListPtr& fileList,
                                               const CSpeedCheckData& speedCheckData,
                                               const CStringTablePtr& stringTable)
    : CTransferManagerBaseThread(settings, fileList, speedCheckData, stringTable),
      m_waitFlag(false),
      m_writeBufferSize(0),
      m_stopWriteWait(false),
      m_fetching(0),
      m_queuedChunks(0),
      m_fetchWaiters(0),
      m_keepPartialName(false)
{
}

CDownloadManagerThread::~CDownloadManagerThread() {}

// A few hundred small files, or a few MiB of slices (the byte bound of the settings holds too).
std::atomic<int> CDownloadManagerThread::s_fetchBacklogBound{256};

#ifdef CORVANE_TEST_HOOKS
namespace {

const std::string& WantedKillPoint()
{
    static const std::string wanted = [] {
        const char* text = std::getenv("CORVANE_TEST_KILL_AT");
        return std::string(text ? text : "");
    }();
    return wanted;
}

}  // namespace

bool CDownloadManagerThread::IsTestKillPoint(const char* point)
{
    const std::string& wanted = WantedKillPoint();
    const size_t colon = wanted.find(':');
    return colon != std::string::npos && wanted.compare(0, colon, point) == 0;
}

void CDownloadManagerThread::TestKillPoint(const char* point)
{
    const std::string& wanted = WantedKillPoint();
    static std::atomic<long> passed{0};
    const size_t colon = wanted.find(':');
    if (!IsTestKillPoint(point))
        return;
    if (++passed == std::strtol(wanted.c_str() + colon + 1, nullptr, 10))
        ::raise(SIGKILL);
}
#endif

// ---- child threads ----

bool CDownloadManagerThread::CreateTransferThread(int count)
{
    return CreateSessions(count, [this](int i) {
        return CTransferBaseThreadPtr(new CDownloadTransferThread(i, this, m_settings, m_fileList, &m_transferQueue));
    });
}

bool CDownloadManagerThread::CreateScheduleThread()
{
    boost::shared_lock<boost::shared_mutex> state(m_stateMutex);
    if (m_terminate)
        return false;
    // SetScheduleThread takes the child-thread mutex itself.
    if (!GetScheduleThread()) {
        boost::shared_ptr<CDownloadScheduleThread> scheduler(
            new CDownloadScheduleThread(this, m_settings, m_fileList, &m_transferQueue));
        SetScheduleThread(scheduler);
    }
    return true;
}

bool CDownloadManagerThread::CreateFileWriteThread()
{
    boost::shared_lock<boost::shared_mutex> state(m_stateMutex);
    boost::lock_guard<boost::mutex> child(m_childMutex);
    if (m_terminate || IsTransferError())
        return false;
    if (m_writer)
        return true;
    try {
        m_writer.reset(new CFileWriteThread(this, m_settings, m_fileList));
    } catch (const boost::thread_resource_error&) {
        m_writer.reset();
        return false;
    }
    return true;
}

bool CDownloadManagerThread::RunDecryptThread(int count)
{
    if (IsTerminate() || IsTransferError())
        return false;
    boost::shared_ptr<CDecryptThread> pool;
    {
        boost::lock_guard<boost::mutex> child(m_childMutex);
        if (m_decrypt)
            return true;
        m_decrypt.reset(new CDecryptThread(this));
        pool = m_decrypt;
    }
    pool->Run(count);
    return pool->ThreadCount() > 0;
}

bool CDownloadManagerThread::WaitTransferCompleted()
{
    for (;;) {
        if (m_fileList->IsFinishAdditionFile() && GetTransferCompletedCount() >= m_fileList->GetFileInfoOrderSize())
            return true;
        boost::shared_ptr<CTransferCompletedItem> item = m_completedQueue.Pop();
        if (IsTerminate() || IsTransferError())
            return false;
        if (item && item->IsTransferCompleted())
            IncTransferCompletedCount();
    }
}

void CDownloadManagerThread::PushChildThreadsTerminate()
{
    boost::lock_guard<boost::mutex> child(m_childMutex);
    CTransferManagerBaseThread::PushChildThreadsTerminate();
    if (m_decrypt)
        m_decrypt->PushTerminate();
    if (m_writer)
        m_writer->PushTerminate();
    m_stopWriteWait = true;
    AllNotifyWriteBuffer();
}

void CDownloadManagerThread::WaitChildThreads()
{
    CTransferManagerBaseThread::WaitChildThreads();
    boost::shared_ptr<CDecryptThread> pool;
    boost::shared_ptr<CFileWriteThread> writer;
    {
        boost::lock_guard<boost::mutex> child(m_childMutex);
        pool = m_decrypt;
        writer = m_writer;
    }
    if (pool)
        pool->join();
    if (writer)
        writer->join();
    CloseFileHandle();
}

void CDownloadManagerThread::ReleaseRunResources()
{
    boost::shared_ptr<CDecryptThread> pool;
    boost::shared_ptr<CFileWriteThread> writer;
    {
        boost::lock_guard<boost::mutex> child(m_childMutex);
        pool.swap(m_decrypt);
        writer.swap(m_writer);
    }
    // Entry has joined both; this only makes sure.
    if (pool) {
        pool->PushTerminate();
        pool->join();
    }
    if (writer) {
        writer->PushTerminate();
        writer->join();
    }
    {
        boost::lock_guard<boost::mutex> lock(m_receivedMutex);
        m_receivedBytes.clear();
    }
    pool.reset();
    writer.reset();
    CTransferManagerBaseThread::ReleaseRunResources();
}

void CDownloadManagerThread::CloseFileHandle()
{
    boost::shared_ptr<CDownloadScheduleThread> scheduler =
        boost::dynamic_pointer_cast<CDownloadScheduleThread>(GetScheduleThread());
    if (scheduler)
        scheduler->RemoveUnusedPartialFiles();
    for (int i = 0; i < m_fileList->FileInfoListCount(); ++i) {
        CDownloadFileInfoPtr file = boost::dynamic_pointer_cast<CDownloadFileInfo>(m_fileList->GetFileInfo(i));
        if (!file)
            continue;
        file->ClearDownloadBuffer();
        if (file->IsCrypt()) {
            CDecryptFileInfoPtr decrypt = boost::dynamic_pointer_cast<CDecryptFileInfo>(file);
            if (decrypt)
                decrypt->ClearDecryptBuffer();
        }
        file->CloseFile();
        // A file the duplicate rule skipped is finished for this job: nothing to resume
        // and nothing to cancel on the server.
        const bool skippedAsDuplicate = file->IsTransferCancel() && file->IsCreationSliceCompleted();
        if (!file->IsTransferCompleted() && !skippedAsDuplicate) {
            CallbackInsertFileInfoDB(file);
            CallbackInsertFileSlicesDB(file);
            if (file->IsSendDownloadStart()) {
                if (file->IsTransferError())
                    SendErrorDownloadFile(file);
                else
                    SendCancelDownloadFile(file);
            }
        }
    }
}

void CDownloadManagerThread::ChooseSessionAndSliceSize(const CPropertyDataBase& settings, int& sessions,
                                                       int64_t& sliceSize)
{
    sessions = settings.GetDownloadSessionCount();
    sliceSize = settings.GetDownloadSliceSize();
    if (!settings.IsHighSpeed()) {
        sessions = LOW_SPEED_SESSION_COUNT;
        sliceSize = LOW_SPEED_SLICE_SIZE;
    }
    if (settings.IsPreSignedUrl() && sliceSize < PRESIGNED_MIN_SLICE_SIZE)
        sliceSize = PRESIGNED_MIN_SLICE_SIZE;
}

void CDownloadManagerThread::ReportRuntimeError(int code, const std::wstring& logLine, const std::wstring& message,
                                                const std::wstring& function, bool confirm)
{
    WriteBasic(logLine);
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    error.SetErrorType(RUNTIME_ERROR).SetStatusCode(code).SetErrorMessage(message).SetConfirm(false);
    error.SetResponse(message).SetErrorFunction(function);
    SetTransferError(true, error);
    if (confirm)
        CallbackTransferErrorConfirm(error);
}

void CDownloadManagerThread::StopChildren()
{
    PushChildThreadsTerminate();
    WaitChildThreads();
}

void CDownloadManagerThread::Entry(bool passMftStart, bool waitMftCompleted)
{
    boost::unique_lock<boost::mutex> start(m_startMutex);
    if (m_log)
        m_log->Write(LOG_LEVEL_BASIC, m_log->GetSendingLogSplit(), LOG_LAYOUT_NONE);
    WriteBasic(L"Download Start\r\n");
    WritePropertyDataLog();
    if (!CallbackTransferStart()) {
        WriteBasic(L"Download Error\r\n");
        CallbackTransferError();
        WriteBasic(L"Download End\r\n");
        return;
    }
    if (IsTerminate()) {
        WriteBasic(L"Download Cancel\r\n");
        CallbackTransferCancel();
        WriteBasic(L"Download End\r\n");
        return;
    }
    auto listEmpty = [this]() { return m_fileList->FileInfoListCount() < 1 || m_fileList->GetFileInfoOrderSize() < 1; };
    // The run lock is released while waiting, so a stop can reach the wait.
    while (listEmpty() && !m_fileList->IsFinishAdditionFile() && !IsTerminate()) {
        start.unlock();
        WaitFirstFileInfo();
        start.lock();
    }
    if (IsTransferError() || IsTerminate() || listEmpty()) {
        start.unlock();
        StopChildren();
        ReportEndState(L"Download", waitMftCompleted);
    } else {
        int sessions = 1;
        int64_t sliceSize = LOW_SPEED_SLICE_SIZE;
        ChooseSessionAndSliceSize(*m_settings, sessions, sliceSize);
        ApplySessionPlan(sessions, sliceSize);
        CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        if (!SendGetServerInfo(error)) {
            WriteBasic(L"Download Error - GetServerInfo Failed\r\n");
            error.SetConfirm(false);
            CallbackTransferErrorConfirm(error);
            CallbackTransferError();
            WriteBasic(L"Download End\r\n");
            return;
        }
        PushMFTStartTransfer(false, passMftStart);
        HoldChunkBlocks();
        if (!CreateTransferThread(sessions))
            ReportRuntimeError(CREATE_TRANSFER_THREAD_ERROR_CODE, L"CreateTransferThread Failed\r\n",
                               CREATE_TRANSFER_THREAD_ERROR_MESSAGE, L"CreateTransferThread", true);
        if (!CreateFileWriteThread())
            ReportRuntimeError(CREATE_FILE_WRITE_THREAD_ERROR_CODE, L"CreateFileWriteThread Failed\r\n",
                               CREATE_FILE_WRITE_THREAD_ERROR_MESSAGE, L"CreateFileWriteThread", true);
        if (!RunDecryptThread(sessions))
            ReportRuntimeError(RUN_DECRYPT_THREAD_ERROR_CODE, L"RunDecryptThread Failed\r\n",
                               RUN_DECRYPT_THREAD_ERROR_MESSAGE, L"RunDecryptThread", false);
        CreateTransferStatusThread();
        if (IsTransferError() || !RunTransferStatusThread())
            ReportRuntimeError(RUN_TRANSFERSTATUS_THREAD_ERROR_CODE, L"RunTransferStatusThread Failed\r\n",
                               RUN_TRANSFERSTATUS_THREAD_ERROR_MESSAGE, L"RunTransferStatusThread", true);
        CreateScheduleThread();
        bool scheduled = false;
        if (!IsTransferError()) {
            try {
                scheduled = RunScheduleThread();
            } catch (const boost::thread_resource_error&) {
                scheduled = false;
            }
        }
        if (!scheduled)
            ReportRuntimeError(RUN_SCHEDULE_THREAD_ERROR_CODE, L"RunScheduleThread Failed\r\n",
                               RUN_SCHEDULE_THREAD_ERROR_MESSAGE, L"RunScheduleThread", true);
        SetTransferStart(true);
        StartTransferStatus();
        start.unlock();
        if (WaitTransferCompleted()) {
            WriteBasic(L"Download Transfer Completed\r\n");
            ReportEndState(L"Download", waitMftCompleted);
            StopChildren();
        } else {
            StopChildren();
            ReportEndState(L"Download", waitMftCompleted);
        }
        ReleaseChunkBlocks();
    }
    ClearRunningTransferThreadCount();
    SetTransferStart(false);
    WriteBasic(L"Download End\r\n");
}

// ---- write buffer ----

void CDownloadManagerThread::PushWriteCommand(int type, const std::string& uniqueId, int64_t bytes)
{
    boost::shared_ptr<CFileWriteThread> writer = GetFileWriteThread();
    if (!writer)
        return;
    CFileCommandItem item(static_cast<eFileCommandItemType>(type));
    item.SetUniqueId(uniqueId);
    {
        boost::unique_lock<boost::shared_mutex> lock(m_sizeMutex);
        m_writeBufferSize += bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
    }
    if (type == FILE_COMMAND_WRITE_DOWNLOAD) {
        item.SetCounted(true);
        boost::lock_guard<boost::mutex> wait(m_waitMutex);
        ++m_queuedChunks;
    }
    writer->PushFileCommand(item);
}

void CDownloadManagerThread::PushFileWriteCommand(const std::string& uniqueId, int64_t bytes)
{
    PushWriteCommand(FILE_COMMAND_WRITE_DOWNLOAD, uniqueId, bytes);
}

void CDownloadManagerThread::PushWriteDecryptCommand(const std::string& uniqueId, int64_t bytes)
{
    PushWriteCommand(FILE_COMMAND_WRITE_DECRYPT, uniqueId, bytes);
}

void CDownloadManagerThread::PushCompleteFileCommand(const std::string& uniqueId)
{
    PushWriteCommand(FILE_COMMAND_COMPLETE_FILE, uniqueId, 0);
}

void CDownloadManagerThread::DecWriteBufferSize(uint64_t bytes)
{
    uint64_t size = 0;
    {
        boost::unique_lock<boost::shared_mutex> lock(m_sizeMutex);
        m_writeBufferSize = bytes > m_writeBufferSize ? 0 : m_writeBufferSize - bytes;
        size = m_writeBufferSize;
    }
    // Waiters go on once the size is no longer above the limit: the predicate they wait on.
    const uint64_t limit = m_settings->GetLimiteWriteBufferSize();
    if (limit != 0 && size > limit)
        return;
    // The size lock is released first: a waiter reads the size while it holds the wait lock.
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    if (IsWaitWriteBuffer()) {
        IsWaitWriteBuffer(false);
        m_writeBufferCondition.notify_all();
    }
}

void CDownloadManagerThread::WaitFullWriteBuffer()
{
    if (m_stopWriteWait || IsTerminate() || IsTransferError())
        return;
    // A limit of 0 sets no limit.
    auto over = [this]() {
        const uint64_t limit = m_settings->GetLimiteWriteBufferSize();
        return limit != 0 && GetWriteBufferSize() > limit;
    };
    if (!over())
        return;
    boost::unique_lock<boost::mutex> wait(m_waitMutex);
    // Flag and size are looked at under the wait lock, which DecWriteBufferSize and the
    // stop path take before they wake: no wake-up is lost. No manager lock is taken here.
    while (!m_stopWriteWait && over()) {
        IsWaitWriteBuffer(true);
        m_writeBufferCondition.wait(wait);
    }
}

void CDownloadManagerThread::BeginFetch()
{
    boost::unique_lock<boost::mutex> wait(m_waitMutex);
    // The fetch under way counts too, so that sessions fetching at once cannot pass the bound together.
    auto full = [this]() {
        const int bound = s_fetchBacklogBound.load();
        return bound > 0 && m_fetching + m_queuedChunks >= bound;
    };
    if (full()) {
        ++m_fetchWaiters;
        while (!m_stopWriteWait && !IsStopRequested() && full())
            m_writeBufferCondition.wait(wait);
        --m_fetchWaiters;
    }
    ++m_fetching;
}

void CDownloadManagerThread::EndFetch()
{
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    if (m_fetching > 0)
        --m_fetching;
    if (m_fetchWaiters > 0)
        m_writeBufferCondition.notify_all();
}

void CDownloadManagerThread::WriteCommandDone()
{
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    if (m_queuedChunks > 0)
        --m_queuedChunks;
    if (m_fetchWaiters > 0)
        m_writeBufferCondition.notify_all();
}

int CDownloadManagerThread::GetFetchWaitCount() const
{
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    return m_fetchWaiters;
}

int CDownloadManagerThread::GetQueuedChunkCount() const
{
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    return m_queuedChunks;
}

void CDownloadManagerThread::AllNotifyWriteBuffer()
{
    boost::lock_guard<boost::mutex> wait(m_waitMutex);
    m_writeBufferCondition.notify_all();
}

void CDownloadManagerThread::IncWriteBufferSize(uint64_t bytes)
{
    boost::unique_lock<boost::shared_mutex> lock(m_sizeMutex);
    m_writeBufferSize += bytes;
}

uint64_t CDownloadManagerThread::GetWriteBufferSize() const
{
    boost::shared_lock<boost::shared_mutex> lock(m_sizeMutex);
    return m_writeBufferSize;
}

bool CDownloadManagerThread::IsWaitWriteBuffer() const
{
    boost::shared_lock<boost::shared_mutex> lock(m_waitFlagMutex);
    return m_waitFlag;
}

void CDownloadManagerThread::IsWaitWriteBuffer(bool flag)
{
    boost::unique_lock<boost::shared_mutex> lock(m_waitFlagMutex);
    m_waitFlag = flag;
}

void CDownloadManagerThread::SetFileWriteThread(const boost::shared_ptr<CFileWriteThread>& writer)
{
    boost::lock_guard<boost::mutex> child(m_childMutex);
    m_writer = writer;
}

boost::shared_ptr<CFileWriteThread> CDownloadManagerThread::GetFileWriteThread() const { return m_writer; }

void CDownloadManagerThread::CallbackFlushDB()
{
    if (!IsDBDisabled() && m_flushDBCallback)
        m_flushDBCallback();
}

// ---- received bytes ----

uint64_t CDownloadManagerThread::GetReceivedBytes(const std::string& uniqueId, uint64_t sliceStart,
                                                  uint64_t written) const
{
    boost::lock_guard<boost::mutex> lock(m_receivedMutex);
    auto it = m_receivedBytes.find(std::make_pair(uniqueId, sliceStart));
    if (it == m_receivedBytes.end() || it->second < written)
        return written;
    return it->second;
}

void CDownloadManagerThread::AddReceivedBytes(const std::string& uniqueId, uint64_t sliceStart, uint64_t written,
                                              uint64_t bytes)
{
    boost::lock_guard<boost::mutex> lock(m_receivedMutex);
    auto key = std::make_pair(uniqueId, sliceStart);
    auto it = m_receivedBytes.find(key);
    if (it == m_receivedBytes.end())
        it = m_receivedBytes.insert(std::make_pair(key, written)).first;
    else if (it->second < written)
        it->second = written;
    it->second += bytes;
}

void CDownloadManagerThread::ClearReceivedBytes(const std::string& uniqueId)
{
    boost::lock_guard<boost::mutex> lock(m_receivedMutex);
    for (auto it = m_receivedBytes.begin(); it != m_receivedBytes.end();) {
        if (it->first.first == uniqueId)
            it = m_receivedBytes.erase(it);
        else
            ++it;
    }
}

// ---- hand-over ----

void CDownloadManagerThread::PushDecryptFileInfo(const boost::shared_ptr<CDecryptFileInfo>& file)
{
    boost::shared_ptr<CDecryptThread> pool = m_decrypt;
    if (pool && file)
        pool->PushDecryptFileInfo(file);
}

void CDownloadManagerThread::PushRecreateFileSlice(const std::string& uniqueId)
{
    ClearReceivedBytes(uniqueId);
    boost::shared_ptr<CScheduleBaseThread> scheduler = GetScheduleThread();
    if (scheduler)
        scheduler->PushRecreateFileSlice(uniqueId);
}

// ---- download action requests ----

bool CDownloadManagerThread::SendStartDownloadFile(const engine::FileInfoPtr& file, CTransferError& error)
{
    return SendDownloadAction(ACTION_START, file, &error);
}

bool CDownloadManagerThread::SendCompleteDownloadFile(const engine::FileInfoPtr& file, CTransferError& error)
{
    return SendDownloadAction(ACTION_COMPLETE, file, &error);
}

bool CDownloadManagerThread::SendErrorDownloadFile(const engine::FileInfoPtr& file)
{
    return SendDownloadAction(ACTION_ERROR, file, nullptr);
}

bool CDownloadManagerThread::SendCancelDownloadFile(const engine::FileInfoPtr& file)
{
    return SendDownloadAction(ACTION_CANCEL, file, nullptr);
}

bool CDownloadManagerThread::SendDownloadAction(eDownloadAction action, const engine::FileInfoPtr& file,
                                                CTransferError* error)
{
    if (!m_settings->IsDownloadAction() || m_settings->GetDownloadType() == "direct")
        return true;
    if (!file)
        return false;
    static const wchar_t* const kActions[] = {L"&_Action=DownloadStart", L"&_Action=DownloadComplete",
                                              L"&_Action=DownloadError", L"&_Action=DownloadCancel"};
    static const wchar_t* const kNames[] = {L"Download Start Action", L"Download Complete Action",
                                            L"Download Error Action", L"Download Cancel Action"};
    static const wchar_t* const kLogHeads[] = {L"SendStartDownloadFile", L"SendCompleteDownloadFile",
                                               L"SendErrorDownloadFile", L"SendCancelDownloadFile"};
    static const wchar_t* const kFunctions[] = {L"sendStartDownloadFile", L"sendCompleteDownloadFile",
                                                L"sendErrorDownloadFile", L"sendCancelDownloadFile"};
    CTransferFileInfoPtr transferFile = boost::dynamic_pointer_cast<CTransferFileInfo>(file);
    const std::wstring name = kNames[action];
    const std::wstring filePath = transferFile ? transferFile->GetNewFileName() : file->GetFileName();
    // The action field (and the custom values where they apply) go onto every hop's target.
    auto actionUrl = [&](const std::wstring& base) {
        std::wstring url = base;
        std::wstring actionText = kActions[action];
        if (url.find(L'?') == std::wstring::npos) {
            url += L"?";
            if (action != ACTION_START)
                actionText = actionText.substr(1);
        }
        url += actionText;
        if (action != ACTION_START && transferFile)
            url += CCorvCURL::GetCustomValueQueryString(url, transferFile->GetCustomValue());
        return url;
    };
    CCorvCURL curl(m_settings->GetBrowserInfo(), m_settings->GetConnectTimeoutSecond(),
                   m_settings->GetSocketTimeoutSecond(file->GetFileSize()), m_settings->GetUseProxy(),
                   m_settings->GetProxyUserId(), m_settings->GetProxyPassword(), true);
    if (m_proxyUrlListCallback)
        curl.SetProxyUrlListCallback(m_proxyUrlListCallback);
    curl.SetConnectionShare(GetConnectionShare());
    std::wstring target;
    std::unique_ptr<CResponseData> holder;
    auto hop = [&](const std::wstring& base) {
        target = actionUrl(base);
        holder.reset(new CResponseData("UTF-8", false, nullptr, nullptr));
        curl.Clear();
        curl.SetTimeOut(m_settings->GetSocketTimeoutSecond(file->GetFileSize()));
        curl.SetLimitRecvSpeed(m_settings->GetCalculatedLimitRate());
        curl.SetCharset(m_settings->GetCharset());
        curl.SetURL(target, L"", L"");
        curl.SetUserAgent(m_settings->GetUserAgent());
        curl.SetCookie(m_settings->GetCookie(), m_settings->GetJSessionId());
        curl.SetTransferBufferSize(m_settings->GetTransferBufferSize());
        curl.SetNoProxyDomain(m_settings->GetNoProxyDomain());
        curl.SetResponseHeaderPtr(holder.get());
        curl.SetDownloadDataPtr(holder.get(), WriteResponseData);
        return curl.Perform(false, nullptr, nullptr);
    };
    auto follow = [&](int code) { return code == 0 && !holder->IsResponseOK(); };
    // DownloadStart ends with the job; the others run while it stops (or complete a file
    // whose bytes are all written) and are bounded by the hop limit alone.
    CRedirectLoop::StopFunction stop;
    if (action == ACTION_START)
        stop = [this]() { return IsTerminate() || IsTransferError(); };
    const int code = CRedirectLoop::Run(curl, file->GetURL(0), hop, follow, stop);
    if (!holder)
        target = actionUrl(file->GetURL(0));
    CResponseData empty("UTF-8", false, nullptr, nullptr);
    const CResponseData& answer = holder ? *holder : empty;
    const std::wstring requestLog = name + L"\r\n\r\n" + curl.GetRequestMessage() + L"\r\n";
    // The body widened once, for the log and the answer's items.
    const std::wstring body = code == 0 ? answer.GetResponseData() : std::wstring();
    auto httpLog = [&]() {
        if (m_log)
            m_log->Write(LOG_LEVEL_HTTP, requestLog + answer.GetResponseMessage() + body, LOG_LAYOUT_ALL);
    };
    auto fillBase = [&](const std::wstring& response) {
        if (!error)
            return;
        error->SetFilename(file->GetFileName()).SetUniqueId(file->GetUniqueId()).SetUrl(target);
        error->SetFilePath(filePath).SetResponse(response).SetErrorFunction(kFunctions[action]);
    };
    if (code != 0) {
        const std::wstring message = CCorvCURL::GetErrorMessage(code);
        WriteBasic(name + L"\t" + target + L"\t" + message + L"\tFailed\r\n");
        httpLog();
        if (error) {
            error->SetErrorType(CURL_ERROR).SetTitle(GetString(L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL"));
            error->SetStatusCode(code).SetErrorMessage(message);
            fillBase(message);
        }
        return false;
    }
    CCodeParser parser;
    parser.SetCode(body);
    std::wstring codeText = parser.GetCodeData(L"file_customerrorcode");
    if (codeText.empty())
        codeText = parser.GetCodeData(L"file_code");
    auto customError = [&](bool ok) {
        int value = 0;
        if (!parser.GetResultCode(value))
            value = -1;  // a code that is not a decimal number still fails the request
        const std::wstring msg = parser.GetCodeData(L"file_custommsg");
        const std::wstring detail = parser.GetCodeData(L"file_customdetail");
        const std::wstring confirm = parser.GetCodeData(L"file_confirm");
        const std::wstring cancel = parser.GetCodeData(L"file_cancel");
        std::wstring text = std::wstring(kLogHeads[action]) + L"\n\n file_code\t\t\t: " + std::to_wstring(value) +
                            L"\nfile_custommsg\t\t\t: " + msg + L"\nfile_customdetail\t\t: " + detail +
                            L"\nfile_confirm\t\t\t: " + confirm + L"\ncustom Error" + ((ok && error) ? L"\r\n" : L"\n");
        WriteBasic(text);
        if (error) {
            error->SetErrorType(CUSTOM_ERROR).SetTitle(msg).SetStatusCode(value).SetErrorMessage(detail);
            error->SetConfirm(Lower(confirm) != L"false").SetCancel(Lower(cancel) == L"true");
            std::wstring response = ok ? text.substr(0, text.size() - 2) : body;
            fillBase(response);
        }
    };
    if (!answer.IsResponseOK()) {
        WriteBasic(name + L"\t" + target + L"\tFailed\r\n");
        httpLog();
        fillBase(body);
        if (!codeText.empty())
            customError(false);
        return false;
    }
    WriteBasic(name + L"\t" + target + L"\tCompleted\r\n");
    httpLog();
    bool result = true;
    if (!codeText.empty()) {
        customError(true);
        result = false;
    }
    if (transferFile) {
        transferFile->SetCustomValue(parser.GetCodeData(L"file_customvalue"));
        if (action == ACTION_START) {
            const std::wstring sizeText = transferFile->GetCustomValue(L"fileSize");
            uint64_t newSize = 0;
            bool digits = !sizeText.empty() && sizeText.size() < 20;
            for (wchar_t c : sizeText) {
                if (c < L'0' || c > L'9') {
                    digits = false;
                    break;
                }
                newSize = newSize * 10 + static_cast<uint64_t>(c - L'0');
            }
            const uint64_t oldSize = file->GetFileSize();
            if (digits && newSize != oldSize) {
                file->SetFileSize(newSize);
                if (newSize > oldSize)
                    IncTotalBytes(newSize - oldSize);
                else
                    DecTotalBytes(oldSize - newSize);
            }
        }
    }
    return result;
}
