// On day m_day of every month at hour m_hour; a day the month lacks means its last day.
#pragma once

#include "shared/schedule/CScheduleBaseInfo.h"

#include <string>

class CScheduleMonthlyInfo : public CScheduleBaseInfo {
public:
    CScheduleMonthlyInfo();

    void CalculateNextTransferTime() override;
    // "rule-mode-val1" day (1 to 31; false otherwise), "rule-mode-val3" hour.
    bool LoadFromJson(WValue& object) override;
    // Main-row columns, then "day" and "hour".
    void SetValue(const std::string& column, const std::string& value);

    unsigned int GetDay() const { return m_day; }
    void SetDay(unsigned int day) { m_day = day; }
    int GetHour() const { return m_hour; }
    void SetHour(int hour) { m_hour = hour; }

private:
    uint32_t m_day = 1;
    int32_t m_hour = 0;
};
