// The retry rounds of the jobs' error confirmations. Errors of one round share one count
// against the retry count; a new round begins once more whole seconds than the retry delay
// have passed since the last one began. A confirmed retry is sent when the next round can
// begin, so that every round of a failing server gets one request per session.
#pragma once

#include <cstdint>

#include <boost/chrono/duration.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace retry_round {

// Counts an error confirmed at now: when it begins a round after the one that began at
// start (none began yet while start is not a date), rounds goes up and start becomes now.
// Gives how long the retry waits: until an error would begin the next round, never longer
// than one round (so a clock set back does not hold the retry longer).
boost::chrono::microseconds Count(boost::posix_time::ptime& start, int32_t& rounds, const boost::posix_time::ptime& now,
                                  int retryDelay);

}  // namespace retry_round
