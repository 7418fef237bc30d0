// Codes of schedule definitions, stored and sent as their integer values.
#pragma once

#include <cstdint>

// Rule kind of a schedule; set by each rule class's constructor.
enum eScheduleTransferType : int32_t {
    SCHEDULE_TYPE_DAILY = 0,
    SCHEDULE_TYPE_WEEKDAY = 1,
    SCHEDULE_TYPE_HOUR = 2,
    SCHEDULE_TYPE_MINUTE = 3,
    SCHEDULE_TYPE_REALTIME = 4,
    SCHEDULE_TYPE_MONTHLY = 5,
    SCHEDULE_TYPE_DAILYBACKUP = 6,
};

// Date sub-folder rule of a scheduled transfer.
enum eSubDirType : int32_t {
    SUBDIR_TYPE_NONE = 0,
    SUBDIR_TYPE_DATEFOLDER = 1,  // "datefolder"
    SUBDIR_TYPE_DATE = 2,        // "date": the date followed by the input folder text
};

// eDuplicationFile (common/core/CPropertyDataBase.h) and eSpecificFile are
// defined once, with the request records.
#include "shared/requests/TransferInfoTypes.h"

// Day of the week as in struct tm's tm_wday.
enum eWeekDay : int32_t {
    WEEKDAY_SUNDAY = 0,
    WEEKDAY_MONDAY = 1,
    WEEKDAY_TUESDAY = 2,
    WEEKDAY_WEDNESDAY = 3,
    WEEKDAY_THURSDAY = 4,
    WEEKDAY_FRIDAY = 5,
    WEEKDAY_SATURDAY = 6,
};
