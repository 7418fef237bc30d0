// Scheduled download.
#pragma once

#include "shared/requests/CTransferDownloadInfo.h"

class CScheduleDownloadTransferInfo : public CTransferDownloadInfo {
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

    std::wstring GetScheduleId() const { return m_scheduleId; }
    void SetScheduleId(const std::wstring& value) { m_scheduleId = value; }
    WDocument& GetFiles() { return m_files; }
    const WDocument& GetFiles() const { return m_files; }
    void SetFiles(const std::wstring& text);
    void SetFiles(const WValue& value);
    std::wstring GetFilesToString() const;
    WDocument& GetServerPath() { return m_serverPath; }
    const WDocument& GetServerPath() const { return m_serverPath; }
    void SetServerPath(const std::wstring& text);
    void SetServerPath(const WValue& value);

private:
    std::wstring m_scheduleId;
    WDocument m_files;
    WDocument m_serverPath;
};

typedef boost::shared_ptr<CScheduleDownloadTransferInfo> CScheduleDownloadTransferInfoPtr;
