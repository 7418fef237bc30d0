#include "agent/jobs/JobClock.h"

#include <mutex>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace job_clock {
namespace {

std::mutex g_lock;
Clock g_clock;

}  // namespace

boost::posix_time::ptime Now()
{
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        clock = g_clock;
    }
    return clock ? clock() : boost::posix_time::microsec_clock::local_time();
}

void SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_clock = std::move(clock);
}

}  // namespace job_clock
