// A job for the agent's job manager that transfers nothing: its thread runs until it is
// terminated or told to finish, then queues its erase item as a real job does (not
// after a pause). Every job made is kept in a registry, so tests can reach the jobs the
// manager built and check what the manager called.
//
// Header only: programs that do not link agent_core never see it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CAgentTransferJob.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "shared/requests/CTransferBaseInfo.h"

namespace testutil {

// RegisterFakeAgentJobs installs factories whose jobs go both to their caller and into
// FakeJobRegistry, where a test finds them with JobsFor. Run starts a thread in Body, which sleeps
// on m_condition until Finish or Terminate sets a flag under m_mutex, then settles the final state
// and pushes the erase item. The overrides mostly count calls or store their arguments for the
// test to read. A run has to be joined before the next Run, and flags from Finish or Terminate
// count only when set after Run, since Run clears them. Reset empties the registry between tests.
class FakeAgentJob;

// What the fake jobs did, shared by all of them.
struct FakeJobRegistry {
    // Guards jobs and retried only. The two switches below are atomic, so a job can read them
    // without this lock.
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeAgentJob>> jobs;            // every job built, in order
    std::vector<boost::shared_ptr<CTransferBaseInfo>> retried;  // records handed to retry
    std::atomic<bool> failRun{false};                           // Run gives false
    std::atomic<bool> retryToScheduler{false};                  // the retry event goes to the real scheduler

    // A static local of an inline member function is one object for the whole program, so the
    // factories, the jobs and the tests all meet in the same registry.
    static FakeJobRegistry& Get()
    {
        static FakeJobRegistry registry;
        return registry;
    }
    // If the registry holds the last reference to a job, clearing the list runs that job's
    // destructor here, with the registry lock held, and waits for its thread to end.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex);
        jobs.clear();
        retried.clear();
        failRun = false;
        retryToScheduler = false;
    }
    std::vector<std::shared_ptr<FakeAgentJob>> JobsFor(const std::string& transferId);
    std::size_t RetriedCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return retried.size();
    }
};

class FakeAgentJob : public CAgentTransferJob {
public:
    FakeAgentJob(eAgentJobClass jobClass, boost::shared_ptr<CTransferBaseInfo> record)
        : m_jobClass(jobClass), m_record(std::move(record))
    {
    }
    ~FakeAgentJob() override
    {
        // The thread may still be waiting in Body, so it has to be told to finish first or the
        // join would block forever. Finish also ends a run that ignores Terminate. The join comes
        // before the members that Body uses are destroyed.
        Finish();
        if (m_thread.joinable())
            m_thread.join();
    }

