// The local clock the tray's jobs read for time-outs and retry rounds; tests replace it.
#pragma once

#include <functional>

#include <boost/date_time/posix_time/posix_time_types.hpp>

using TrayJobClockFunction = std::function<boost::posix_time::ptime()>;

// Local time now, microsecond resolution (the system clock unless replaced).
boost::posix_time::ptime GetTrayJobNow();

// Replaces the clock; an empty function restores the system clock.
void SetTrayJobClock(TrayJobClockFunction clock);

// Whole seconds from earlier to later (microseconds divided by 1,000,000, rounded down).
long long TrayJobElapsedSeconds(const boost::posix_time::ptime& earlier, const boost::posix_time::ptime& later);
