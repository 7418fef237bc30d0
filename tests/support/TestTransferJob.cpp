#include "tests/support/TestTransferJob.h"

#include <boost/thread/thread.hpp>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CTransferRequestFrame.h"

namespace testutil {

namespace {

// Cuts each file into the manager's number of items; one file is prepared by one worker
// at a time.
class CTestScheduler : public CScheduleBaseThread {
public:
    CTestScheduler(CTestManager* manager, const CPropertyDataBasePtr& settings,
                   const boost::shared_ptr<CFileInfoList>& files, CTransferQueue* queue)
        : CScheduleBaseThread(settings, files, queue), m_manager(manager)
    {
    }

    void InsertWorkingFileInfo(engine::FileInfoPtr file) override
    {
        if (!file)
            return;
        if (!m_fileList->GetFileInfo(file->GetUniqueId()))
            m_fileList->InsertFileInfo(file);
        PushBackWorkFileInfo(file->GetUniqueId());
    }
    void RemoveTransferCompletedFileInfo() override {}
    bool LoadResumeFile(engine::TransferFileInfoPtr, const std::wstring&) override { return false; }

    void CreateFileSlice(const CScheduleItem& item) override
    {
        const TestManagerOptions& options = m_manager->Options();
        std::string id;
        int index = 0;
        {
            boost::lock_guard<boost::mutex> lock(m_sliceCreationMutex);
            bool busy = false;
            for (int i = 0; i < GetWorkFileInfoCount(); ++i) {
                const std::string candidate = GetWorkFileInfoItem(i);
                const auto file = boost::dynamic_pointer_cast<CTransferFileInfo>(m_fileList->GetFileInfo(candidate));
                if (!file || file->IsTransferPass() || m_made[candidate] >= options.slicesPerFile)
                    continue;
                if (file->IsCreatingFileSlice()) {
                    busy = true;
                    continue;
                }
                file->SetCreatingFileSlice(true);
                id = candidate;
                index = m_made[candidate]++;
                break;
            }
            if (id.empty()) {
                if (busy) {
                    if (options.idleRequeue)
                        RequeueIdleRequest(item);
                    else
                        m_scheduleQueue.Push(item);
                }
                return;
            }
        }
        if (index == 0 && options.prepareDelayMs > 0)
            boost::this_thread::sleep_for(boost::chrono::milliseconds(options.prepareDelayMs));
        CTransferItemPtr work(new CTransferItem(TRANSFER_ITEM_SLICE));
        work->SetUniqueId(id);
        work->SetTransferStartOffset(static_cast<uint64_t>(index) * options.sliceBytes);
        work->SetTransferEndOffset(static_cast<uint64_t>(index + 1) * options.sliceBytes - 1);
        m_sessionQueue->Push(work);
        const auto file = boost::dynamic_pointer_cast<CTransferFileInfo>(m_fileList->GetFileInfo(id));
        if (file)
            file->SetCreatingFileSlice(false);
        // The file may be free for the next request now.
        PushCreateFileSlice(std::string());
    }

    void Entry() override
    {
        for (;;) {
            const CScheduleItem item = m_scheduleQueue.Pop();
            switch (item.GetScheduleType()) {
            case SCHEDULE_TYPE_TERMINATE:
                return;
            case SCHEDULE_TYPE_CREATE_FILE_SLICE:
                CreateFileSlice(item);
                break;
            case SCHEDULE_TYPE_ATTACH_FILE_COMPLETED: {
                const engine::FileInfoPtr file = m_fileList->GetFileInfo(item.GetUniqueId());
                m_manager->PushTransferCompletedId(item.GetUniqueId());
                m_manager->CallbackFileTransferCompleted(file);
                m_manager->PostTransferCompleted(true);
                break;
            }
            default:
                break;
            }
        }
    }

private:
    CTestManager* m_manager;
    std::map<std::string, int> m_made;  // guarded by m_sliceCreationMutex
};

// Sends one "testSlice" request per work item through the request frame.
class CTestSession : public CTransferBaseThread {
public:
    CTestSession(int index, CTestManager* manager, const CPropertyDataBasePtr& settings,
                 const boost::shared_ptr<CFileInfoList>& files, CTransferQueue* queue)
        : CTransferBaseThread(index, manager, settings, files, queue), m_test(manager)
    {
        StartSessionThread();
    }

