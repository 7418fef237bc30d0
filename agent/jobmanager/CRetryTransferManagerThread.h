// Starts failed transfers again: keeps their records in a list, sleeps until the
// earliest due time (or until woken) and hands the due record back to the job manager
// as a start item of its kind. Times come from the schedule clock (GetScheduleNow).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "agent/jobmanager/CRetryTransferInfoList.h"
#include "common/core/CCorvLog.h"

class CTransferBaseInfo;

class CRetryTransferManagerThread {
public:
    // Creates the scheduler (and starts its thread) on first use; empty when it cannot be
    // created (the next call tries again).
    static std::shared_ptr<CRetryTransferManagerThread> Instance();
    // The scheduler when it exists; never creates one.
    static std::shared_ptr<CRetryTransferManagerThread> Existing();
    // Joins the thread and releases the instance.
    static void FreeInstance();

    ~CRetryTransferManagerThread();
    CRetryTransferManagerThread(const CRetryTransferManagerThread&) = delete;
    CRetryTransferManagerThread& operator=(const CRetryTransferManagerThread&) = delete;

    // Adds the record (a kind the list does not keep is dropped) and wakes the thread.
    void Push(const boost::shared_ptr<CTransferBaseInfo>& record);
    // Offers every stored transfer not marked stop-retry.
    void LoadTransferInfoDB();
    // Retries one stored transfer at once (count -1, stop-retry cleared, written back);
    // false when it is not stored, cannot be written back or is of a kind never retried.
    bool RetryTransfer(std::string transferId);
    // Forgets the key's record (deleting its stored rows) and wakes the thread; a record
    // selected but not yet handed over is not handed over.
    void Remove(std::wstring key);
    // Deletes the record's file, slice and request rows from the transfer store.
    static void RemoveTransferInfoDB(const boost::shared_ptr<CTransferBaseInfo>& record);
    // Wakes the thread so that it reads the login id again.
    void Notify();
    // Sets the stop flag and wakes the thread.
    void Terminate();
    // Terminate, then wait for the thread; from the thread itself it throws
    // boost::thread_resource_error instead.
    void join();

    CRetryTransferInfoList& GetList() { return m_list; }
    // Hand-overs and passes of the thread's loop made so far.
    uint64_t GetHandOverCount() const { return m_handOverCount.load(); }
    uint64_t GetPassCount() const { return m_passCount.load(); }

private:
    CRetryTransferManagerThread();

    void Entry();
    void Wake();

    static std::mutex s_instanceMutex;
    static std::shared_ptr<CRetryTransferManagerThread> m_retryTransferManagerThread;

    boost::thread m_thread;
    std::atomic<bool> m_terminate{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Raised under m_mutex by every wake-up; the thread sleeps only while it is unchanged.
    uint64_t m_wakeCount = 0;
    CCorvLog m_log;
    CRetryTransferInfoList m_list;
    std::atomic<uint64_t> m_handOverCount{0};
    std::atomic<uint64_t> m_passCount{0};
};
