#include "agent/jobs/JobClock.h"

#include <atomic>
#include <mutex>

#include "common/core/LocalClock.h"

namespace job_clock {
namespace {

std::mutex g_lock;
Clock g_clock;
// Set while a test clock is in place: the local clock is read without the lock.
std::atomic<bool> g_replaced{false};

}  // namespace

boost::posix_time::ptime Now()
{
    if (!g_replaced.load(std::memory_order_acquire))
        return local_clock::Now();
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        clock = g_clock;
    }
    return clock ? clock() : local_clock::Now();
}

void SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_clock = std::move(clock);
    g_replaced.store(static_cast<bool>(g_clock), std::memory_order_release);
}

}  // namespace job_clock
