// Manager of one download job: starts the sessions, the writer, the decrypt workers,
// the status thread and the slice scheduler, bounds the bytes waiting for the writer,
// sends the download action requests and reports one end state.
//
// The job builds it, registers callbacks, calls Run and join (CTransferManagerBaseThread).
// No virtual destructor: hold it through a shared pointer made from this class.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include "common/engine/CTransferManagerBaseThread.h"

class CDecryptFileInfo;
class CDecryptThread;
class CFileInfo;
class CFileWriteThread;

class CDownloadManagerThread : public CTransferManagerBaseThread {
public:
    static constexpr int LOW_SPEED_SESSION_COUNT = 1;
    static constexpr int64_t LOW_SPEED_SLICE_SIZE = 2097152;
    static constexpr int64_t PRESIGNED_MIN_SLICE_SIZE = 5242880;

    CDownloadManagerThread(const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& fileList,
                           const CSpeedCheckData& speedCheckData, const CStringTablePtr& stringTable);
    ~CDownloadManagerThread();

    // ---- virtual slots ----
    bool CreateScheduleThread() override;
    bool CreateTransferThread(int count) override;
    bool WaitTransferCompleted() override;
    void PushChildThreadsTerminate() override;
    void Entry(bool passMftStart, bool waitMftCompleted) override;

    bool CreateFileWriteThread();
    bool RunDecryptThread(int count);
    void WaitChildThreads();
    void CloseFileHandle();
    // Also the file writer, the decrypt pool and the received-bytes marks.
    void ReleaseRunResources() override;

    // Session count and slice size that Entry uses for these settings.
    static void ChooseSessionAndSliceSize(const CPropertyDataBase& settings, int& sessions, int64_t& sliceSize);

    // ---- write buffer ----
    void PushFileWriteCommand(const std::string& uniqueId, int64_t bytes);
    void PushWriteDecryptCommand(const std::string& uniqueId, int64_t bytes);
    // Has the writer finish a file whose slices are all done, unless it did already.
    void PushCompleteFileCommand(const std::string& uniqueId);
    void DecWriteBufferSize(uint64_t bytes);
    void WaitFullWriteBuffer();
    void AllNotifyWriteBuffer();
    void IncWriteBufferSize(uint64_t bytes);
    uint64_t GetWriteBufferSize() const;
    bool IsWaitWriteBuffer() const;
    void IsWaitWriteBuffer(bool flag);
    void SetFileWriteThread(const boost::shared_ptr<CFileWriteThread>& writer);
    boost::shared_ptr<CFileWriteThread> GetFileWriteThread() const;

#ifdef CORVANE_TEST_HOOKS
    // Test builds: CORVANE_TEST_KILL_AT="<point>:<n>" kills the process the nth time it passes
    // that point ("row": a file's first row stored, "partial": its partial file made,
    // "final": a finished file given its final name; with the file's rows stored first,
    // "slice": a slice written whole, "placed": a file given its final name).
    static void TestKillPoint(const char* point);
    // Whether CORVANE_TEST_KILL_AT names that point.
    static bool IsTestKillPoint(const char* point);
#endif

    // ---- fetch backlog ----
    // Chunks fetched and not yet written, together with the fetches under way, stay within
    // this many (a chunk of a small file is the whole file): a fetch waits for room first.
    static std::atomic<int> s_fetchBacklogBound;
    // Waits until the backlog has room (or the job stops), then counts one fetch under way.
    void BeginFetch();
    // Ends what BeginFetch counted.
    void EndFetch();
    // The writer is done with one counted chunk command.
    void WriteCommandDone();
    // Fetches waiting for room in the backlog; chunks queued for the writer and not done.
    int GetFetchWaitCount() const;
    int GetQueuedChunkCount() const;

    // ---- bytes received per slice (a refetch resumes after them) ----
    uint64_t GetReceivedBytes(const std::string& uniqueId, uint64_t sliceStart, uint64_t written) const;
    void AddReceivedBytes(const std::string& uniqueId, uint64_t sliceStart, uint64_t written, uint64_t bytes);
    void ClearReceivedBytes(const std::string& uniqueId);

    // ---- hand-over between the children ----
    void PushDecryptFileInfo(const boost::shared_ptr<CDecryptFileInfo>& file);
    void PushRecreateFileSlice(const std::string& uniqueId);

    // ---- download action requests ----
    bool SendStartDownloadFile(const engine::FileInfoPtr& file, CTransferError& error);
    bool SendCompleteDownloadFile(const engine::FileInfoPtr& file, CTransferError& error);
    bool SendErrorDownloadFile(const engine::FileInfoPtr& file);
    bool SendCancelDownloadFile(const engine::FileInfoPtr& file);

    CStringTablePtr GetStringTable() const { return m_stringTable; }

    // Makes every row write asked for so far reach the store before it returns (a job
    // that writes rows behind the engine sets it): a partial file is made only once its
    // row is stored.
    void SetFlushDBCallback(const engine::TransferEventCallback& f) { m_flushDBCallback = f; }
    void CallbackFlushDB();

    // Finished plain files stay under their partial names, and nothing reserves their
    // final names: the job gives each its name (set before Run).
    void SetKeepPartialName(bool keep) { m_keepPartialName = keep; }
    bool IsKeepPartialName() const { return m_keepPartialName; }

private:
    enum eDownloadAction { ACTION_START, ACTION_COMPLETE, ACTION_ERROR, ACTION_CANCEL };
    bool SendDownloadAction(eDownloadAction action, const engine::FileInfoPtr& file, CTransferError* error);
    void ReportRuntimeError(int code, const std::wstring& logLine, const std::wstring& message,
                            const std::wstring& function, bool confirm);
    void StopChildren();
    void PushWriteCommand(int type, const std::string& uniqueId, int64_t bytes);

    boost::mutex m_childMutex;
    boost::shared_ptr<CFileWriteThread> m_writer;
    boost::shared_ptr<CDecryptThread> m_decrypt;
    mutable boost::mutex m_waitMutex;
    boost::condition_variable_any m_writeBufferCondition;
    mutable boost::shared_mutex m_waitFlagMutex;
    bool m_waitFlag;
    mutable boost::shared_mutex m_sizeMutex;
    uint64_t m_writeBufferSize;
    std::atomic<bool> m_stopWriteWait;  // set when the children are told to stop
    // Under m_waitMutex: fetches under way, chunk commands queued and not done, fetches waiting.
    int m_fetching;
    int m_queuedChunks;
    int m_fetchWaiters;
    std::atomic<bool> m_keepPartialName;
    engine::TransferEventCallback m_flushDBCallback;
    mutable boost::mutex m_receivedMutex;
    std::map<std::pair<std::string, uint64_t>, uint64_t> m_receivedBytes;
};
typedef boost::shared_ptr<CDownloadManagerThread> CDownloadManagerThreadPtr;
