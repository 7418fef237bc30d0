#include "shared/schedule/CDailyBackupScheduleInfoList.h"

#include "common/core/CorvJson.h"
#include "shared/schedule/CScheduleBaseInfo.h"

std::wstring CDailyBackupScheduleInfoList::GetScheduleInfoToString()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WDocument document;
    document.SetArray();
    for (const auto& entry : m_scheduleInfoMap) {
        WValue object(rapidjson::kObjectType);
        entry.second->GetJsonValue(object, document.GetAllocator());
        document.PushBack(object, document.GetAllocator());
    }
    return JsonToWideString(document);
}
