#include "shared/schedule/ScheduleInterval.h"

#include "shared/schedule/ScheduleClock.h"
#include "shared/schedule/ScheduleTime.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace boost::posix_time;

namespace scheduletime {

ptime NextIntervalRun(int64_t intervalMinutes, int startHour, const ptime& lastRun)
{
    if (intervalMinutes <= 0)
        return ptime(not_a_date_time);
    try {
        const ptime now = GetScheduleNow();
        if (!lastRun.is_special()) {
            int64_t elapsed = (now - lastRun).total_microseconds() / 1000000 / 60;
            // A last run in the future (clock set back, end of summer time) counts as just now,
            // so the next run is at most one interval away.
            if (elapsed < 0)
                elapsed = 0;
            if (elapsed >= intervalMinutes)
                return now;
            return now + minutes(intervalMinutes - elapsed);
        }
        if (startHour < 0)
            return now;
        const ptime today = AtTime(now.date(), startHour);
        return now.time_of_day().hours() <= startHour ? today : today + hours(24);
    } catch (const std::exception&) {
        return ptime(not_a_date_time);
    }
}

}  // namespace scheduletime
