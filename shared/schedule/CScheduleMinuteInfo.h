// Every m_minute minutes, first at m_startHour (negative: at once).
#pragma once

#include "shared/schedule/CScheduleBaseInfo.h"

#include <string>

class CScheduleMinuteInfo : public CScheduleBaseInfo {
public:
    CScheduleMinuteInfo();

    void CalculateNextTransferTime() override;
    // "rule-mode-val1" minutes (1 or more; false otherwise), "rule-mode-val3" start hour.
    bool LoadFromJson(WValue& object) override;
    // Main-row columns, then "minute" and "startHour".
    void SetValue(const std::string& column, const std::string& value);

    int GetMinute() const { return m_minute; }
    void SetMinute(int minute) { m_minute = minute; }
    int GetStartHour() const { return m_startHour; }
    void SetStartHour(int startHour) { m_startHour = startHour; }

private:
    int32_t m_minute = 1;
    int32_t m_startHour = -1;
};
