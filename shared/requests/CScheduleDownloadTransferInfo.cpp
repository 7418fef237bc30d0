#include "shared/requests/CScheduleDownloadTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/ScheduleRequestParams.h"
#include "shared/requests/TransferInfoColumns.h"
#include "shared/schedule/CScheduleBaseInfo.h"

CScheduleDownloadTransferInfo::CScheduleDownloadTransferInfo() { SetTransferInfoType(TRANSFER_INFO_SCHEDULE_DOWNLOAD); }

CScheduleDownloadTransferInfo::CScheduleDownloadTransferInfo(const std::string& transferId)
    : CScheduleRequest<CTransferDownloadInfo>(transferId)
{
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE_DOWNLOAD);
}

CScheduleDownloadTransferInfo::CScheduleDownloadTransferInfo(const std::wstring& scheduleId,
                                                             const std::string& transferId)
    : CScheduleRequest<CTransferDownloadInfo>(scheduleId, transferId)
{
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE_DOWNLOAD);
}

CScheduleDownloadTransferInfo::~CScheduleDownloadTransferInfo() = default;

void CScheduleDownloadTransferInfo::SetServerPath(const std::wstring& text) { ParseDocument(m_serverPath, text); }
void CScheduleDownloadTransferInfo::SetServerPath(const WValue& value) { CopyDocument(m_serverPath, value); }

bool CScheduleDownloadTransferInfo::LoadFromParams()
{
    if (!CTransferDownloadInfo::LoadFromParams())
        return false;
    SetScheduleId(JsonValueToWideString(Member(PARAM_SCHEDULE_ID_KEY), std::wstring()));
    SetServerPath(Member(PARAM_SERVER_PATH_KEY));
    return true;
}

void CScheduleDownloadTransferInfo::LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>& schedule)
{
    if (!schedule)
        return;
    SetAction(PARAM_WORD_DOWNLOAD);
    LoadScheduleSettings(*schedule);
    IsStream(schedule->IsStream());
    SetServerPath(schedule->GetFilePath());
}

std::wstring CScheduleDownloadTransferInfo::GetRequestParamse() const
{
    return scheduleparams::Build(*this, m_scheduleId, m_files, &m_serverPath, true);
}

void CScheduleDownloadTransferInfo::SetValue(const char* column, const char* value)
{
    CScheduleRequest<CTransferDownloadInfo>::SetValue(column, value);
    if (column == nullptr || value == nullptr)
        return;
    if (std::string(column) == TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME) {
        // The server paths are kept only in the stored request text.
        WDocument stored;
        ParseWideJson(stored, Utf8ToWide(value));
        if (!stored.HasParseError() && stored.IsObject() && stored.HasMember(PARAM_SERVER_PATH_KEY)) {
            SetServerPath(stored[PARAM_SERVER_PATH_KEY]);
        }
    }
}
