// The local clock of the agent's jobs (dated folders, retry rounds, the page poll
// time-out), settable by tests.
#pragma once

#include <functional>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace job_clock {

typedef std::function<boost::posix_time::ptime()> Clock;

// Local time with microseconds.
boost::posix_time::ptime Now();
// An empty function restores the local clock.
void SetClock(Clock clock);

}  // namespace job_clock
