#include "common/download/CReceivePacer.h"

#include <algorithm>
#include <thread>

namespace {

// Longest sleep between looks at the stop check.
const std::chrono::milliseconds kStopLook(50);

}  // namespace

void CReceivePacer::SetRate(int64_t bytesPerSecond)
{
    if (bytesPerSecond < 0)
        bytesPerSecond = 0;
    if (bytesPerSecond != m_rate)
        m_counting = false;
    m_rate = bytesPerSecond;
}

int64_t CReceivePacer::CapBuffer(int64_t buffer) const
{
    if (m_rate <= 0)
        return buffer;
    return std::min(buffer, std::max(m_rate, MIN_BUFFER_SIZE));
}

bool CReceivePacer::Take(size_t length, const std::function<bool()>& stopped)
{
    if (m_rate <= 0)
        return true;
    Clock::time_point now = Clock::now();
    // Time without bytes earns nothing: the rate holds over every stretch of the session.
    if (!m_counting || m_due < now)
        m_due = now;
    while (now < m_due) {
        if (stopped && stopped())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(m_due - now, kStopLook));
        now = Clock::now();
    }
    m_due += std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(length) * 1000000000 / m_rate));
    m_counting = true;
    return true;
}
