// The daily-backup schedules of the signed-in send-service user and their timing thread:
// at each schedule's time (GetScheduleNow) it queues a daily-backup start with the job
// manager, whose job hands the upload to the tray program.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "agent/schedule/CScheduleTimerThread.h"
#include "common/core/CorvJson.h"
#include "shared/schedule/CDailyBackupScheduleInfoList.h"

class CDailyBackupScheduleInfo;

class CDailyBackupManager : public CScheduleTimerThread {
public:
    static std::shared_ptr<CDailyBackupManager> Instance();
    // Terminate, join, then drops the instance.
    static void FreeInstance();

    CDailyBackupManager();
    ~CDailyBackupManager() override;

    void Entry() override;

    bool InsertSchedule(WValue& value);
    bool InsertSchedule(const std::wstring& userId, const std::wstring& scheduleJson);
    void ClearSchedule();
    std::shared_ptr<CDailyBackupScheduleInfo> GetScheduleInfo(const std::wstring& scheduleId);
    std::wstring GetScheduleInfoToString();
    int GetScheduleCount();

private:
    std::mutex m_listMutex;
    CDailyBackupScheduleInfoList m_scheduleList;

    static std::shared_ptr<CDailyBackupManager> m_dailyBackupManager;
};
