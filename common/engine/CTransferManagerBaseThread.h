// Base of the per-job manager thread (upload and download managers): the job's shared
// state, its child threads, the completion and session queues, the error confirmation,
// the server handshake and the job's callbacks.
//
// The job creates the manager, registers callbacks, calls Run and, when Run answered
// true, join; it stops the job with Terminate. The destructor neither stops nor joins
// (a manager thread that still runs is detached): release the manager only after join.
// No virtual destructor: hold managers through shared pointers made from the concrete
// class.
//
// Lock order: start lock -> state lock -> pause mutex -> child-thread mutex ->
// session-list mutex; child-thread mutex -> error lock.
//
// Terminate also ends every confirmation that waits for the job's answer (answer false),
// so a job that stops without answering cannot hang its engine threads, and every retry
// that waits out the job's retry wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "common/core/CAdapter.h"
#include "common/core/CTransferError.h"
#include "common/engine/CSpeedCheckData.h"
#include "common/engine/CTransferBaseThread.h"
#include "common/engine/CTransferCompletedQueue.h"
#include "common/engine/CTransferQueue.h"
#include "common/engine/CTransferStatusThread.h"
#include "common/engine/EngineTypes.h"

class CConnectionShare;
class CScheduleBaseThread;
class CCreateMFTTransferInfo;

class CTransferManagerBaseThread {
public:
    CTransferManagerBaseThread(const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& fileList,
                               const CSpeedCheckData& speedCheckData, const CStringTablePtr& stringTable);
    virtual ~CTransferManagerBaseThread();
    CTransferManagerBaseThread(const CTransferManagerBaseThread&) = delete;
    CTransferManagerBaseThread& operator=(const CTransferManagerBaseThread&) = delete;

    // ---- virtual slots ----
    virtual bool CreateScheduleThread() = 0;
    virtual bool CreateTransferThread(int count) = 0;
    virtual bool WaitTransferCompleted() = 0;
    // Scheduler PushTerminate, one terminate item per session, Terminate on each session.
    virtual void PushChildThreadsTerminate();
    virtual void Entry(bool passMftStart, bool waitMftCompleted) = 0;

    // ---- life cycle (job thread) ----
    // Starts the manager thread on Entry (64 KiB stack); false when it cannot start.
    bool Run(bool passMftStart, bool waitMftCompleted);
    // Returns at once without a running thread.
    void join();
    void Terminate(bool pause);
    bool IsTerminate() const;
    bool IsPause() const;
    bool IsTransferError() const;
    // IsTerminate or IsTransferError without waiting for the state locks: for checks on
    // every received chunk, where a stop that is still being carried out counts as not yet.
    bool IsStopRequested() const { return m_terminate.load() || m_transferError.load(); }
    void SetTransferStart(bool start) { m_transferStart = start; }
    bool IsTransferStart() const { return m_transferStart; }

    // ---- child threads (Entry) ----
    void SetScheduleThread(const boost::shared_ptr<CScheduleBaseThread>& scheduler);
    bool CreateTransferStatusThread();
    bool RunTransferStatusThread();
    bool RunScheduleThread();
    void WaitChildThreads();
    int GetRunningTransferThreadCount() const;
    // Entry's end: no sessions left for a terminate to address.
    void ClearRunningTransferThreadCount();
    // The end of the run, on the manager thread right after Entry: what only the run used
    // goes now, not with the manager (a job may keep its ended engine long). The sessions
    // with their HTTP clients (connections, socket pairs, buffers), the scheduler, the
    // status thread and what the queues still hold; a child thread that still runs stays.
    // The counters, the status and the file list stay for the job's reads. An override
    // releases its own children, then calls this.
    virtual void ReleaseRunResources();
    CTransferStatus* GetTransferStatus() { return m_status.get(); }
    CTransferQueue* GetTransferQueue() { return &m_transferQueue; }
    CPropertyDataBasePtr GetPropertyDataBase() const { return m_settings; }
    engine::FileInfoListPtr GetFileInfoList() const { return m_fileList; }
    CCorvLogPtr GetLog() const { return m_log; }
    CTransferCompletedQueue& GetTransferCompletedQueue() { return m_completedQueue; }

