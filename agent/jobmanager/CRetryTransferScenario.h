// How long a failed transfer waits before its next attempt, by its retry count: an
// ordered table of count ranges (first match wins), built from a JSON text. No lock of
// its own: the owner serialises every use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/jobmanager/CRetryTransferScenarioItem.h"
#include "common/core/CorvJson.h"

class CRetryTransferScenario {
public:
    // Delay for a count that no row covers.
    static constexpr int32_t FALLBACK_DELAY_SECOND = 3600;
    // The built-in table.
    static const wchar_t* const DEFAULT_SCENARIO;

    // The built-in table.
    CRetryTransferScenario();

    // Appends the rows of a text's "retryTransferScenario" array; a text that does not
    // parse changes nothing.
    void SetRetryTransferScenario(const std::wstring& text);
    // Appends one row per element of a non-empty array; anything else adds nothing.
    void SetRetryTransferScenario(const WValue& value);
    void AddRetryTransferScenarioItem(int32_t minimumCount, int32_t maximumCount, int32_t delaySeconds);
    void ClearRetryTransferScenario();
    // 0 for a negative count; the first covering row's delay; else 3600.
    int32_t GetDelaySecond(int32_t retryCount) const;

    const std::vector<CRetryTransferScenarioItem>& GetItems() const { return m_items; }

private:
    std::vector<CRetryTransferScenarioItem> m_items;
};
