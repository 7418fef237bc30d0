// On weekday m_weekDay at hour m_hour.
#pragma once

#include "shared/schedule/CScheduleBaseInfo.h"

#include <string>

class CScheduleWeekDayInfo : public CScheduleBaseInfo {
public:
    CScheduleWeekDayInfo();

    void CalculateNextTransferTime() override;
    // "rule-mode-val1" day word ("mon" ... "sun", any case); false for another word.
    bool LoadFromJson(WValue& object) override;
    // Main-row columns, then "weekday" and "hour".
    void SetValue(const std::string& column, const std::string& value);

    eWeekDay GetWeekDay() const { return m_weekDay; }
    void SetWeekDay(eWeekDay weekDay) { m_weekDay = weekDay; }
    unsigned int GetHour() const { return m_hour; }
    void SetHour(unsigned int hour);  // above 24 stores 0

private:
    eWeekDay m_weekDay = WEEKDAY_SUNDAY;
    uint32_t m_hour = 0;
};
