// Every m_day days at hour m_hour.
#pragma once

#include "shared/schedule/CScheduleBaseInfo.h"

#include <string>

class CScheduleDailyInfo : public CScheduleBaseInfo {
public:
    CScheduleDailyInfo();

    void CalculateNextTransferTime() override;
    // "rule-mode-val1" days (1 or more), "rule-mode-val3" hour with "rule-mode-val2" half of day.
    bool LoadFromJson(WValue& object) override;
    // Main-row columns, then "day" and "hour".
    void SetValue(const std::string& column, const std::string& value);

    unsigned int GetDay() const { return m_day; }
    void SetDay(unsigned int day) { m_day = day; }
    unsigned int GetHour() const { return m_hour; }
    void SetHour(unsigned int hour);  // above 24 stores 0

private:
    uint32_t m_day = 1;
    uint32_t m_hour = 0;
};
