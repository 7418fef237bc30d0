#include "shared/schedule/CScheduleHourInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "shared/schedule/ScheduleInterval.h"
#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"

CScheduleHourInfo::CScheduleHourInfo() : CScheduleBaseInfo(SCHEDULE_TYPE_HOUR) {}

void CScheduleHourInfo::CalculateNextTransferTime()
{
    SetNextTransferTime(
        scheduletime::NextIntervalRun(60 * static_cast<int64_t>(m_hour), m_startHour, m_lastTransferTime));
}

bool CScheduleHourInfo::LoadFromJson(WValue& object)
{
    CScheduleBaseInfo::LoadFromJson(object);
    m_hour = corvjson::Int(object, SCHEDULE_JSON_RULE_MODE_VAL1);
    m_startHour = schedulejson::RuleHour(object, -1);
    // An interval of 0 or less would run without pause.
    return m_hour > 0;
}

void CScheduleHourInfo::SetValue(const std::string& column, const std::string& value)
{
    CScheduleBaseInfo::SetValue(column, value);
    if (column == SCHEDULEHOURINFO_HOUR_COLUMN_NAME)
        DecimalTextToInt32(value, m_hour);
    else if (column == SCHEDULEHOURINFO_STARTHOUR_COLUMN_NAME)
        DecimalTextToInt32(value, m_startHour);
}
