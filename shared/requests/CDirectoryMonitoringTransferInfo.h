// Folder-monitoring upload: a scheduled upload that carries one changed file.
#pragma once

#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/schedule/CChangedFileInfo.h"

class CDirectoryMonitoringTransferInfo : public CScheduleTransferInfo {
public:
    CDirectoryMonitoringTransferInfo();
    explicit CDirectoryMonitoringTransferInfo(const std::string& transferId);
    CDirectoryMonitoringTransferInfo(const std::wstring& scheduleId, const std::string& transferId);
    CDirectoryMonitoringTransferInfo(const std::wstring& scheduleId, const std::string& transferId,
                                     const CChangedFileInfo& changedFileInfo);
    ~CDirectoryMonitoringTransferInfo() override;

    // Also takes the stored "changedFileInfo" back.
    void SetValue(const char* column, const char* value) override;

    CChangedFileInfo GetChangedFileInfo() const { return m_changedFileInfo; }
    void SetChangedFileInfo(const CChangedFileInfo& value) { m_changedFileInfo = value; }
    // Compact JSON array holding the change's object.
    std::wstring GetChangedFileInfoToString() const;

private:
    CChangedFileInfo m_changedFileInfo;
};

typedef boost::shared_ptr<CDirectoryMonitoringTransferInfo> CDirectoryMonitoringTransferInfoPtr;
