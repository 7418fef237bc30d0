// Next run of the interval rules (every I minutes, first at a start hour).
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>

namespace scheduletime {

// intervalMinutes of 0 or less gives not_a_date_time (never due).
boost::posix_time::ptime NextIntervalRun(int64_t intervalMinutes, int startHour,
                                         const boost::posix_time::ptime& lastRun);

}  // namespace scheduletime
