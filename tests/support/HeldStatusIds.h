// A hook on the status ids a page job's engine reports, for tests of the page jobs of the
// agent and the tray: the ids are held until Release, which hands them on in their order;
// ids reported after it are handed on at once. HeldStatusJob releases them once its run has
// ended in its error, so the page gets, after the error, the ids the engine reported before.
//
// Header only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/engine/CTransferManagerBaseThread.h"
#include "common/engine/EngineTypes.h"

namespace testutil {

class HeldStatusIds {
public:
    using Deliver = std::function<void(eTRANSFER_STATUS_ID)>;

    explicit HeldStatusIds(Deliver deliver) : m_deliver(std::move(deliver)) {}

    // The engine's status-id callback.
    void Report(eTRANSFER_STATUS_ID id)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_open) {
                m_held.push_back(id);
                return;
            }
        }
        m_deliver(id);
    }

    // Hands on the held ids on the calling thread; from now on nothing is held.
    void Release()
    {
        std::vector<eTRANSFER_STATUS_ID> held;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_open = true;
            held.swap(m_held);
        }
        for (eTRANSFER_STATUS_ID id : held)
            m_deliver(id);
        m_released = static_cast<int>(held.size());
    }

    // -1 until Release has handed on what it held, then the number of those ids.
    int Released() const { return m_released; }

private:
    const Deliver m_deliver;
    std::mutex m_lock;
    bool m_open = false;                      // guarded by m_lock
    std::vector<eTRANSFER_STATUS_ID> m_held;  // guarded by m_lock
    std::atomic<int> m_released{-1};
};

// A page job (Job: a page download of the agent or the tray; List: the file list its error
// end takes) whose engine's status ids are held until that error end has run. The job's
// engine type must be complete where this is used.
template <class Job, class List>
class HeldStatusJob : public Job {
public:
    using Job::Job;

    bool TransferStart() override
    {
        // Before the engine starts the sessions that report the ids.
        this->GetEngine()->SetTransferStatusIdCallback([this](eTRANSFER_STATUS_ID id) { statusIds.Report(id); });
        return Job::TransferStart();
    }
    void TransferError(List list) override
    {
        Job::TransferError(list);
        statusIds.Release();
    }

    HeldStatusIds statusIds{[this](eTRANSFER_STATUS_ID id) { this->SetTransferStatusId(id); }};
};

// The HeldStatusJob that a test's job factory made (on the manager's thread), held weakly,
// so that the test can wait for the release of its status ids.
template <class HeldJob>
class HeldJobWatch {
public:
    std::shared_ptr<HeldJob> Keep(const std::shared_ptr<HeldJob>& job)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_job = job;
        return job;
    }
    // The job's HeldStatusIds::Released(); -1 without a job.
    int Released() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const std::shared_ptr<HeldJob> job = m_job.lock();
        return job ? job->statusIds.Released() : -1;
    }

private:
    mutable std::mutex m_lock;
    std::weak_ptr<HeldJob> m_job;
};

}  // namespace testutil
