// Scheduled download.
#pragma once

#include "shared/requests/CScheduleRequest.h"
#include "shared/requests/CTransferDownloadInfo.h"

class CScheduleDownloadTransferInfo : public CScheduleRequest<CTransferDownloadInfo> {
public:
    CScheduleDownloadTransferInfo();
    explicit CScheduleDownloadTransferInfo(const std::string& transferId);
    CScheduleDownloadTransferInfo(const std::wstring& scheduleId, const std::string& transferId);
    ~CScheduleDownloadTransferInfo() override;

    // Download keys, then "scheduleId" and "serverPath".
    bool LoadFromParams();
    void LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>& schedule) override;
    // Request JSON built from the record's fields (download form).
    std::wstring GetRequestParamse() const override;
    // Also takes the server paths back from the stored request text.
    void SetValue(const char* column, const char* value) override;

    WDocument& GetServerPath() { return m_serverPath; }
    const WDocument& GetServerPath() const { return m_serverPath; }
    void SetServerPath(const std::wstring& text);
    void SetServerPath(const WValue& value);

private:
    WDocument m_serverPath;
};

typedef boost::shared_ptr<CScheduleDownloadTransferInfo> CScheduleDownloadTransferInfoPtr;
