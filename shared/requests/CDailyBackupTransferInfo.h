// Daily-backup upload: a scheduled upload of its own kind.
#pragma once

#include "shared/requests/CScheduleTransferInfo.h"

class CDailyBackupTransferInfo : public CScheduleTransferInfo {
public:
    CDailyBackupTransferInfo();
    explicit CDailyBackupTransferInfo(const std::string& transferId);
    CDailyBackupTransferInfo(const std::wstring& scheduleId, const std::string& transferId);
    ~CDailyBackupTransferInfo() override;

    void SetValue(const char* column, const char* value) override;
};

typedef boost::shared_ptr<CDailyBackupTransferInfo> CDailyBackupTransferInfoPtr;
