#include "shared/schedule/ScheduleClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <mutex>

namespace {

std::mutex& ClockMutex()
{
    static std::mutex mutex;
    return mutex;
}

ScheduleClockFunction& Clock()
{
    static ScheduleClockFunction clock;
    return clock;
}

}  // namespace

boost::posix_time::ptime GetScheduleNow()
{
    ScheduleClockFunction clock;
    {
        std::lock_guard<std::mutex> lock(ClockMutex());
        clock = Clock();
    }
    if (clock)
        return clock();
    return boost::posix_time::microsec_clock::local_time();
}

void SetScheduleClock(ScheduleClockFunction clock)
{
    std::lock_guard<std::mutex> lock(ClockMutex());
    Clock() = std::move(clock);
}
