// Manager of one upload job: picks the session count and slice size, starts the
// file-record creation thread, performs the handshake, starts the sessions, the status
// thread and the slice scheduler, waits for the end and reports one end state.
//
// The job builds it, registers callbacks, calls Run and join (CTransferManagerBaseThread).
// No virtual destructor: hold it through a shared pointer made from this class.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "common/engine/CTransferManagerBaseThread.h"

class CAdditionFileInfo;
class CAdditionFileInfoQueue;
class CCreateUploadFileInfoThread;

class CUploadManagerThread : public CTransferManagerBaseThread {
public:
    // Session count and slice size outside high-speed mode, and the presigned minimum.
    static constexpr int LOW_SPEED_SESSION_COUNT = 1;
    static constexpr int64_t LOW_SPEED_SLICE_SIZE = 2097152;
    static constexpr int64_t PRESIGNED_MIN_SLICE_SIZE = 5242880;
    // How often a waiting PopAdditionFileInfo looks at the addition queue again.
    static constexpr int ADDITION_POLL_MS = 20;

    CUploadManagerThread(const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& fileList,
                         const boost::shared_ptr<CAdditionFileInfoQueue>& additionQueue,
                         const CSpeedCheckData& speedCheckData, const CStringTablePtr& stringTable);
    CUploadManagerThread(const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& fileList,
                         const CSpeedCheckData& speedCheckData, const CStringTablePtr& stringTable);
    ~CUploadManagerThread();

    // ---- virtual slots ----
    bool CreateScheduleThread() override;
    bool CreateTransferThread(int count) override;
    bool WaitTransferCompleted() override;
    void Entry(bool passMftStart, bool waitMftCompleted) override;

    // Terminates the addition queue, stops and joins the creation thread, then the base's.
    void WaitChildThreads();
    bool CreateUploadFileInfoThread();

    // Session count and slice size that Entry uses for these settings.
    static void ChooseSessionAndSliceSize(const CPropertyDataBase& settings, int& sessions, int64_t& sliceSize);

    // ---- shared state for the other upload threads ----
    int GetAdditionFileInfoQueueCount() const;
    // Waits for the next added path; empty once the queue is terminated (at once without
    // a queue). The creation thread's creating flag goes up in the same step as the pop.
    boost::shared_ptr<CAdditionFileInfo> PopAdditionFileInfo();
    bool IsRunningCreateFileInfoThread() const;
    int GetSendingAttachFileCompleted() const;
    void IncSendingAttachFileCompleted();
    void DecSendingAttachFileCompleted();
    // Lowers the creation thread's creating flag (in step with the completion test).
    void SetCreatingUploadFileInfo(bool creating);
    CStringTablePtr GetStringTable() const { return m_stringTable; }

private:
    void ReportRuntimeError(CTransferError& error, int code, const std::wstring& logLine, const std::wstring& message,
                            const std::wstring& function);
    // Queue empty and the creation thread not creating, seen as one step.
    bool IsAdditionDrained() const;

    boost::shared_ptr<CAdditionFileInfoQueue> m_additionQueue;
    boost::shared_ptr<CCreateUploadFileInfoThread> m_createThread;
    mutable boost::mutex m_attachCompletedMutex;
    int m_sendingAttachFileCompleted;
    mutable boost::mutex m_additionMutex;  // pop + creating flag against the completion test
};

typedef boost::shared_ptr<CUploadManagerThread> CUploadManagerThreadPtr;
