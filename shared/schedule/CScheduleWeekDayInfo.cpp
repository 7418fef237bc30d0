#include "shared/schedule/CScheduleWeekDayInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/ScheduleClock.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"
#include "shared/schedule/ScheduleTime.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

using namespace boost::posix_time;

CScheduleWeekDayInfo::CScheduleWeekDayInfo() : CScheduleBaseInfo(SCHEDULE_TYPE_WEEKDAY) {}

void CScheduleWeekDayInfo::SetHour(unsigned int hour) { m_hour = hour > 24 ? 0 : hour; }

void CScheduleWeekDayInfo::CalculateNextTransferTime()
{
    try {
        const int target = static_cast<int>(m_weekDay);
        if (target < 0 || target > 6) {
            SetNextTransferTime(ptime(not_a_date_time));
            return;
        }
        const ptime now = GetScheduleNow();
        const boost::gregorian::date today = now.date();
        const int current = today.day_of_week().as_number();
        const long currentHour = now.time_of_day().hours();
        int offset = 0;
        if (current < target) {
            offset = target - current;
        } else if (current > target) {
            offset = 7 + target - current;
        } else if (!m_lastTransferTime.is_special() && m_lastTransferTime.date() == today) {
            offset = 7;  // already ran today
        } else {
            // Not yet run today (also after a reload on the day): today unless the hour is past.
            offset = currentHour <= static_cast<long>(m_hour) ? 0 : 7;
        }
        SetNextTransferTime(scheduletime::AtTime(today + boost::gregorian::days(offset), m_hour));
    } catch (const std::exception&) {
        SetNextTransferTime(ptime(not_a_date_time));
    }
}

bool CScheduleWeekDayInfo::LoadFromJson(WValue& object)
{
    CScheduleBaseInfo::LoadFromJson(object);
    static const wchar_t* const kDays[] = {SCHEDULE_WORD_SUN, SCHEDULE_WORD_MON, SCHEDULE_WORD_TUE, SCHEDULE_WORD_WED,
                                           SCHEDULE_WORD_THU, SCHEDULE_WORD_FRI, SCHEDULE_WORD_SAT};
    const std::wstring word = boost::algorithm::to_lower_copy(corvjson::Text(object, SCHEDULE_JSON_RULE_MODE_VAL1));
    for (int day = 0; day < 7; ++day) {
        if (word == kDays[day]) {
            m_weekDay = static_cast<eWeekDay>(day);
            m_hour = static_cast<uint32_t>(schedulejson::RuleHour(object, 0));
            return true;
        }
    }
    return false;
}

void CScheduleWeekDayInfo::SetValue(const std::string& column, const std::string& value)
{
    CScheduleBaseInfo::SetValue(column, value);
    if (column == SCHEDULEWEEKDAYINFO_WEEKDAY_COLUMN_NAME) {
        int32_t day = 0;
        if (DecimalTextToInt32(value, day))
            m_weekDay = static_cast<eWeekDay>(day);
    } else if (column == SCHEDULEWEEKDAYINFO_HOUR_COLUMN_NAME) {
        uint32_t hour = 0;
        if (schedulejson::DecimalTextToUInt32(value, hour))
            SetHour(hour);
    }
}
