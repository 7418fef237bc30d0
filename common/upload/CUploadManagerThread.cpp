#include "common/upload/CUploadManagerThread.h"

#include <boost/thread/thread.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CTransferError.h"
#include "common/core/CorvErrorKinds.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/engine/CScheduleBaseThread.h"
#include "common/upload/CCreateUploadFileInfoThread.h"
#include "common/upload/CUploadScheduleThread.h"
#include "common/upload/CUploadTransferThread.h"

CUploadManagerThread::CUploadManagerThread(const CPropertyDataBasePtr& settings,
                                           const engine::FileInfoListPtr& fileList,
                                           const boost::shared_ptr<CAdditionFileInfoQueue>& additionQueue,
                                           const CSpeedCheckData& speedCheckData, const CStringTablePtr& stringTable)
    : CTransferManagerBaseThread(settings, fileList, speedCheckData, stringTable),
      m_additionQueue(additionQueue),
      m_sendingAttachFileCompleted(0)
{
}

CUploadManagerThread::CUploadManagerThread(const CPropertyDataBasePtr& settings,
                                           const engine::FileInfoListPtr& fileList,
                                           const CSpeedCheckData& speedCheckData, const CStringTablePtr& stringTable)
    : CTransferManagerBaseThread(settings, fileList, speedCheckData, stringTable), m_sendingAttachFileCompleted(0)
{
}

CUploadManagerThread::~CUploadManagerThread()
{
    m_createThread.reset();
    m_additionQueue.reset();
}

// ---- shared state ----

int CUploadManagerThread::GetAdditionFileInfoQueueCount() const
{
    return m_additionQueue ? m_additionQueue->Count() : 0;
}

boost::shared_ptr<CAdditionFileInfo> CUploadManagerThread::PopAdditionFileInfo()
{
    if (!m_additionQueue)
        return boost::shared_ptr<CAdditionFileInfo>();
    for (;;) {
        {
            boost::lock_guard<boost::mutex> lock(m_additionMutex);
            if (m_additionQueue->IsTerminate())
                return boost::shared_ptr<CAdditionFileInfo>();
            // Only one consumer takes from the queue, so a counted item is there to pop.
            if (m_additionQueue->Count() > 0) {
                boost::shared_ptr<CAdditionFileInfo> item = m_additionQueue->Pop();
                if (m_createThread)
                    m_createThread->IsCreatingUploadFileInfo(true);
                return item;
            }
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(ADDITION_POLL_MS));
    }
}

void CUploadManagerThread::SetCreatingUploadFileInfo(bool creating)
{
    boost::lock_guard<boost::mutex> lock(m_additionMutex);
    if (m_createThread)
        m_createThread->IsCreatingUploadFileInfo(creating);
}

bool CUploadManagerThread::IsAdditionDrained() const
{
    boost::lock_guard<boost::mutex> lock(m_additionMutex);
    if (m_additionQueue && m_additionQueue->Count() > 0)
        return false;
    return !(m_createThread && m_createThread->IsCreatingUploadFileInfo());
}

bool CUploadManagerThread::IsRunningCreateFileInfoThread() const
{
    if (GetAdditionFileInfoQueueCount() > 0)
        return true;
    boost::lock_guard<boost::mutex> lock(m_additionMutex);
    return m_createThread && m_createThread->IsCreatingUploadFileInfo();
}

int CUploadManagerThread::GetSendingAttachFileCompleted() const
{
    boost::lock_guard<boost::mutex> lock(m_attachCompletedMutex);
    return m_sendingAttachFileCompleted;
}

void CUploadManagerThread::IncSendingAttachFileCompleted()
{
    boost::lock_guard<boost::mutex> lock(m_attachCompletedMutex);
    ++m_sendingAttachFileCompleted;
}

void CUploadManagerThread::DecSendingAttachFileCompleted()
{
    boost::lock_guard<boost::mutex> lock(m_attachCompletedMutex);
    --m_sendingAttachFileCompleted;
}

