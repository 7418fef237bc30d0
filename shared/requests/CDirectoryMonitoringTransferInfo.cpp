#include "shared/requests/CDirectoryMonitoringTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/TransferInfoColumns.h"

CDirectoryMonitoringTransferInfo::CDirectoryMonitoringTransferInfo()
{
    SetTransferInfoType(TRANSFER_INFO_DIRECTORY_MONITORING);
}

CDirectoryMonitoringTransferInfo::CDirectoryMonitoringTransferInfo(const std::string& transferId)
    : CScheduleTransferInfo(transferId)
{
    SetTransferInfoType(TRANSFER_INFO_DIRECTORY_MONITORING);
}

CDirectoryMonitoringTransferInfo::CDirectoryMonitoringTransferInfo(const std::wstring& scheduleId,
                                                                   const std::string& transferId)
    : CScheduleTransferInfo(scheduleId, transferId)
{
    SetTransferInfoType(TRANSFER_INFO_DIRECTORY_MONITORING);
}

CDirectoryMonitoringTransferInfo::CDirectoryMonitoringTransferInfo(const std::wstring& scheduleId,
                                                                   const std::string& transferId,
                                                                   const CChangedFileInfo& changedFileInfo)
    : CScheduleTransferInfo(scheduleId, transferId), m_changedFileInfo(changedFileInfo)
{
    SetTransferInfoType(TRANSFER_INFO_DIRECTORY_MONITORING);
}

CDirectoryMonitoringTransferInfo::~CDirectoryMonitoringTransferInfo() = default;

std::wstring CDirectoryMonitoringTransferInfo::GetChangedFileInfoToString() const
{
    WDocument doc;
    doc.SetArray();
    WValue item(rapidjson::kObjectType);
    m_changedFileInfo.MakeJson(doc.GetAllocator(), item);
    doc.PushBack(item, doc.GetAllocator());
    return JsonToWideString(doc);
}

void CDirectoryMonitoringTransferInfo::SetValue(const char* column, const char* value)
{
    CScheduleTransferInfo::SetValue(column, value);
    if (column == nullptr || value == nullptr)
        return;
    if (std::string(column) != DIRECTORYMONITORINGRANSFERINFO_JSONCHANGEDFILEINFO_COLUMN_NAME)
        return;
    // The stored form is an array holding one change; anything else keeps the record's change.
    WDocument doc;
    ParseWideJson(doc, Utf8ToWide(value));
    if (doc.HasParseError() || !doc.IsArray() || doc.Empty() || !doc[0].IsObject())
        return;
    CChangedFileInfo change;
    change.LoadFromJson(doc[0]);
    m_changedFileInfo = change;
}