    // ---- counters and progress ----
    void IncTransferringThreadCount();
    void DecTransferringThreadCount();
    int GetTransferringThreadCount() const;
    void IncTransferCompletedCount();
    void DecTransferCompletedCount();
    int GetTransferCompletedCount() const;
    void IncTotalBytes(uint64_t bytes);
    void DecTotalBytes(uint64_t bytes);
    uint64_t GetTotalBytes() const;
    void IncTransferTotalBytes(uint64_t bytes);
    void DecTransferTotalBytes(uint64_t bytes);
    uint64_t GetTransferTotalBytes() const;
    void IncExcludeTransferBytes(uint64_t bytes);
    void DecExcludeTransferBytes(uint64_t bytes);
    // Excluded bytes kept per file: taking a file's bytes back removes at most what that
    // file added, so bytes sent in this run never leave the excluded count.
    void IncExcludeTransferBytes(const std::string& uniqueId, uint64_t bytes);
    void DecExcludeTransferBytes(const std::string& uniqueId, uint64_t bytes);
    int GetTotalFileCount() const;
    int GetTransferCompletedFileCount() const;
    void PushTransferCompletedId(const std::string& uniqueId);
    void PushTransferringId(const std::string& uniqueId);
    void StartTransferStatus();
    uint64_t GetTransferSpeed() const;
    uint64_t GetTransferSpeed(uint64_t transferredBytes, bool modify, uint64_t target);

    // ---- file and slice hand-over ----
    void InsertFileInfo(const engine::FileInfoPtr& file);
    void InsertFileSlice(const std::string& uniqueId, const engine::FileSlicePtr& slice);
    bool HasFileInfo(const std::string& uniqueId) const;
    bool PushAttachFileCompleted(const std::string& uniqueId);
    bool PushCreateFileSlice();
    void PostTransferCompleted(bool completed);
    // Blocks until NofityFirstFileInfo (a notification given earlier is kept).
    void WaitFirstFileInfo();
    void NofityFirstFileInfo();

    // ---- local addresses ----
    void CheckValidAddressList(const std::wstring& url);
    std::wstring GetAddressList(int index) const;
    std::set<std::wstring> GetAddressList() const;

    // ---- other ----
    std::wstring GetString(const std::wstring& key) const;
    void WritePropertyDataLog();
    // The getServerInfo handshake; true when not needed or answered with code 0.
    bool SendGetServerInfo(CTransferError& error);

    // ---- errors, confirmation and skip ----
    void SetTransferError(bool flag, const CTransferError& error);
    CTransferError GetTransferError() const;
    bool CallbackTransferErrorConfirm(CTransferError& error);
    // waitRetryDue false: a retry answered true returns at once instead of after the job's
    // retry wait (the round is counted as always).
    bool CallbackTransferErrorConfirm(const engine::TransferFileInfoPtr& file, CTransferError& error,
                                      bool waitRetryDue = true);
    // The job's answer; the retry wait stays as the last answer with a wait set it.
    void SetRetryTransfer(bool retry);
    // The answer, and when the retries let through from now on are sent again: a per-file
    // confirmation that answers true to resend returns only once wait has passed, or once
    // the job stops or fails.
    void SetRetryTransfer(bool retry, boost::chrono::microseconds wait);
    bool IsRetryTransfer() const;
    void IsTransferErrorAndSkipFile(bool skip);
    bool IsTransferErrorAndSkipFile() const;
    bool CallbackTransferSkip(const engine::FileInfoPtr& file);
    bool CallbackDuplicateFile(const engine::FileInfoPtr& file, bool& first, bool& second);
    void RetryTransferFileSlice(const std::string& uniqueId, uint64_t startOffset);

    // ---- MFT hooks ----
    void PushMFTStartTransfer(bool upload, bool pass);
    void PushMFTTransferStatus(eTRANSFER_STATE state);
    void PushMFTStartFileInfo(const engine::FileInfoPtr& file, bool flag);
    void PushMFTUploadCompletedFileInfo(const engine::FileInfoPtr& file);
    void PushMFTDownloadCompletedFileInfo(const engine::FileInfoPtr& file);
    void PushMFTServerInfo(const engine::TransferFileInfoPtr& file, const std::wstring& host,
                           const std::wstring& serverId, const std::wstring& groupId, const std::wstring& latitude,
                           const std::wstring& longitude, bool flag);