    void Entry() override
    {
        for (;;) {
            const CTransferItemPtr item = m_queue->Pop();
            if (!item)
                continue;
            if (item->GetTransferItemType() == TRANSFER_ITEM_TERMINATE)
                return;
            if (item->GetTransferItemType() == TRANSFER_ITEM_SLICE)
                Send(item);
        }
    }

private:
    void Send(const CTransferItemPtr& item)
    {
        const auto file = boost::dynamic_pointer_cast<CTransferFileInfo>(m_fileList->GetFileInfo(item->GetUniqueId()));
        if (!file || file->IsTransferPass())
            return;
        CTransferRequestInfo info;
        info.action = L"testSlice";
        info.function = L"testSlice";
        info.errorKind = ATTACHFILE_ERROR;
        info.connectFailKey = L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL";
        info.logPrefix = L"testSlice\t";
        info.connectFailLogEnd = L"\ttestSlice Failed\r\n";
        info.httpLogHeading = L"sendTestSlice\r\n\r\n";
        info.dataRequest = true;
        info.localAddress = m_test->GetAddressList(m_index);
        CTransferRequestFrame frame(m_settings, m_log, nullptr, m_test->GetProxyUrlListCallback());
        CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        CTransferAnswer answer;
        const std::string id = item->GetUniqueId();
        const std::string start = std::to_string(item->GetTransferStartOffsset());
        m_test->IncTransferringThreadCount();
        m_test->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFER);
        const bool sent = frame.Send(
            *m_curl, info, file->GetURL(0),
            [&](CCorvCURL& curl) {
                curl.SetPostData(L"_transferId", m_settings->GetTransferId());
                curl.SetPostData(L"_unique_id", id);
                curl.SetPostData(L"_start_offset", start);
            },
            nullptr, error, answer);
        m_test->DecTransferringThreadCount();
        if (sent) {
            const uint64_t bytes = item->GetTransferEndOffset() - item->GetTransferStartOffsset() + 1;
            file->IncTransferBytes(bytes);
            m_test->IncTransferTotalBytes(bytes);
            const int sentOfFile = m_test->CountSent(id);
            m_test->CallbackFileSliceCompleted(file, engine::FileSlicePtr());
            // One session sees its file's last item: the file completes once.
            if (sentOfFile == m_test->Options().slicesPerFile)
                m_test->PushAttachFileCompleted(id);
            return;
        }
        error.SetFilePath(file->GetFilePath());
        const bool answerTrue = m_test->CallbackTransferErrorConfirm(file, error);
        if (error.IsCancel()) {
            if (!m_test->IsTerminate())
                m_test->Terminate(false);
            return;
        }
        if (answerTrue && file->IsTransferPass(error.IsSkip())) {
            m_test->PushMFTUploadCompletedFileInfo(file);
            m_test->IsTransferErrorAndSkipFile(true);
            m_test->PostTransferCompleted(true);
        } else if (answerTrue) {
            m_queue->PushFront(item);
        } else {
            m_test->SetTransferError(true, error);
        }
    }

    CTestManager* m_test;
};

}  // namespace

std::shared_ptr<CPropertyDataBase> MakeTestSettings(const std::string& serverInfoUrl, int sessions)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    if (!serverInfoUrl.empty())
        settings->SetServerInfoUrl(Utf8ToWide(serverInfoUrl));
    settings->SetUploadSessionCount(sessions);
    settings->SetTransferId("test-transfer");
    settings->SetTransferName("TestProduct");
    settings->SetConnectTimeoutSecond(5);
    settings->SetSocketTimeoutSecond(10);
    settings->SetUseProxy(false);
    return settings;
}

boost::shared_ptr<CFileInfoList> MakeTestFileList(int count, const std::string& url)
{
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<CUploadFileInfo> file(new CUploadFileInfo());
        file->SetUniqueId("file-" + std::to_string(i));
        file->SetURL(Utf8ToWide(url));
        file->SetFileName(L"file" + std::to_wstring(i) + L".bin");
        file->SetFilePath(L"/tmp/file" + std::to_wstring(i) + L".bin");
        files->InsertFileInfo(file);
    }
    return files;
}

CTestManager::CTestManager(const std::shared_ptr<CPropertyDataBase>& settings,
                           const boost::shared_ptr<CFileInfoList>& files, const TestManagerOptions& options)
    : CTransferManagerBaseThread(settings, files, CSpeedCheckData(), nullptr), m_options(options)
{
}

