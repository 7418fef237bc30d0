#include "common/engine/RetryRound.h"

namespace retry_round {

boost::chrono::microseconds Count(boost::posix_time::ptime& start, int32_t& rounds, const boost::posix_time::ptime& now,
                                  int retryDelay)
{
    if (start.is_special() || (now - start).total_seconds() > retryDelay) {
        ++rounds;
        start = now;
    }
    // A round lasts until more whole seconds than the delay have passed.
    const int64_t round = (static_cast<int64_t>(retryDelay) + 1) * 1000000;
    if (now.is_special() || round <= 0)
        return boost::chrono::microseconds(0);
    const int64_t left = round - (now - start).total_microseconds();
    return boost::chrono::microseconds(left < 0 ? 0 : (left > round ? round : left));
}

}  // namespace retry_round
