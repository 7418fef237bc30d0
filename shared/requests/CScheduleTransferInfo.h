// Scheduled upload; base of the daily-backup and folder-monitoring kinds.
#pragma once

#include "shared/requests/CTransferInfo.h"

class CScheduleTransferInfo : public CTransferInfo {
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
    void SetValue(const char* column, const char* value) override;

    std::wstring GetScheduleId() const { return m_scheduleId; }
    void SetScheduleId(const std::wstring& value) { m_scheduleId = value; }
    WDocument& GetFiles() { return m_files; }
    const WDocument& GetFiles() const { return m_files; }
    void SetFiles(const std::wstring& text);
    void SetFiles(const WValue& value);
    // Compact JSON text of the files ("null" when there are none).
    std::wstring GetFilesToString() const;

private:
    std::wstring m_scheduleId;
    WDocument m_files;
};

typedef boost::shared_ptr<CScheduleTransferInfo> CScheduleTransferInfoPtr;