int CTestManager::SentItems(const std::string& uniqueId) const
{
    std::lock_guard<std::mutex> lock(m_sentMutex);
    auto it = m_sent.find(uniqueId);
    return it == m_sent.end() ? 0 : it->second;
}

int CTestManager::CountSent(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_sentMutex);
    return ++m_sent[uniqueId];
}

std::string CTestManager::EndState() const
{
    std::lock_guard<std::mutex> lock(m_endMutex);
    return m_endState;
}

bool CTestManager::CreateScheduleThread()
{
    boost::shared_lock<boost::shared_mutex> state(m_stateMutex);
    if (m_terminate)
        return false;
    boost::shared_ptr<CTestScheduler> scheduler(new CTestScheduler(this, m_settings, m_fileList, &m_transferQueue));
    const int count = m_fileList->FileInfoListCount();
    for (int i = 0; i < count; ++i)
        scheduler->InsertWorkingFileInfo(m_fileList->GetFileInfo(i));
    SetScheduleThread(scheduler);
    return true;
}

bool CTestManager::CreateTransferThread(int count)
{
    return CreateSessions(count, [this](int i) {
        return CTransferBaseThreadPtr(new CTestSession(i, this, m_settings, m_fileList, &m_transferQueue));
    });
}

bool CTestManager::WaitTransferCompleted()
{
    const int total = m_fileList->FileInfoListCount();
    for (;;) {
        if (IsTerminate() || IsTransferError())
            return false;
        if (GetTransferCompletedCount() >= total)
            return true;
        const CTransferCompletedItemPtr item = m_completedQueue.Pop();
        if (item && item->IsTransferCompleted())
            IncTransferCompletedCount();
    }
}

void CTestManager::EndTransfer(bool waitMftCompleted)
{
    std::string state;
    if (IsPause()) {
        PushMFTTransferStatus(TRANSFER_STATE_PAUSE);
        state = "pause";
        CallbackTransferPause();
    } else if (IsTerminate()) {
        PushMFTTransferStatus(TRANSFER_STATE_CANCEL);
        state = "cancel";
        CallbackTransferCancel();
    } else if (IsTransferError() || IsTransferErrorAndSkipFile()) {
        PushMFTTransferStatus(TRANSFER_STATE_ERROR);
        state = "error";
        CallbackTransferError();
    } else {
        PushMFTTransferStatus(TRANSFER_STATE_COMPLETE);
        state = "completed";
        CallbackTransferCompleted();
    }
    if (waitMftCompleted)
        CallbackWaitMftCompleted();
    std::lock_guard<std::mutex> lock(m_endMutex);
    m_endState = state;
}

void CTestManager::Entry(bool passMftStart, bool waitMftCompleted)
{
    boost::unique_lock<boost::mutex> start(m_startMutex);
    m_log->Write(LOG_LEVEL_BASIC, m_log->GetSendingLogSplit(), LOG_LAYOUT_NONE);
    WritePropertyDataLog();
    if (!CallbackTransferStart()) {
        start.unlock();
        CTransferError error;
        SetTransferError(true, error);
        EndTransfer(waitMftCompleted);
        return;
    }
    while (!IsTerminate() && m_fileList->FileInfoListCount() == 0) {
        start.unlock();
        WaitFirstFileInfo();
        start.lock();
    }
    if (IsTerminate()) {
        start.unlock();
        EndTransfer(waitMftCompleted);
        return;
    }
    m_sliceSize = static_cast<int64_t>(m_options.sliceBytes);
    const int sessions = m_settings->GetUploadSessionCount() > 0 ? m_settings->GetUploadSessionCount() : 1;
    if (m_settings->IsMultiAdapter())
        CheckValidAddressList(m_fileList->GetFileInfo(0)->GetURL(0));
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
    if (!SendGetServerInfo(error)) {
        m_log->Write(LOG_LEVEL_BASIC, std::wstring(L"Test Error - GetServerInfo Failed\r\n"), LOG_LAYOUT_TIME);
        error.SetConfirm(false);
        CallbackTransferErrorConfirm(error);
        SetTransferError(true, error);
        start.unlock();
        EndTransfer(waitMftCompleted);
        return;
    }
    PushMFTStartTransfer(true, passMftStart);
    struct Step {
        bool ok;
        int code;
        const wchar_t* message;
    };
    const bool created = CreateTransferThread(sessions);
    bool status = CreateTransferStatusThread();
    status = status && RunTransferStatusThread();
    bool schedule = CreateScheduleThread();
    schedule = schedule && RunScheduleThread();
    const Step steps[] = {{created, CREATE_TRANSFER_THREAD_ERROR_CODE, CREATE_TRANSFER_THREAD_ERROR_MESSAGE},
                          {status, RUN_TRANSFERSTATUS_THREAD_ERROR_CODE, RUN_TRANSFERSTATUS_THREAD_ERROR_MESSAGE},
                          {schedule, RUN_SCHEDULE_THREAD_ERROR_CODE, RUN_SCHEDULE_THREAD_ERROR_MESSAGE}};
    for (const Step& step : steps) {
        if (step.ok || IsTerminate())
            continue;
        CTransferError runtime(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());
        runtime.SetErrorType(RUNTIME_ERROR).SetStatusCode(step.code).SetErrorMessage(step.message).SetConfirm(false);
        SetTransferError(true, runtime);
        CallbackTransferErrorConfirm(runtime);
    }
    SetTransferStart(true);
    StartTransferStatus();
    start.unlock();

    const bool completed = WaitTransferCompleted();
    if (!completed) {
        PushChildThreadsTerminate();
        WaitChildThreads();
        EndTransfer(waitMftCompleted);
    } else {
        EndTransfer(waitMftCompleted);
        PushChildThreadsTerminate();
        WaitChildThreads();
    }
    ClearRunningTransferThreadCount();
    SetTransferStart(false);
}

