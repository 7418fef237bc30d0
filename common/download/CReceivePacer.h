// Holds one download session to its share of the job's rate limit, from its first byte and
// across its requests. libcurl checks its own cap only between reads and reads on while the
// socket has data, so a fast server could otherwise hand a whole slice over at once (and
// every slice request would start a fresh count).
//
// Used by the session's own thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

class CReceivePacer {
public:
    // Smallest receive buffer a paced request gets.
    static constexpr int64_t MIN_BUFFER_SIZE = 16384;

    // Bytes per second; 0 or less paces nothing. A changed rate starts a new count.
    void SetRate(int64_t bytesPerSecond);
    int64_t GetRate() const { return m_rate; }
    // The receive buffer for a request: at most one second of the rate (not below
    // MIN_BUFFER_SIZE), so that no chunk runs far ahead of it; buffer unchanged without a rate.
    int64_t CapBuffer(int64_t buffer) const;
    // Waits until the bytes taken so far are within the rate, then takes length more.
    // False, with nothing taken, when stopped answers true during the wait.
    bool Take(size_t length, const std::function<bool()>& stopped);

    typedef std::chrono::steady_clock Clock;
    // Until when the next Take waits; in the past (or the epoch) when it would not wait.
    Clock::time_point Due() const { return m_rate > 0 && m_counting ? m_due : Clock::time_point(); }

private:
    int64_t m_rate = 0;
    bool m_counting = false;
    Clock::time_point m_due;  // when the bytes taken so far are paid for
};