    // ---- callback setters (before Run) ----
    void SetTransferStartCallback(const engine::TransferStartCallback& f) { m_transferStartCallback = f; }
    void SetTransferCompletedCallback(const engine::TransferEventCallback& f) { m_transferCompletedCallback = f; }
    void SetFileTransferCompletedCallback(const engine::FileTransferCompletedCallback& f)
    {
        m_fileTransferCompletedCallback = f;
    }
    void SetFileSliceCompletedCallback(const engine::FileSliceCompletedCallback& f)
    {
        m_fileSliceCompletedCallback = f;
    }
    void SetTransferStatusCallback(const engine::TransferStatusCallback& f) { m_transferStatusCallback = f; }
    void SetTransferCancelCallback(const engine::TransferEventCallback& f) { m_transferCancelCallback = f; }
    void SetTransferErrorCallback(const engine::TransferEventCallback& f) { m_transferErrorCallback = f; }
    void SetTransferPauseCallback(const engine::TransferEventCallback& f) { m_transferPauseCallback = f; }
    void SetTransferErrorConfirmCallback(const engine::TransferErrorConfirmCallback& f)
    {
        m_transferErrorConfirmCallback = f;
    }
    void SetTransferSkipCallback(const engine::FileInfoCallback& f) { m_transferSkipCallback = f; }
    void SetInsertFileInfoDBCallback(const engine::FileInfoCallback& f) { m_insertFileInfoDBCallback = f; }
    void SetInsertFileSlicesDBCallback(const engine::FileInfoCallback& f) { m_insertFileSlicesDBCallback = f; }
    void SetLoadFileInfoDBCallback(const engine::FileInfoCallback& f) { m_loadFileInfoDBCallback = f; }
    void SetLoadNewFileNameCallback(const engine::FileInfoCallback& f) { m_loadNewFileNameCallback = f; }
    void SetInsertFileSliceDBCallback(const engine::FileSliceDBCallback& f) { m_insertFileSliceDBCallback = f; }
    void SetTransferStatusIdCallback(const engine::TransferStatusIdCallback& f) { m_transferStatusIdCallback = f; }
    void SetDuplicateFileCallback(const engine::DuplicateFileCallback& f) { m_duplicateFileCallback = f; }
    // Also hands a copy to the MFT report builder.
    void SetPushMftInfoCallback(const engine::PushMftInfoCallback& f);
    void SetWaitMftCompletedCallback(const engine::TransferEventCallback& f) { m_waitMftCompletedCallback = f; }
    void SetFileInfoListCallback(const engine::TransferEventCallback& f) { m_fileInfoListCallback = f; }
    void SetProxyUrlListCallback(const engine::ProxyUrlListCallback& f) { m_proxyUrlListCallback = f; }
    engine::ProxyUrlListCallback GetProxyUrlListCallback() const { return m_proxyUrlListCallback; }

    // ---- connections of the run's short-lived requests ----
    // The connection and TLS-session cache that the run's short-lived requests share
    // (getFileInfo, attachFileCompleted, reports): made at the first ask of a run; empty
    // when it cannot be made. Thread-safe.
    std::shared_ptr<CConnectionShare> GetConnectionShare();
    // Lets go of the run's cache (called when the run ends): its connections close once
    // the last client holding it is gone. The next ask makes a new one.
    void EndConnectionShare();

    // ---- callback wrappers (no manager lock held while a callback runs) ----
    bool CallbackTransferStart();
    void CallbackTransferCompleted();
    void CallbackFileTransferCompleted(engine::FileInfoPtr file);
    void CallbackFileSliceCompleted(engine::FileInfoPtr file, engine::FileSlicePtr slice);
    void CallTransferStatus();
    void CallbackTransferCancel();
    void CallbackTransferError();
    void CallbackTransferPause();
    bool CallbackInsertFileInfoDB(engine::FileInfoPtr file);
    bool CallbackInsertFileSlicesDB(engine::FileInfoPtr file);
    bool CallbackLoadFileInfoDB(engine::FileInfoPtr file);
    bool CallbackLoadNewFileName(engine::FileInfoPtr file);
    bool CallbackInsertFileSliceDB(engine::FileInfoPtr file, engine::FileSlicePtr slice);
    void CallbackTransferStatusId(eTRANSFER_STATUS_ID id);
    bool CallbackPushMftInfo(engine::MFTTransferInfoPtr info);
    void CallbackWaitMftCompleted();
    void CallbackFileInfoList();

protected:
    // Adds up to count sessions made by make(index) (under the state and session-list
    // locks; none after Terminate); true when at least one session exists.
    bool CreateSessions(int count, const std::function<CTransferBaseThreadPtr(int)>& make);
    // Takes the chosen slice size, maps local addresses for the first file's server, splits
    // the rate limit over the sessions and logs the plan.
    void ApplySessionPlan(int sessions, int64_t sliceSize);
    // One line to the basic log (with the local-time prefix unless time is false).
    void WriteBasic(const std::wstring& text, bool time = true);
    // Reports the end state of the job (pause, cancel, error or completed) to the MFT
    // builder, the log ("<kind> Pause", ...) and the job's callbacks.
    void ReportEndState(const std::wstring& kind, bool waitMftCompleted);

