// The cached-offset local clock against the C library's local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/LocalClock.h"

namespace pt = boost::posix_time;

namespace {

// Seconds between two times, as a double.
double Apart(const pt::ptime& a, const pt::ptime& b) { return (a - b).total_microseconds() / 1e6; }

}  // namespace

TEST(LocalClock, FollowsTheZoneOffset)
{
    // A zone with a half-hour offset east of UTC (no tz database needed), set before the
    // first reading of this process.
    setenv("TZ", "XST-5:30", 1);
    tzset();
    const pt::ptime utc = pt::microsec_clock::universal_time();
    const pt::ptime local = local_clock::Now();
    const pt::ptime library = pt::microsec_clock::local_time();
    EXPECT_NEAR(Apart(local, utc), 5.5 * 3600, 1.0);
    EXPECT_NEAR(Apart(library, local), 0.0, 1.0);
    EXPECT_LE(local, library);
}

TEST(LocalClock, ReadersOnManyThreadsAgree)
{
    setenv("TZ", "XST-5:30", 1);
    tzset();
    std::vector<std::thread> readers;
    std::vector<double> worst(4, 0.0);
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([i, &worst] {
            for (int n = 0; n < 20000; ++n) {
                const pt::ptime local = local_clock::Now();
                const double offset = Apart(local, pt::microsec_clock::universal_time());
                const double off = offset > 5.5 * 3600 ? offset - 5.5 * 3600 : 5.5 * 3600 - offset;
                if (off > worst[i])
                    worst[i] = off;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    for (double off : worst)
        EXPECT_LT(off, 1.0);
}
