#include "shared/schedule/CScheduleMinuteInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "shared/schedule/ScheduleInterval.h"
#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"

CScheduleMinuteInfo::CScheduleMinuteInfo() : CScheduleBaseInfo(SCHEDULE_TYPE_MINUTE) {}

void CScheduleMinuteInfo::CalculateNextTransferTime()
{
    SetNextTransferTime(scheduletime::NextIntervalRun(static_cast<int64_t>(m_minute), m_startHour, m_lastTransferTime));
}

bool CScheduleMinuteInfo::LoadFromJson(WValue& object)
{
    CScheduleBaseInfo::LoadFromJson(object);
    m_minute = corvjson::Int(object, SCHEDULE_JSON_RULE_MODE_VAL1);
    m_startHour = schedulejson::RuleHour(object, -1);
    // An interval of 0 or less would run without pause.
    return m_minute > 0;
}

void CScheduleMinuteInfo::SetValue(const std::string& column, const std::string& value)
{
    CScheduleBaseInfo::SetValue(column, value);
    if (column == SCHEDULEMINUTEINFO_MINUTE_COLUMN_NAME)
        DecimalTextToInt32(value, m_minute);
    else if (column == SCHEDULEMINUTEINFO_STARTHOUR_COLUMN_NAME)
        DecimalTextToInt32(value, m_startHour);
}
