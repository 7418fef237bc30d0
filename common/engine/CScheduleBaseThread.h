// Base of the slice schedulers: a pool of worker threads taking requests from the
// schedule queue, the list of files being worked on, and the slice-size rule.
//
// The subclass supplies Entry (the worker loop) and the request handlers. A worker whose
// create-slice request finds no file to work on should queue it again with
// RequeueIdleRequest, so that idle workers do not spin while others are busy.
// The destructor detaches workers that still run: the owner stops (PushTerminate) and
// joins them before releasing the scheduler. No virtual destructor: hold the scheduler
// through a shared pointer made from the concrete class.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "common/engine/CScheduleQueue.h"
#include "common/engine/EngineTypes.h"

class CTransferQueue;

class CScheduleBaseThread {
public:
    CScheduleBaseThread(const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& fileList,
                        CTransferQueue* sessionQueue);
    virtual ~CScheduleBaseThread();
    CScheduleBaseThread(const CScheduleBaseThread&) = delete;
    CScheduleBaseThread& operator=(const CScheduleBaseThread&) = delete;

    // Slot 0..4.
    virtual void InsertWorkingFileInfo(engine::FileInfoPtr file) = 0;
    virtual void RemoveTransferCompletedFileInfo() = 0;
    virtual bool LoadResumeFile(engine::TransferFileInfoPtr file, const std::wstring& resumeInfo) = 0;
    virtual void CreateFileSlice(const CScheduleItem& item) = 0;
    virtual void Entry() = 0;

    // Starts workers while fewer than *sessionCount run (read again before each start).
    // Throws boost::thread_resource_error when one cannot start; earlier ones keep running.
    void Run(int64_t sliceSize, int* sessionCount);
    int ThreadCount() const;
    // Joins every worker in order; throws boost::thread_resource_error (resource deadlock)
    // when called from a worker.
    void join();

    // One terminate request per started worker.
    void PushTerminate();
    void ClearScheduleQueue();
    int GetCreateFileSliceCount() const;
    void PushCreateFileSlice(const std::string& uniqueId);
    void PushAttachFileCompleted(const std::string& uniqueId);
    void PushRecreateFileSlice(const std::string& uniqueId);
    void PushTransferSkip(const std::string& uniqueId);
    // Queues a request that found no work again (see CScheduleQueue::PushIdle).
    void RequeueIdleRequest(const CScheduleItem& item);

    // Work-file list (unique ids being worked on, in working order).
    bool HasWorkFileInfo(const std::string& uniqueId) const;
    int GetWorkFileInfoCount() const;
    // Empty text when the index is out of range.
    std::string GetWorkFileInfoItem(int index) const;
    void PushFrontWorkFileInfo(const std::string& uniqueId);
    // Nothing when the index is out of range.
    void EraseWorkFileInfo(int index);

    // Fixes the file's slice size unless it already has one above 0.
    void SetSliceSize(const engine::TransferFileInfoPtr& file);

    int64_t GetSliceSize() const { return m_sliceSize; }
    // The live session count (0 before Run).
    int GetSessionCount() const { return m_sessionCount ? *m_sessionCount : 0; }
    CScheduleQueue& GetScheduleQueue() { return m_scheduleQueue; }

protected:
    // Appends an id under the work-file mutex (for InsertWorkingFileInfo).
    void PushBackWorkFileInfo(const std::string& uniqueId);

    boost::mutex m_sliceCreationMutex;
    mutable boost::mutex m_workersMutex;
    std::vector<boost::shared_ptr<boost::thread>> m_workers;
    CPropertyDataBasePtr m_settings;
    engine::FileInfoListPtr m_fileList;
    int* m_sessionCount;
    int64_t m_sliceSize;
    CScheduleQueue m_scheduleQueue;
    CTransferQueue* m_sessionQueue;
    CCorvLogPtr m_log;
    mutable boost::mutex m_workFileMutex;
    std::deque<std::string> m_workFileList;
};