    // ---- Test controls ------------------------------------------------------------------
    // Ends the run as completed (or failed with error).
    void Finish(bool error = false)
    {
        // The flags change under the mutex that the waiting thread holds while it tests them, so
        // the wake-up cannot fall between its test and its sleep. A call with error false leaves
        // an earlier error standing.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (error)
            m_error = true;
        m_finish = true;
        m_condition.notify_all();
    }
    // The job's thread is inside its run.
    bool InRun()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_inRun;
    }
    // Gives false when the time runs out. The m_runs test keeps a job that was not run yet from
    // counting as ended. When it gives true, the erase item of that run, if there is one, has
    // already been pushed.
    bool WaitEnded(int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_condition.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [this] { return !m_inRun && m_runs > 0; });
    }
    void SetState(eWebpageTransferState state) { m_state = state; }
    void SetRetryRun(bool retry) { m_retryRun = retry; }
    void SetHandedOver(bool handedOver) { m_handedOver = handedOver; }
    // Keeps the running mark after the thread ends (as a job handed to the tray).
    void KeepRunningMark(bool keep) { m_keepRunning = keep; }
    // A run that ignores Terminate until Finish (a job stuck in a long call).
    void IgnoreTerminate(bool ignore) { m_ignoreTerminate = ignore; }
    // The run ends without an erase item (a job that handed its transfer to the tray).
    void EraseAtEnd(bool erase) { m_eraseAtEnd = erase; }

    eAgentJobClass GetJobClass() const { return m_jobClass; }
    boost::shared_ptr<CTransferBaseInfo> GetRecord() const { return m_record; }

    // Counts the runs that really started: a Run that gives false leaves it alone. It is raised
    // under m_mutex, together with m_inRun, so WaitEnded sees both change at once.
    std::atomic<int> m_runs{0};
    std::atomic<int> m_terminates{0};
    // The part of m_terminates that asked for a pause: Terminate(true) followed by
    // Terminate(false) leaves m_terminates at 2 and m_pauses at 1.
    std::atomic<int> m_pauses{0};
    std::atomic<int> m_joins{0};
    std::atomic<int> m_removeRows{0};
    std::atomic<int> m_cancelMft{0};
    std::atomic<int> m_trayWatchStops{0};
    std::atomic<int> m_completed{0};
    std::atomic<int> m_cancelled{0};
    std::atomic<int> m_folderBatches{0};
    std::atomic<bool> m_keepRows{false};
    std::atomic<bool> m_resume{false};
    // Guards the two strings below and m_restart, which are written and read as whole objects and
    // cannot be atomic counters like the rest.
    std::mutex m_textMutex;
    std::wstring m_lastMessage;
    std::wstring m_askResume;
    std::atomic<int> m_notified{0};
    boost::shared_ptr<CTransferBaseInfo> m_restart;

    // ---- CAgentTransferJob ------------------------------------------------------------
    bool Run() override
    {
        if (FakeJobRegistry::Get().failRun)
            return false;
        // Held until Run returns, so the new thread stops at its first lock in Body and cannot see
        // flags left from the run before.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_thread.joinable())
            return false;  // the manager joins an ended run before running the job again
        m_running = true;
        m_inRun = true;
        m_terminate = false;
        m_pause = false;
        m_finish = false;
        ++m_runs;
        // As a page job's start: a new run begins transferring, with a fresh erase handshake
        // (a stale one would let a poll join this run's thread).
        if (IsPage()) {
            // m_eraseMutex is taken inside m_mutex here. Code that needs both must keep this
            // order; the two handshake methods take m_eraseMutex alone.
            m_state = WEBPAGE_TRANSFER_TRANSFERRING;
            std::lock_guard<std::mutex> erase(m_eraseMutex);
            m_pageSawFinal = false;
            m_jobEnded = false;
        }
        m_thread = std::thread([this] { Body(); });
        return true;
    }
    void Terminate(bool pause) override
    {
        ++m_terminates;
        if (pause)
            ++m_pauses;
        std::lock_guard<std::mutex> guard(m_mutex);
        // The last call decides as long as Body has not read the flags: a Terminate(false) after a
        // Terminate(true) turns the pause into a cancel, and the erase item is pushed after all.
        m_pause = pause;
        m_terminate = true;
        if (pause)
            m_state = WEBPAGE_TRANSFER_PAUSE;
        m_condition.notify_all();
    }
    // Takes no lock, because Body needs m_mutex once more to end and would wait forever for a
    // joiner that held it. After the join the thread is no longer joinable, which is what Run
    // tests before it starts another.
    void join() override
    {
        ++m_joins;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool IsPause() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_pause;
    }
    // Turns false before the erase item is pushed, while InRun stays true until after it. With
    // KeepRunningMark it stays true even when the thread is gone.
    bool IsRunning() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_running;
    }
    void IsResume(bool resume) override { m_resume = resume; }
    bool IsTransferError() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_error;
    }
    bool IsRetryTransfer() override { return m_retryRun; }
    std::string GetTransferId() override { return m_record->GetTransferId(); }
    // The record is noted in the registry in either case; the switch only adds the real scheduler.
    // That push is done before the registry lock is taken, so the scheduler does not run under it.
    void PushRetryTransferEvent() override
    {
        FakeJobRegistry& registry = FakeJobRegistry::Get();
        if (registry.retryToScheduler) {
            if (std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance())
                retry->Push(m_record);
        }
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.retried.push_back(m_record);
    }
    void PushEraseTransferThreadEvent() override
    {
        // Without a manager instance the item is dropped, so a job can also run in a test that has
        // no manager.
        if (std::shared_ptr<CActivateTransferManagerThread> manager = CActivateTransferManagerThread::Instance())
            manager->PushEraseTransfer(m_record);
    }
    void RemoveTransferInfoDB() override { ++m_removeRows; }
    void TerminateCheckExistTrayThread() override { ++m_trayWatchStops; }
    bool IsUserPermission() override { return m_handedOver; }
    void TrayTransferCompleted(const std::wstring& message) override
    {
        ++m_completed;
        Remember(message);
        if (IsPage())
            m_state = WEBPAGE_TRANSFER_COMPLETE;
    }
    void TrayTransferCancel(const std::wstring& message) override
    {
        ++m_cancelled;
        Remember(message);
        if (IsPage())
            m_state = WEBPAGE_TRANSFER_CANCEL;
    }
    void TrayTransferError(const std::wstring& message) override
    {
        Remember(message);
        // A page job reports its failure through the transfer state and leaves m_error alone; for
        // the other classes the failure shows in IsTransferError.
        if (IsPage()) {
            m_state = WEBPAGE_TRANSFER_ERROR;
            return;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_error = true;
    }
    eWebpageTransferState GetTransferState() override { return m_state; }
    eWebpageTransferState GetWebpageTransferState(std::string& text) override
    {
        // Read once, so the number in the text and the value returned agree even if another thread
        // changes the state in between.
        const eWebpageTransferState state = m_state;
        text = "{\"state\":" + std::to_string(static_cast<int>(state)) + "}";
        return state;
    }
    void CreateTransferCancelMftInfo() override { ++m_cancelMft; }
    // One half of the erase handshake, with SetCheckEraseThreadEvent as the other. Each side sets
    // its own flag and learns whether both are now set, so the side that comes second gets true.
    // For example, a poll that saw the final state while the job still runs gets false, and the
    // job's later call with true gets true.
    bool SetEnableEraseTransferThread(bool saw) override
    {
        std::lock_guard<std::mutex> guard(m_eraseMutex);
        m_pageSawFinal = saw;
        return m_pageSawFinal && m_jobEnded;
    }
    bool SetCheckEraseThreadEvent(bool ended) override
    {
        // The same mutex as the other half: setting one flag and testing both is a single step, so
        // two sides arriving together cannot both be told false.
        std::lock_guard<std::mutex> guard(m_eraseMutex);
        m_jobEnded = ended;
        return m_pageSawFinal && m_jobEnded;
    }
    void SetAskResumeResult(const std::wstring& answer) override
    {
        std::lock_guard<std::mutex> guard(m_textMutex);
        m_askResume = answer;
    }
    bool ConditionNotify() override
    {
        ++m_notified;
        return true;
    }
    boost::shared_ptr<CTransferBaseInfo> GetRestartTransferInfo() override
    {
        std::lock_guard<std::mutex> guard(m_textMutex);
        return m_restart;
    }
    void SetRestartTransferInfo(const boost::shared_ptr<CTransferBaseInfo>& record) override
    {
        std::lock_guard<std::mutex> guard(m_textMutex);
        m_restart = record;
    }
    void PushDirectoryMonitoringTransferInfo(const boost::shared_ptr<CTransferBaseInfo>&) override
    {
        ++m_folderBatches;
    }
    // Stored the other way round: a call with false sets m_keepRows to true.
    void IsRemoveTransferInfoDB(bool remove) override { m_keepRows = !remove; }

private:
    bool IsPage() const { return m_jobClass == AGENT_JOB_WEBPAGE_UPLOAD || m_jobClass == AGENT_JOB_WEBPAGE_DOWNLOAD; }
    void Remember(const std::wstring& message)
    {
        std::lock_guard<std::mutex> guard(m_textMutex);
        m_lastMessage = message;
    }
    void Body()
    {
        bool pause = false;
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            // IgnoreTerminate masks only the terminate flag, so Finish gets through in any case.
            // The predicate also covers a flag that was set before the thread reached this wait.
            m_condition.wait(guard, [this] { return m_finish || (m_terminate && !m_ignoreTerminate); });
            // Finish wins over a pause: a run that was paused and then finished before the thread
            // woke ends as an ordinary one, with its erase item.
            pause = m_pause && !m_finish;
            // Cleared before the erase item goes out, so whoever handles the item finds the job no
            // longer running, unless the mark is to be kept.
            if (!m_keepRunning)
                m_running = false;
            // A pause keeps the state that Terminate set, and an error reported through
            // TrayTransferError is kept too. Otherwise Terminate(false) gives the cancel state,
            // and Finish alone the complete state.
            if (!pause && IsPage() && m_state != WEBPAGE_TRANSFER_ERROR)
                m_state = m_terminate ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_COMPLETE;
        }
        // Pushed without m_mutex, so calls such as IsRunning or IsPause from another thread do not
        // have to wait for the push.
        if (!pause && m_eraseAtEnd)
            PushEraseTransferThreadEvent();
        // Last step of the run: WaitEnded looks at m_inRun, so it returns only after the push
        // above.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_inRun = false;
        m_condition.notify_all();
    }

    const eAgentJobClass m_jobClass;
    const boost::shared_ptr<CTransferBaseInfo> m_record;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // The flags from here to m_error are guarded by m_mutex. The settings after them are atomic
    // because tests set them without that lock.
    bool m_running = false;
    bool m_inRun = false;
    bool m_terminate = false;
    bool m_pause = false;
    bool m_finish = false;
    bool m_error = false;
    std::atomic<bool> m_keepRunning{false};
    std::atomic<bool> m_ignoreTerminate{false};
    std::atomic<bool> m_eraseAtEnd{true};
    std::atomic<bool> m_retryRun{false};
    std::atomic<bool> m_handedOver{false};
    std::atomic<eWebpageTransferState> m_state{WEBPAGE_TRANSFER_TRANSFERRING};
    std::mutex m_eraseMutex;
    bool m_pageSawFinal = false;
    bool m_jobEnded = false;
};

