// Scheduled upload; base of the daily-backup and folder-monitoring kinds.
#pragma once

#include "shared/requests/CScheduleRequest.h"
#include "shared/requests/CTransferInfo.h"

class CScheduleTransferInfo : public CScheduleRequest<CTransferInfo> {
public:
    CScheduleTransferInfo();
    explicit CScheduleTransferInfo(const std::string& transferId);
    CScheduleTransferInfo(const std::wstring& scheduleId, const std::string& transferId);
    ~CScheduleTransferInfo() override;

    // Common keys, then "scheduleId" and "files".
    bool LoadFromParams();
    void LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>& schedule) override;
    // Request JSON built from the record's fields (upload form).
    std::wstring GetRequestParamse() const override;
};

typedef boost::shared_ptr<CScheduleTransferInfo> CScheduleTransferInfoPtr;
