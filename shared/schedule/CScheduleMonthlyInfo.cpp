#include "shared/schedule/CScheduleMonthlyInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/ScheduleClock.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"
#include "shared/schedule/ScheduleTime.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

using namespace boost::posix_time;

namespace {

// The rule's day in a given month: a day the month lacks is its last day.
int DayInMonth(uint32_t day, int year, int month)
{
    const int last = scheduletime::LastDayOfMonth(year, month);
    return static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(day, 1), static_cast<uint32_t>(last)));
}

void NextMonth(int& year, int& month)
{
    if (++month > 12) {
        month = 1;
        ++year;
    }
}

}  // namespace

CScheduleMonthlyInfo::CScheduleMonthlyInfo() : CScheduleBaseInfo(SCHEDULE_TYPE_MONTHLY) {}

void CScheduleMonthlyInfo::CalculateNextTransferTime()
{
    try {
        const ptime now = GetScheduleNow();
        const boost::gregorian::date today = now.date();
        const int currentYear = today.year();
        const int currentMonth = today.month();
        const int currentDay = today.day();
        const int dayThisMonth = DayInMonth(m_day, currentYear, currentMonth);

        int year = currentYear;
        int month = currentMonth;
        if (m_lastTransferTime.is_special()) {
            if (currentDay > dayThisMonth || (currentDay == dayThisMonth && now.time_of_day().hours() > m_hour))
                NextMonth(year, month);
        } else {
            year = m_lastTransferTime.date().year();
            month = m_lastTransferTime.date().month();
            const bool sameMonthAllowed = currentDay <= dayThisMonth;
            do {
                NextMonth(year, month);
            } while (year < currentYear ||
                     (year == currentYear && (sameMonthAllowed ? month < currentMonth : month <= currentMonth)));
        }
        const boost::gregorian::date runDay(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                            static_cast<unsigned short>(DayInMonth(m_day, year, month)));
        SetNextTransferTime(scheduletime::AtTime(runDay, m_hour));
    } catch (const std::exception&) {
        SetNextTransferTime(ptime(not_a_date_time));
    }
}

bool CScheduleMonthlyInfo::LoadFromJson(WValue& object)
{
    CScheduleBaseInfo::LoadFromJson(object);
    const int day = corvjson::Int(object, SCHEDULE_JSON_RULE_MODE_VAL1);
    m_day = static_cast<uint32_t>(day);
    m_hour = schedulejson::RuleHour(object, 0);
    return day >= 1 && day <= 31;
}

void CScheduleMonthlyInfo::SetValue(const std::string& column, const std::string& value)
{
    CScheduleBaseInfo::SetValue(column, value);
    if (column == SCHEDULEMONTHLYINFO_DAY_COLUMN_NAME) {
        uint32_t day = 0;
        if (schedulejson::DecimalTextToUInt32(value, day))
            m_day = day;
    } else if (column == SCHEDULEMONTHLYINFO_HOUR_COLUMN_NAME) {
        DecimalTextToInt32(value, m_hour);
    }
}
