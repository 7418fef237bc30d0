// Date and time helpers of the next-run computations.
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace scheduletime {

// d at h:m:00; hours of 24 or more run into the following days.
inline boost::posix_time::ptime AtTime(const boost::gregorian::date& d, long hours, long minutes = 0)
{
    return boost::posix_time::ptime(d, boost::posix_time::time_duration(hours, minutes, 0));
}

inline int LastDayOfMonth(int year, int month)
{
    return boost::gregorian::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(year),
                                                                  static_cast<unsigned short>(month));
}

}  // namespace scheduletime