    // Notes the answer count (before anything else of a confirmation).
    unsigned NoteAnswerCount();
    // Waits until an answer after noted arrives or the job is terminated; false when
    // terminated without an answer.
    bool WaitRetryAnswer(unsigned noted);
    // Stores the answer (and the retry wait when given) and wakes the confirmations.
    void Answer(bool retry, const boost::chrono::microseconds* wait);
    // Waits until the retry wait has passed or the job stops or fails (for a stop, until
    // its queues are closed). Per-file confirmations wait here: their threads hold none of
    // the locks Terminate takes.
    void WaitRetryDue();
    bool IsDBDisabled() const;
    // A copy of the scheduler pointer, taken under a leaf lock (no child-thread mutex).
    boost::shared_ptr<CScheduleBaseThread> GetScheduleThread() const;

    boost::shared_ptr<boost::thread> m_managerThread;
    CPropertyDataBasePtr m_settings;
    engine::FileInfoListPtr m_fileList;
    boost::mutex m_firstFileMutex;
    boost::condition_variable m_firstFileCondition;
    bool m_firstFileNotified;
    CSpeedCheckData m_speedCheckData;
    int m_transferThreadCount;  // session count; read live by the scheduler
    int64_t m_sliceSize;
    mutable boost::shared_mutex m_completedCountMutex;
    int m_transferCompletedCount;
    int m_transferringThreadCount;
    mutable boost::shared_mutex m_transferringCountMutex;
    boost::mutex m_startMutex;
    mutable boost::shared_mutex m_stateMutex;
    std::atomic<bool> m_terminate;  // written under m_stateMutex
    mutable boost::mutex m_pauseMutex;
    bool m_pause;
    mutable boost::shared_mutex m_errorMutex;
    std::atomic<bool> m_transferError;  // written under m_errorMutex
    CTransferError m_firstError;
    boost::mutex m_confirmWaitMutex;
    boost::condition_variable m_confirmCondition;
    mutable boost::mutex m_retryMutex;
    bool m_retry;
    unsigned m_answerCount;                              // guarded by m_confirmWaitMutex
    bool m_confirmAbort;                                 // guarded by m_confirmWaitMutex: Terminate ended the waits
    boost::chrono::steady_clock::time_point m_retryDue;  // guarded by m_confirmWaitMutex
    bool m_transferStart;
    mutable boost::mutex m_skipMutex;
    bool m_transferErrorAndSkip;
    std::unique_ptr<CTransferStatus> m_status;
    mutable boost::mutex m_excludedMutex;  // leaf lock
    std::map<std::string, uint64_t> m_excludedByFile;
    CTransferCompletedQueue m_completedQueue;
    CTransferQueue m_transferQueue;
    boost::mutex m_childThreadMutex;
    mutable boost::mutex m_sessionListMutex;
    boost::shared_ptr<CScheduleBaseThread> m_scheduler;
    mutable boost::mutex m_schedulerPtrMutex;  // leaf lock: copies of m_scheduler
    std::vector<CTransferBaseThreadPtr> m_transferThreads;
    CTransferStatusThreadPtr m_statusThread;
    CStringTablePtr m_stringTable;
    std::shared_ptr<CCreateMFTTransferInfo> m_mftBuilder;
    CCorvLogPtr m_log;
    CAdapter m_adapter;

    engine::TransferStartCallback m_transferStartCallback;
    engine::TransferEventCallback m_transferCompletedCallback;
    engine::FileTransferCompletedCallback m_fileTransferCompletedCallback;
    engine::FileSliceCompletedCallback m_fileSliceCompletedCallback;
    engine::TransferStatusCallback m_transferStatusCallback;
    engine::TransferEventCallback m_transferCancelCallback;
    engine::TransferEventCallback m_transferErrorCallback;
    engine::TransferEventCallback m_transferPauseCallback;
    engine::TransferErrorConfirmCallback m_transferErrorConfirmCallback;
    engine::FileInfoCallback m_transferSkipCallback;
    engine::FileInfoCallback m_insertFileInfoDBCallback;
    engine::FileInfoCallback m_insertFileSlicesDBCallback;
    engine::FileInfoCallback m_loadFileInfoDBCallback;
    engine::FileInfoCallback m_loadNewFileNameCallback;
    engine::FileSliceDBCallback m_insertFileSliceDBCallback;
    engine::TransferStatusIdCallback m_transferStatusIdCallback;
    engine::DuplicateFileCallback m_duplicateFileCallback;
    engine::PushMftInfoCallback m_pushMftInfoCallback;
    engine::TransferEventCallback m_waitMftCompletedCallback;
    engine::TransferEventCallback m_fileInfoListCallback;
    engine::ProxyUrlListCallback m_proxyUrlListCallback;

private:
    boost::mutex m_connectionShareMutex;  // leaf lock
    std::shared_ptr<CConnectionShare> m_connectionShare;
};
