// One row of the retry scenario: a range of retry counts and the delay before the next
// attempt of a count in it.
#pragma once

#include <cstdint>

class CRetryTransferScenarioItem {
public:
    CRetryTransferScenarioItem() = default;
    CRetryTransferScenarioItem(int32_t minReteryCount, int32_t maxReteryCount, int32_t delaySecond)
        : m_minReteryCount(minReteryCount), m_maxReteryCount(maxReteryCount), m_delaySecond(delaySecond)
    {
    }

    CRetryTransferScenarioItem& SetMinReteryCount(int32_t value)
    {
        m_minReteryCount = value;
        return *this;
    }
    int32_t GetMinReteryCount() const { return m_minReteryCount; }
    // 0 or less: no upper bound.
    CRetryTransferScenarioItem& SetMaxReteryCount(int32_t value)
    {
        m_maxReteryCount = value;
        return *this;
    }
    int32_t GetMaxReteryCount() const { return m_maxReteryCount; }
    CRetryTransferScenarioItem& SetDelaySecond(int32_t value)
    {
        m_delaySecond = value;
        return *this;
    }
    int32_t GetDelaySecond() const { return m_delaySecond; }

    // Both bounds inclusive.
    bool Covers(int32_t retryCount) const
    {
        return retryCount >= m_minReteryCount && (m_maxReteryCount <= 0 || retryCount <= m_maxReteryCount);
    }

private:
    int32_t m_minReteryCount = 0;
    int32_t m_maxReteryCount = 0;
    int32_t m_delaySecond = 0;
};
