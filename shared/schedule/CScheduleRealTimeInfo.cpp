#include "shared/schedule/CScheduleRealTimeInfo.h"

#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"

CScheduleRealTimeInfo::CScheduleRealTimeInfo() : CScheduleBaseInfo(SCHEDULE_TYPE_REALTIME) {}

void CScheduleRealTimeInfo::CalculateNextTransferTime() {}

bool CScheduleRealTimeInfo::LoadFromJson(WValue& object)
{
    CScheduleBaseInfo::LoadFromJson(object);
    m_monitoringPath = MonitoringPathFromJson(m_filePath);
    return true;
}

std::wstring CScheduleRealTimeInfo::MonitoringPathFromJson(const WValue& paths)
{
    static const wchar_t* const kPathKeys[] = {CHANGEDFILE_JSON_FILE_PATH, L"path"};
    if (paths.IsString())
        return JsonValueToWideString(paths, L"");
    if (paths.IsObject()) {
        for (const wchar_t* key : kPathKeys) {
            const WValue& member = corvjson::Member(paths, key);
            if (member.IsString() && member.GetStringLength() > 0)
                return JsonValueToWideString(member, L"");
        }
        return std::wstring();
    }
    if (paths.IsArray()) {
        for (const WValue& element : paths.GetArray()) {
            if (element.IsArray())
                continue;
            const std::wstring path = MonitoringPathFromJson(element);
            if (!path.empty())
                return path;
        }
    }
    return std::wstring();
}
