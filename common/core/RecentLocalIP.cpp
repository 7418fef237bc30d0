#include "common/core/RecentLocalIP.h"

#include <chrono>
#include <mutex>

#include "common/core/CorvUtility.h"

namespace {

constexpr std::chrono::milliseconds kKeepFor(1000);

std::mutex g_lock;
std::wstring g_address;
std::chrono::steady_clock::time_point g_lookedUp;
bool g_known = false;

}  // namespace

std::wstring GetRecentLocalIP()
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_known && now - g_lookedUp < kKeepFor)
            return g_address;
    }
    // Looked up without the lock: callers at expiry each walk once rather than queue.
    std::wstring address = GetLocalIP();
    std::lock_guard<std::mutex> guard(g_lock);
    g_address = address;
    g_lookedUp = now;
    g_known = true;
    return address;
}
