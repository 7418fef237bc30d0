#include "shared/requests/CDailyBackupTransferInfo.h"

CDailyBackupTransferInfo::CDailyBackupTransferInfo() { SetTransferInfoType(TRANSFER_INFO_DAILY_BACKUP); }

CDailyBackupTransferInfo::CDailyBackupTransferInfo(const std::string& transferId) : CScheduleTransferInfo(transferId)
{
    SetTransferInfoType(TRANSFER_INFO_DAILY_BACKUP);
}

CDailyBackupTransferInfo::CDailyBackupTransferInfo(const std::wstring& scheduleId, const std::string& transferId)
    : CScheduleTransferInfo(scheduleId, transferId)
{
    SetTransferInfoType(TRANSFER_INFO_DAILY_BACKUP);
}

CDailyBackupTransferInfo::~CDailyBackupTransferInfo() = default;

// The daily-backup row's "scheduleId", "userId" and "filePath" mean what the
// parents already apply.
void CDailyBackupTransferInfo::SetValue(const char* column, const char* value)
{
    CScheduleTransferInfo::SetValue(column, value);
}
