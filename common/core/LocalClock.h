// Local time with microseconds, as microsec_clock::local_time() gives it, for frequent
// callers: the zone's UTC offset is looked up once per second of UTC time (one
// localtime_r a second, not one a call), so callers do not queue on the C library's
// time-zone lock.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace local_clock {

boost::posix_time::ptime Now();

}  // namespace local_clock