// ---- child threads ----

void CUploadManagerThread::WaitChildThreads()
{
    if (m_additionQueue)
        m_additionQueue->Terminate();
    boost::shared_ptr<CCreateUploadFileInfoThread> creator;
    {
        boost::lock_guard<boost::mutex> lock(m_additionMutex);
        creator = m_createThread;
    }
    if (creator) {
        creator->Terminate();
        creator->join();
    }
    CTransferManagerBaseThread::WaitChildThreads();
}

bool CUploadManagerThread::CreateUploadFileInfoThread()
{
    boost::lock_guard<boost::mutex> lock(m_additionMutex);
    if (m_createThread)
        return false;
    try {
        // Assigned under the lock, so the thread's first pop already finds it.
        m_createThread.reset(new CCreateUploadFileInfoThread(this, m_settings));
    } catch (const boost::thread_resource_error&) {
        m_createThread.reset();
        return false;
    }
    return true;
}

bool CUploadManagerThread::CreateTransferThread(int count)
{
    return CreateSessions(count, [this](int i) {
        return CTransferBaseThreadPtr(new CUploadTransferThread(i, this, m_settings, m_fileList, &m_transferQueue));
    });
}

bool CUploadManagerThread::CreateScheduleThread()
{
    boost::shared_lock<boost::shared_mutex> state(m_stateMutex);
    boost::lock_guard<boost::mutex> child(m_childThreadMutex);
    if (m_terminate || m_scheduler)
        return false;
    boost::shared_ptr<CUploadScheduleThread> scheduler(
        new CUploadScheduleThread(this, m_settings, m_fileList, &m_transferQueue));
    m_scheduler = scheduler;
    return true;
}

bool CUploadManagerThread::WaitTransferCompleted()
{
    for (;;) {
        if (m_fileList->IsFinishAdditionFile() && GetTransferCompletedCount() == m_fileList->GetFileInfoOrderSize() &&
            IsAdditionDrained())
            return true;
        boost::shared_ptr<CTransferCompletedItem> item = m_completedQueue.Pop();
        if (IsTerminate() || IsTransferError())
            return false;
        if (item && item->IsTransferCompleted())
            IncTransferCompletedCount();
    }
}

void CUploadManagerThread::ChooseSessionAndSliceSize(const CPropertyDataBase& settings, int& sessions,
                                                     int64_t& sliceSize)
{
    sessions = settings.GetUploadSessionCount();
    sliceSize = settings.GetUploadSliceSize();
    if (!settings.IsHighSpeed()) {
        sessions = LOW_SPEED_SESSION_COUNT;
        sliceSize = LOW_SPEED_SLICE_SIZE;
    }
    if (settings.IsPreSignedUrl() && sliceSize < PRESIGNED_MIN_SLICE_SIZE)
        sliceSize = PRESIGNED_MIN_SLICE_SIZE;
    // The per-session rate limit divides by the count, and a job needs one session.
    if (sessions < 1)
        sessions = 1;
    if (sliceSize < 1)
        sliceSize = LOW_SPEED_SLICE_SIZE;
}

void CUploadManagerThread::ReportRuntimeError(CTransferError& error, int code, const std::wstring& logLine,
                                              const std::wstring& message, const std::wstring& function)
{
    WriteBasic(logLine);
    error.SetErrorType(RUNTIME_ERROR).SetStatusCode(code).SetErrorMessage(message).SetConfirm(false);
    error.SetResponse(message).SetErrorFunction(function);
    SetTransferError(true, error);
    CallbackTransferErrorConfirm(error);
}

