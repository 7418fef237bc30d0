// The clock every schedule computation reads; tests replace it.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>

using ScheduleClockFunction = std::function<boost::posix_time::ptime()>;

// Local wall-clock time now, with microseconds (the system clock unless replaced).
boost::posix_time::ptime GetScheduleNow();

// Replaces the clock; an empty function restores the system clock.
void SetScheduleClock(ScheduleClockFunction clock);
