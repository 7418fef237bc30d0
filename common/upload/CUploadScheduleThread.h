// Slice scheduler of an upload job: one worker per session. Each file is announced with
// getFileInfo, its resume information applied, cut into slices (compressed or encrypted
// into piece files when asked) and queued slice by slice for the sessions; once every
// slice is acknowledged the file is closed with attachFileCompleted.
//
// No virtual destructor: hold it through a shared pointer made from this class.
#pragma once

#include <atomic>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "common/engine/CScheduleBaseThread.h"
#include "common/engine/CTransferItem.h"

class CTransferError;
class CTransferManagerBaseThread;
class CUploadManagerThread;
class CUploadFileInfo;

class CUploadScheduleThread : public CScheduleBaseThread {
public:
    typedef boost::shared_ptr<CUploadFileInfo> UploadFileInfoPtr;

    CUploadScheduleThread(CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings,
                          const engine::FileInfoListPtr& fileList, CTransferQueue* sessionQueue);
    ~CUploadScheduleThread();

    // Slots 0..4.
    void InsertWorkingFileInfo(engine::FileInfoPtr file) override;
    void RemoveTransferCompletedFileInfo() override;
    bool LoadResumeFile(engine::TransferFileInfoPtr file, const std::wstring& resumeInfo) override;
    void CreateFileSlice(const CScheduleItem& item) override;
    void Entry() override;

    // Slots 5..9: one slice and its work item.
    virtual CTransferItemPtr MakeTransferItem(UploadFileInfoPtr file, engine::FileSlicePtr& slice, bool& last);
    virtual bool MakeFileSlice(UploadFileInfoPtr file, engine::FileSlicePtr& slice, bool& last);
    virtual CUploadTransferItemPtr MakeUploadTransferItem(UploadFileInfoPtr file, engine::FileSlicePtr slice);
    virtual CEncryptTransferItemPtr MakeEncryptTransferItem(UploadFileInfoPtr file, engine::FileSlicePtr slice);
    virtual CCompressTransferItemPtr MakeCompressTransferItem(UploadFileInfoPtr file, engine::FileSlicePtr slice);

    // The per-file requests; true on code 0, wait set only for code 7.
    bool SendGetFileInfo(UploadFileInfoPtr file, std::wstring& resumeInfo, CTransferError& error, bool& wait);
    bool SendAttachFileCompleted(UploadFileInfoPtr file, CTransferError& error, bool& wait);

    // Pause before a request that the server answered with "wait" (code 7) is repeated; short,
    // as a relay answers "wait" only after waiting for the other side itself.
    static std::atomic<int> s_waitRetryMs;
    // attachFileCompleted gives up when less than 1 byte per second moves for this long.
    static std::atomic<int> s_completedLowSpeedSeconds;
#ifdef CORVANE_TEST_HOOKS
    // Test builds: called by the selection of a file with each candidate that is neither
    // done nor passed, before it tries to take it (under the selection's lock).
    static std::atomic<void (*)(const CTransferFileInfo&)> s_beforeTakeHook;
#endif

private:
    void HandleAttachFileCompleted(const CScheduleItem& item);
    void HandleRecreateFileSlice(const CScheduleItem& item);
    void HandleTransferSkip(const CScheduleItem& item);
    // Passes a record with the pass mark over without sending it; the job ends as Error.
    void PassFile(const engine::TransferFileInfoPtr& file, const std::wstring& logText);
    // A file whose source cannot be read: the job ends as Error, the file counts as done.
    void FailFileAccess(const engine::TransferFileInfoPtr& file, const std::wstring& function);
    // The confirmation that follows a failed request of a file (retry, skip, cancel, fail);
    // waitRetryDue false: a retry goes on at once instead of after the job's retry wait.
    bool ConfirmFileError(const engine::TransferFileInfoPtr& file, CTransferError& error, bool waitRetryDue = true);
    // True the first time in this run that the server refuses the file for a restart.
    bool FirstRestart(const std::string& uniqueId);
    // Sleeps up to ms, ending early when the job stops.
    void WaitBeforeRetry(int ms);
    // Resets a file that the server refused for a restart: out of the work-file list and
    // marked as being worked on, so no worker takes it until HandleRecreateFileSlice.
    void HoldForRestart(const engine::TransferFileInfoPtr& file);
    // Removes every entry of the id; the caller holds the slice-creation mutex.
    void EraseWorkFileInfoId(const std::string& uniqueId);
    void TakeBackSliceBytes(const engine::TransferFileInfoPtr& file, const engine::FileSlicePtr& slice);
    void TopUpCreateFileSlice(int target);
    void WriteBasic(const std::wstring& text);
    bool IsStopping() const;
    engine::TransferFileInfoPtr FindFile(const std::string& uniqueId) const;

    CTransferManagerBaseThread* m_manager;
    CUploadManagerThread* m_uploadManager;
    // Files the server refused for a restart in this run.
    boost::mutex m_restartedMutex;
    std::set<std::string> m_restarted;

#ifdef CORVANE_TEST_HOOKS
    // Test builds: with CORVANE_TEST_SELECT_BEFORE_RESTART set to a file path, the
    // confirmation of a restart waits until other workers' file selections, asked for one
    // after another from then on, have found nothing left to take; then the steady clock's
    // microseconds are written to that file.
    void TestSelectBeforeRestart();
    boost::mutex m_testSelectMutex;
    boost::condition_variable m_testSelectEnded;
    uint64_t m_testSelectStarts = 0;
    // The latest start (by number) of a selection that ended, and of one that found no file
    // to take nor any held by another worker.
    uint64_t m_testSelectEndedLast = 0;
    uint64_t m_testIdleEndedLast = 0;
#endif
};

typedef boost::shared_ptr<CUploadScheduleThread> CUploadScheduleThreadPtr;