void CUploadManagerThread::Entry(bool passMftStart, bool waitMftCompleted)
{
    boost::unique_lock<boost::mutex> start(m_startMutex);
    if (m_log)
        m_log->Write(LOG_LEVEL_BASIC, m_log->GetSendingLogSplit(), LOG_LAYOUT_NONE);
    WriteBasic(L"Upload Start\r\n");
    WritePropertyDataLog();
    CTransferError error(m_settings->GetRetryTransferCount(), m_settings->GetRetryTransferDelay());

    if (!CallbackTransferStart()) {
        WriteBasic(L"Upload Error\r\n");
        CallbackTransferError();
        WriteBasic(L"Upload End\r\n");
        return;
    }
    if (IsTerminate()) {
        WriteBasic(L"Upload Cancel\r\n");
        CallbackTransferCancel();
        WriteBasic(L"Upload End\r\n");
        return;
    }
    if (!CreateUploadFileInfoThread()) {
        ReportRuntimeError(error, 9, L"Upload Error - CreateUploadFileInfoThread Failed\r\n",
                           L"Failed to create upload fileinfo thread.", L"CreateUploadFileInfoThread");
        CallbackTransferError();
        WriteBasic(L"Upload End\r\n");
        return;
    }
    auto listEmpty = [this]() { return m_fileList->FileInfoListCount() < 1 && m_fileList->GetFileInfoOrderSize() < 1; };
    // Records may still come while additions are open, queued or being walked.
    auto moreMayCome = [this]() { return !m_fileList->IsFinishAdditionFile() || !IsAdditionDrained(); };
    while (listEmpty() && moreMayCome() && !IsTerminate()) {
        start.unlock();
        WaitFirstFileInfo();
        start.lock();
    }
    bool completed = false;
    if (IsTransferError() || IsTerminate() || (m_fileList->IsFinishAdditionFile() && listEmpty())) {
        start.unlock();
        PushChildThreadsTerminate();
        WaitChildThreads();
    } else {
        int sessions = 1;
        int64_t sliceSize = LOW_SPEED_SLICE_SIZE;
        ChooseSessionAndSliceSize(*m_settings, sessions, sliceSize);
        ApplySessionPlan(sessions, sliceSize);
        if (!SendGetServerInfo(error)) {
            WriteBasic(L"Upload Error - GetServerInfo Failed\r\n");
            error.SetConfirm(false);
            CallbackTransferErrorConfirm(error);
            CallbackTransferError();
            WriteBasic(L"Upload End\r\n");
            start.unlock();
            WaitChildThreads();
            return;
        }
        PushMFTStartTransfer(true, passMftStart);
        if (!CreateTransferThread(sessions))
            ReportRuntimeError(error, 1, L"CreateTransferThread  Failed\r\n", L"Failed to create file transfer thread.",
                               L"CreateTransferThread");
        CreateTransferStatusThread();
        if (!RunTransferStatusThread())
            ReportRuntimeError(error, 2, L"RunTransferStatusThread Failed\r\n",
                               L"Failed to create status check thread.", L"RunTransferStatusThread");
        CreateScheduleThread();
        bool scheduled = false;
        try {
            scheduled = RunScheduleThread();
        } catch (const boost::thread_resource_error&) {
            scheduled = false;
        }
        if (!scheduled)
            ReportRuntimeError(error, 3, L"RunScheduleThread Failed\r\n", L"Failed to create schedule thread.",
                               L"RunScheduleThread");
        SetTransferStart(true);
        StartTransferStatus();
        if (GetAdditionFileInfoQueueCount() == 0 && !(m_createThread && m_createThread->IsCreatedUploadFileInfo()) &&
            m_fileList->IsFinishAdditionFile())
            CallbackFileInfoList();
        start.unlock();
        if (WaitTransferCompleted()) {
            WriteBasic(L"Upload Transfer Completed\r\n");
            completed = true;
        } else {
            PushChildThreadsTerminate();
            WaitChildThreads();
        }
    }

    ReportEndState(L"Upload", waitMftCompleted);
    if (completed) {
        PushChildThreadsTerminate();
        WaitChildThreads();
    }
    ClearRunningTransferThreadCount();
    SetTransferStart(false);
    WriteBasic(L"Upload End\r\n");
}
