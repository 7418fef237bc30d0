#include "shared/schedule/ScheduleJsonRead.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/ScheduleJsonKeys.h"

namespace schedulejson {

int RuleHour(const WValue& object, int defaultValue)
{
    const int hour = corvjson::Int(object, SCHEDULE_JSON_RULE_MODE_VAL3, defaultValue);
    if (hour < 0 || hour > 12)
        return hour;
    const std::wstring half = corvjson::Text(object, SCHEDULE_JSON_RULE_MODE_VAL2);
    if (half == SCHEDULE_WORD_PM)
        return hour == 12 ? 12 : hour + 12;
    if (half == SCHEDULE_WORD_AM)
        return hour == 12 ? 0 : hour;
    return hour;
}

bool DecimalTextToUInt32(const std::string& text, uint32_t& value)
{
    int64_t parsed = 0;
    if (!DecimalTextToInt64(text, parsed))
        return false;
    if (parsed > static_cast<int64_t>(UINT32_MAX) || parsed < -static_cast<int64_t>(UINT32_MAX))
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace schedulejson
