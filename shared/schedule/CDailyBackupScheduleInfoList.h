// The daily-backup schedules; its text form is what the agent hands to the tray.
#pragma once

#include "shared/schedule/CScheduleInfoList.h"

#include <string>

class CDailyBackupScheduleInfoList : public CScheduleInfoList {
public:
    // Compact JSON array, one object per schedule in id order; "[]" when empty.
    std::wstring GetScheduleInfoToString();
};