// ---- TestTransferJob ----------------------------------------------------------------

TestTransferJob::TestTransferJob(CTransferManagerBaseThread* manager) : m_manager(manager)
{
    manager->SetTransferStartCallback([this] {
        Record("start");
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_startAnswer;
    });
    manager->SetTransferCompletedCallback([this] { Record("completed"); });
    manager->SetTransferCancelCallback([this] { Record("cancel"); });
    manager->SetTransferErrorCallback([this] { Record("error"); });
    manager->SetTransferPauseCallback([this] { Record("pause"); });
    manager->SetWaitMftCompletedCallback([this] { Record("waitMft"); });
    manager->SetFileTransferCompletedCallback([this](engine::FileInfoPtr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_filesCompleted;
        m_changed.notify_all();
    });
    manager->SetTransferStatusCallback([this](CTransferStatus*) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statusTimes.push_back(std::chrono::steady_clock::now());
        m_changed.notify_all();
    });
    manager->SetTransferErrorConfirmCallback([this](CTransferError& error) {
        ConfirmMode mode;
        int deferMs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            mode = m_mode;
            deferMs = m_deferMs;
        }
        if (mode == CONFIRM_SKIP)
            error.IsSkip(true);
        if (mode == CONFIRM_CANCEL)
            error.SetCancel(true);
        const bool retry = mode != CONFIRM_FAIL;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_confirmations.push_back(error);
            m_changed.notify_all();
        }
        if (mode == CONFIRM_NEVER)
            return false;
        if (deferMs <= 0) {
            m_manager->SetRetryTransfer(retry);
            return true;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answerThreads.emplace_back([this, retry, deferMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(deferMs));
            m_manager->SetRetryTransfer(retry);
        });
        return false;
    });
}

TestTransferJob::~TestTransferJob()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_answerThreads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void TestTransferJob::SetConfirm(ConfirmMode mode, int deferMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    m_deferMs = deferMs;
}

void TestTransferJob::Record(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
    m_changed.notify_all();
}

bool TestTransferJob::WaitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] {
        for (const std::string& e : m_events)
            if (e == "completed" || e == "cancel" || e == "pause" || e == "error")
                return true;
        return false;
    });
}

bool TestTransferJob::WaitForStatus(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return static_cast<int>(m_statusTimes.size()) >= n; });
}

bool TestTransferJob::WaitForConfirm(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return static_cast<int>(m_confirmations.size()) >= n; });
}

std::vector<std::string> TestTransferJob::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int TestTransferJob::Count(const std::string& event) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const std::string& e : m_events)
        n += e == event;
    return n;
}

std::vector<std::chrono::steady_clock::time_point> TestTransferJob::StatusTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statusTimes;
}

std::vector<CTransferError> TestTransferJob::Confirmations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_confirmations;
}

int TestTransferJob::FilesCompleted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesCompleted;
}

}  // namespace testutil
