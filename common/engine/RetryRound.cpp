#include "common/engine/RetryRound.h"

#include <cstdint>

namespace retry_round {

bool Begins(const boost::posix_time::ptime& start, const boost::posix_time::ptime& now, int retryDelay)
{
    return start.is_special() || (now - start).total_seconds() > retryDelay;
}

boost::chrono::microseconds Wait(const boost::posix_time::ptime& start, const boost::posix_time::ptime& now,
                                 int retryDelay)
{
    // A round lasts until more whole seconds than the delay have passed.
    const int64_t round = (static_cast<int64_t>(retryDelay) + 1) * 1000000;
    if (start.is_special() || now.is_special() || round <= 0)
        return boost::chrono::microseconds(0);
    const int64_t left = round - (now - start).total_microseconds();
    return boost::chrono::microseconds(left < 0 ? 0 : (left > round ? round : left));
}

}  // namespace retry_round
