// Daily backup at m_hour:m_minute. Travels as JSON between the agent and the tray.
#pragma once

#include "shared/schedule/CScheduleBaseInfo.h"

#include <cstdint>

class CDailyBackupScheduleInfo : public CScheduleBaseInfo {
public:
    CDailyBackupScheduleInfo();

    void CalculateNextTransferTime() override;
    // Shared keys, then the backup keys; always true.
    bool LoadFromJson(WValue& object) override;
    // Shared keys, then the backup keys, so that LoadFromJson reads it back.
    void GetJsonValue(WValue& object, WAllocator& allocator) override;

    int GetHour() const { return m_hour; }
    void SetHour(int hour) { m_hour = hour; }
    int GetMinute() const { return m_minute; }
    void SetMinute(int minute) { m_minute = minute; }

    // "lastBackupTime": seconds since 1970-01-01 00:00:00 UTC, 64-bit.
    // Converted to and from local wall-clock time by the time zone in effect.
    static boost::posix_time::ptime LocalTimeFromEpoch(int64_t seconds);
    static int64_t EpochFromLocalTime(const boost::posix_time::ptime& local);  // 0 when unset

private:
    int32_t m_hour = 0;
    int32_t m_minute = 0;
};
