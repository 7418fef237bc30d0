#include "common/core/LocalClock.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace local_clock {
namespace {

// The UTC second the offset was looked up for and the offset, packed into one word so a
// reader never pairs a second with another second's offset: the second in the high bits,
// the offset (seconds east of UTC, +-2^20) in the low 21 bits.
constexpr int kOffsetBits = 21;
constexpr int64_t kOffsetBias = int64_t(1) << (kOffsetBits - 1);
constexpr uint64_t kOffsetMask = (uint64_t(1) << kOffsetBits) - 1;
std::atomic<uint64_t> g_cached{0};

uint64_t Pack(int64_t second, int64_t offset)
{
    return (static_cast<uint64_t>(second) << kOffsetBits) | static_cast<uint64_t>(offset + kOffsetBias);
}

int64_t OffsetAt(time_t second)
{
    const uint64_t cached = g_cached.load(std::memory_order_relaxed);
    if (cached != 0 && static_cast<int64_t>(cached >> kOffsetBits) == static_cast<int64_t>(second))
        return static_cast<int64_t>(cached & kOffsetMask) - kOffsetBias;
    std::tm local{};
    if (localtime_r(&second, &local) == nullptr)
        return 0;
    const int64_t offset = local.tm_gmtoff;
    if (second > 0 && offset > -kOffsetBias && offset < kOffsetBias)
        g_cached.store(Pack(second, offset), std::memory_order_relaxed);
    return offset;
}

}  // namespace

boost::posix_time::ptime Now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::seconds(static_cast<long>(now.tv_sec + OffsetAt(now.tv_sec))) +
           boost::posix_time::microseconds(now.tv_nsec / 1000);
}

}  // namespace local_clock
