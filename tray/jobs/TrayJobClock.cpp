#include "tray/jobs/TrayJobClock.h"

#include <mutex>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

std::mutex g_clockLock;
TrayJobClockFunction g_clock;

}  // namespace

boost::posix_time::ptime GetTrayJobNow()
{
    TrayJobClockFunction clock;
    {
        std::lock_guard<std::mutex> guard(g_clockLock);
        clock = g_clock;
    }
    return clock ? clock() : boost::posix_time::microsec_clock::local_time();
}

void SetTrayJobClock(TrayJobClockFunction clock)
{
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_clock = std::move(clock);
}

long long TrayJobElapsedSeconds(const boost::posix_time::ptime& earlier, const boost::posix_time::ptime& later)
{
    if (earlier.is_special() || later.is_special())
        return 0;
    return (later - earlier).total_microseconds() / 1000000;
}
