// Every m_hour hours, first at m_startHour (negative: at once).
#pragma once

#include "shared/schedule/CScheduleBaseInfo.h"

#include <string>

class CScheduleHourInfo : public CScheduleBaseInfo {
public:
    CScheduleHourInfo();

    void CalculateNextTransferTime() override;
    // "rule-mode-val1" hours (1 or more; false otherwise), "rule-mode-val3" start hour.
    bool LoadFromJson(WValue& object) override;
    // Main-row columns, then "hour" and "startHour".
    void SetValue(const std::string& column, const std::string& value);

    int GetHour() const { return m_hour; }
    void SetHour(int hour) { m_hour = hour; }
    int GetStartHour() const { return m_startHour; }
    void SetStartHour(int startHour) { m_startHour = startHour; }

private:
    int32_t m_hour = 1;
    int32_t m_startHour = -1;
};
