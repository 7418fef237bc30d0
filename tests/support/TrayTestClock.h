// The tray jobs' clock in tests: the real time plus an offset the test sets, or, once
// frozen, a fixed instant plus that offset, so that time moves only when the test moves it.
// Reads by threads other than the one that froze it are counted: a test waits on them to
// know that a job's status check has run at the time it set.
//
// Header only; programs that do not link the tray's jobs never include it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "tray/jobs/TrayJobClock.h"

namespace testutil {

class TrayTestClock {
public:
    // Real time, offset 0; installed as the jobs' clock.
    void Install()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_frozen = false;
            m_offset = 0;
            m_otherReads = 0;
        }
        SetTrayJobClock([this]() { return Now(); });
    }
    void Remove() { SetTrayJobClock(nullptr); }

    void SetOffsetSeconds(long long seconds)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_offset = seconds;
    }
    // From now on time stands still but for the offset; other threads' reads are counted.
    void Freeze()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_base = boost::posix_time::microsec_clock::local_time();
        m_frozen = true;
        m_freezer = std::this_thread::get_id();
        m_otherReads = 0;
    }
    int OtherReads() const { return m_otherReads.load(); }
    // Waits until other threads have read the clock `count` more times than `since`.
    bool WaitForOtherReads(int since, int count, int timeoutMs = 60000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_otherReads.load() < since + count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    boost::posix_time::ptime Now()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_frozen)
            return boost::posix_time::microsec_clock::local_time() + boost::posix_time::seconds(m_offset);
        if (std::this_thread::get_id() != m_freezer)
            ++m_otherReads;
        return m_base + boost::posix_time::seconds(m_offset);
    }

    mutable std::mutex m_lock;
    bool m_frozen = false;
    long long m_offset = 0;
    boost::posix_time::ptime m_base;
    std::thread::id m_freezer;
    std::atomic<int> m_otherReads{0};
};

}  // namespace testutil
