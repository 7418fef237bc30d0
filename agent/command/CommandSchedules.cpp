#include "agent/command/CommandSchedules.h"

#include <memory>

#include "agent/schedule/CScheduleManagerThread.h"
#include "shared/schedule/CScheduleBaseInfo.h"

namespace command_schedules {

namespace {

// The record of a definition (read from a copy: the builder takes a mutable value).
std::shared_ptr<CScheduleBaseInfo> MakeRecord(const WValue& definition)
{
    WDocument copy;
    CopyJsonValue(copy, definition, copy.GetAllocator());
    if (!copy.IsObject())
        copy.SetObject();
    return CScheduleManagerThread::MakeScheduleInfoFromJson(copy);
}

}  // namespace

bool Insert(const WValue& definition)
{
    std::shared_ptr<CScheduleBaseInfo> record = MakeRecord(definition);
    return record && CScheduleManagerThread::Instance()->InsertSchedule(record);
}

bool Remove(const std::wstring& scheduleId) { return CScheduleManagerThread::Instance()->RemoveSchedule(scheduleId); }

bool Update(const WValue& definition)
{
    std::shared_ptr<CScheduleBaseInfo> record = MakeRecord(definition);
    if (!record)
        return false;
    std::shared_ptr<CScheduleManagerThread> manager = CScheduleManagerThread::Instance();
    // One step: the insert replaces the stored schedule, so a refused insert keeps it.
    if (!manager->GetScheduleInfo(record->GetScheduleId()))
        return false;
    return manager->InsertSchedule(record);
}

bool Sync(const WValue& list, const std::string& databasePath)
{
    if (!list.IsArray())
        return false;
    for (const WValue& element : list.GetArray()) {
        std::shared_ptr<CScheduleManagerThread> manager = CScheduleManagerThread::Instance(databasePath);
        std::shared_ptr<CScheduleBaseInfo> record = MakeRecord(element);
        if (record)
            manager->InsertSchedule(record);
    }
    return true;
}

bool RemoveAll(const std::string& databasePath)
{
    return CScheduleManagerThread::Instance(databasePath)->RemoveSchedule();
}

}  // namespace command_schedules
