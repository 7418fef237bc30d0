// One wait with a time limit: a request thread waits until another thread wakes it or
// the time-out passes. A wake-up that comes before the wait began is kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CTimedWait {
public:
    explicit CTimedWait(uint32_t timeoutMs) : m_timeoutMs(timeoutMs) {}

    // Returns when woken or after the time-out.
    void Wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_condition.wait_for(guard, std::chrono::milliseconds(m_timeoutMs), [this]() { return m_signalled; });
    }
    void NotifyAll()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signalled = true;
        m_condition.notify_all();
    }

private:
    const uint32_t m_timeoutMs;
    std::mutex m_lock;
    std::condition_variable m_condition;
    bool m_signalled = false;
};
