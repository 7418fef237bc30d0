// The daily-backup schedules of the signed-in send-service user and their timing thread:
// at each schedule's time (GetScheduleNow) it queues a daily-backup start with the job
// manager, whose job hands the upload to the tray program.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "common/core/CorvJson.h"
#include "shared/schedule/CDailyBackupScheduleInfoList.h"

class CDailyBackupScheduleInfo;

class CDailyBackupManager {
public:
    static std::shared_ptr<CDailyBackupManager> Instance();
    // Terminate, join, then drops the instance.
    static void FreeInstance();

    CDailyBackupManager();
    ~CDailyBackupManager();
    CDailyBackupManager(const CDailyBackupManager&) = delete;
    CDailyBackupManager& operator=(const CDailyBackupManager&) = delete;

    bool Run();
    bool IsRunning();
    void Terminate();
    void join();
    void Entry();

    bool InsertSchedule(WValue& value);
    bool InsertSchedule(const std::wstring& userId, const std::wstring& scheduleJson);
    void ClearSchedule();
    std::shared_ptr<CDailyBackupScheduleInfo> GetScheduleInfo(const std::wstring& scheduleId);
    std::wstring GetScheduleInfoToString();
    // Wakes the timing thread so that it reads the list and the clock again.
    void Notify();
    int GetScheduleCount();

private:
    boost::thread m_thread;
    std::mutex m_threadMutex;
    bool m_terminate;
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    uint64_t m_wakeCount;
    std::mutex m_listMutex;
    CDailyBackupScheduleInfoList m_scheduleList;

    static std::shared_ptr<CDailyBackupManager> m_dailyBackupManager;
};