// Defined down here because it calls a method of FakeAgentJob, which is only declared where the
// registry is. The result is in the order the jobs were built, so the last entry is the newest job
// of that transfer.
inline std::vector<std::shared_ptr<FakeAgentJob>> FakeJobRegistry::JobsFor(const std::string& transferId)
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::shared_ptr<FakeAgentJob>> found;
    for (const auto& job : jobs)
        if (job->GetTransferId() == transferId)
            found.push_back(job);
    return found;
}

// Registers a fake job factory for every job class.
inline void RegisterFakeAgentJobs()
{
    for (int jobClass = 0; jobClass < AGENT_JOB_CLASS_COUNT; ++jobClass) {
        // The lambda takes the loop variable by value, so each factory keeps its own class number
        // after the loop has ended.
        CActivateTransferManagerThread::RegisterJobFactory(
            static_cast<eAgentJobClass>(jobClass), [jobClass](const boost::shared_ptr<CTransferBaseInfo>& record) {
                auto job = std::make_shared<FakeAgentJob>(static_cast<eAgentJobClass>(jobClass), record);
                FakeJobRegistry& registry = FakeJobRegistry::Get();
                std::lock_guard<std::mutex> guard(registry.mutex);
                // The registry's reference keeps the job alive after the manager has dropped its
                // own, so a test can still read the counters until Reset.
                registry.jobs.push_back(job);
                return std::static_pointer_cast<CAgentTransferJob>(job);
            });
    }
}

}  // namespace testutil
