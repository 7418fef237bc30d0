#include "shared/requests/CScheduleDownloadTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/ScheduleRequestParams.h"
#include "shared/requests/TransferInfoColumns.h"
#include "shared/schedule/CScheduleBaseInfo.h"

CScheduleDownloadTransferInfo::CScheduleDownloadTransferInfo() {
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE_DOWNLOAD);
}

CScheduleDownloadTransferInfo::CScheduleDownloadTransferInfo(const std::string& transferId)
    : CTransferDownloadInfo(transferId) {
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE_DOWNLOAD);
}

CScheduleDownloadTransferInfo::CScheduleDownloadTransferInfo(const std::wstring& scheduleId,
                                                             const std::string& transferId)
    : CTransferDownloadInfo(transferId), m_scheduleId(scheduleId) {
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE_DOWNLOAD);
}

CScheduleDownloadTransferInfo::~CScheduleDownloadTransferInfo() = default;

void CScheduleDownloadTransferInfo::SetFiles(const std::wstring& text) { ParseDocument(m_files, text); }
void CScheduleDownloadTransferInfo::SetFiles(const WValue& value) { CopyDocument(m_files, value); }
std::wstring CScheduleDownloadTransferInfo::GetFilesToString() const { return JsonToWideString(m_files); }
void CScheduleDownloadTransferInfo::SetServerPath(const std::wstring& text) { ParseDocument(m_serverPath, text); }
void CScheduleDownloadTransferInfo::SetServerPath(const WValue& value) { CopyDocument(m_serverPath, value); }

bool CScheduleDownloadTransferInfo::LoadFromParams() {
    if (!CTransferDownloadInfo::LoadFromParams()) return false;
    SetScheduleId(JsonValueToWideString(Member(PARAM_SCHEDULE_ID_KEY), std::wstring()));
    SetServerPath(Member(PARAM_SERVER_PATH_KEY));
    return true;
}

void CScheduleDownloadTransferInfo::LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>& schedule) {
    if (!schedule) return;
    SetAction(PARAM_WORD_DOWNLOAD);
    SetTransferServer(schedule->GetTransferServer());
    SetMonitorServer(schedule->GetMonitorServer());
    SetResponseServer(schedule->GetResponseServer());
    SetRootPath(schedule->GetServerRootPath());
    SetUserId(schedule->GetUserId());
    SetUserPart(schedule->GetUserPart());
    SetServerHost(schedule->GetServerHost());
    SetServerId(schedule->GetServerId());
    SetServerGroupId(schedule->GetServerGroupId());
    SetDuplicationFile(schedule->GetDuplicationFile());
    SetSpecificFile(schedule->GetSpecificFile());
    SetRegularExpression(schedule->GetRegularExpression());
    SetIgnoreCase(schedule->GetIgnoreCase());
    SetIsCrypt(schedule->IsCrypt());
    IsHighSpeed(schedule->IsHighSpeed());
    SetProduct(schedule->GetProduct());
    SetRetryCount(schedule->GetRetryCount());
    SetRetryDelay(schedule->GetRetryDelay());
    SetLimitRate(schedule->GetLimitRate());
    IsStream(schedule->IsStream());
    SetServerPath(schedule->GetFilePath());
    SetCallbackUrl(schedule->GetCallbackUrl());
    SetCallbackExecute(schedule->GetCallbackExecute());
    SetCallbackRequestBody(schedule->GetCallbackRequestBody());
    SetNetworkId(schedule->GetNetworkId());
    SetNetworkPassword(schedule->GetNetworkPassword());
    IsSliceTransfer(schedule->IsSliceTransfer());
    IsViaTransfer(schedule->IsViaTransfer());
    IsPresignedUrl(schedule->IsPresignedUrl());
    SetMaxRetryTransferCount(schedule->GetMaxRetryTransferCount());
    SetSliceSize(schedule->GetSliceSize());
    SetSessionCount(schedule->GetSessionCount());
    SetMftExtraData(schedule->GetMftExtraData());
}

std::wstring CScheduleDownloadTransferInfo::GetRequestParamse() const {
    return scheduleparams::Build(*this, m_scheduleId, m_files, &m_serverPath, true);
}

void CScheduleDownloadTransferInfo::SetValue(const char* column, const char* value) {
    CTransferDownloadInfo::SetValue(column, value);
    if (column == nullptr || value == nullptr) return;
    const std::string name(column);
    if (name == SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME) {
        SetScheduleId(Utf8ToWide(value));
    } else if (name == SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME) {
        SetFiles(Utf8ToWide(value));
    } else if (name == TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME) {
        // The server paths are kept only in the stored request text.
        WDocument stored;
        ParseWideJson(stored, Utf8ToWide(value));
        if (!stored.HasParseError() && stored.IsObject() && stored.HasMember(PARAM_SERVER_PATH_KEY)) {
            SetServerPath(stored[PARAM_SERVER_PATH_KEY]);
        }
    }
}
