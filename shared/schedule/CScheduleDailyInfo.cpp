#include "shared/schedule/CScheduleDailyInfo.h"

#include "shared/schedule/ScheduleClock.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"
#include "shared/schedule/ScheduleTime.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using namespace boost::posix_time;

CScheduleDailyInfo::CScheduleDailyInfo() : CScheduleBaseInfo(SCHEDULE_TYPE_DAILY) {}

void CScheduleDailyInfo::SetHour(unsigned int hour) { m_hour = hour > 24 ? 0 : hour; }

void CScheduleDailyInfo::CalculateNextTransferTime()
{
    try {
        if (m_day == 0) {
            // Refused rule: never due.
            SetNextTransferTime(ptime(not_a_date_time));
            return;
        }
        const ptime now = GetScheduleNow();
        if (!m_lastTransferTime.is_special()) {
            SetNextTransferTime(
                scheduletime::AtTime(m_lastTransferTime.date() + boost::gregorian::days(m_day), m_hour));
            return;
        }
        const long currentHour = now.time_of_day().hours();
        const ptime today = scheduletime::AtTime(now.date(), m_hour);
        SetNextTransferTime(currentHour > static_cast<long>(m_hour) ? today + hours(24) : today);
    } catch (const std::exception&) {
        SetNextTransferTime(ptime(not_a_date_time));
    }
}

bool CScheduleDailyInfo::LoadFromJson(WValue& object)
{
    CScheduleBaseInfo::LoadFromJson(object);
    const int day = corvjson::Int(object, SCHEDULE_JSON_RULE_MODE_VAL1);
    m_day = static_cast<uint32_t>(day);
    m_hour = static_cast<uint32_t>(schedulejson::RuleHour(object, 0));
    // Every 0 or fewer days would run without pause.
    return day > 0;
}

void CScheduleDailyInfo::SetValue(const std::string& column, const std::string& value)
{
    CScheduleBaseInfo::SetValue(column, value);
    uint32_t number = 0;
    if (column == SCHEDULEDAILYINFO_DAY_COLUMN_NAME) {
        if (schedulejson::DecimalTextToUInt32(value, number))
            m_day = number;
    } else if (column == SCHEDULEDAILYINFO_HOUR_COLUMN_NAME) {
        if (schedulejson::DecimalTextToUInt32(value, number))
            SetHour(number);
    }
}
