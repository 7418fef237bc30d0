#include "shared/requests/CScheduleTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/ScheduleRequestParams.h"
#include "shared/requests/TransferInfoColumns.h"
#include "shared/schedule/CScheduleBaseInfo.h"

CScheduleTransferInfo::CScheduleTransferInfo() { SetTransferInfoType(TRANSFER_INFO_SCHEDULE); }

CScheduleTransferInfo::CScheduleTransferInfo(const std::string& transferId) : CTransferInfo(transferId) {
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE);
}

CScheduleTransferInfo::CScheduleTransferInfo(const std::wstring& scheduleId, const std::string& transferId)
    : CTransferInfo(transferId), m_scheduleId(scheduleId) {
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE);
}

CScheduleTransferInfo::~CScheduleTransferInfo() = default;

void CScheduleTransferInfo::SetFiles(const std::wstring& text) { ParseDocument(m_files, text); }
void CScheduleTransferInfo::SetFiles(const WValue& value) { CopyDocument(m_files, value); }
std::wstring CScheduleTransferInfo::GetFilesToString() const { return JsonToWideString(m_files); }

bool CScheduleTransferInfo::LoadFromParams() {
    if (!CTransferInfo::LoadFromParams()) return false;
    SetScheduleId(JsonValueToWideString(Member(PARAM_SCHEDULE_ID_KEY), std::wstring()));
    SetFiles(Member(PARAM_FILES_KEY));
    return true;
}

void CScheduleTransferInfo::LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>& schedule) {
    if (!schedule) return;
    SetAction(PARAM_WORD_UPLOAD);
    SetTransferServer(schedule->GetTransferServer());
    SetMonitorServer(schedule->GetMonitorServer());
    SetResponseServer(schedule->GetResponseServer());
    SetRootPath(schedule->GetServerRootPath());
    if (schedule->GetSubDirType() == SUBDIR_TYPE_DATEFOLDER) {
        SetTargetSubMode(PARAM_WORD_DATEFOLDER);
    } else if (schedule->GetSubDirType() == SUBDIR_TYPE_DATE) {
        SetTargetSubMode(PARAM_WORD_DATE);
    }
    SetInputDir(schedule->GetInputDir());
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
    SetFiles(schedule->GetFilePath());
    SetIntegrityType(schedule->GetIntegrityType());
    SetCallbackUrl(schedule->GetCallbackUrl());
    SetCallbackExecute(schedule->GetCallbackExecute());
    SetCallbackRequestBody(schedule->GetCallbackRequestBody());
    SetNetworkId(schedule->GetNetworkId());
    SetNetworkPassword(schedule->GetNetworkPassword());
    SetFileListUrl(schedule->GetFileListUrl());
    SetServerInfoUrl(schedule->GetServerInfoUrl());
    IsSliceTransfer(schedule->IsSliceTransfer());
    IsViaTransfer(schedule->IsViaTransfer());
    IsPresignedUrl(schedule->IsPresignedUrl());
    SetMaxRetryTransferCount(schedule->GetMaxRetryTransferCount());
    SetSliceSize(schedule->GetSliceSize());
    SetSessionCount(schedule->GetSessionCount());
    SetPostData(schedule->GetPostData());
    SetMftExtraData(schedule->GetMftExtraData());
}

std::wstring CScheduleTransferInfo::GetRequestParamse() const {
    return scheduleparams::Build(*this, m_scheduleId, m_files, nullptr, false);
}

void CScheduleTransferInfo::SetValue(const char* column, const char* value) {
    CTransferInfo::SetValue(column, value);
    if (column == nullptr || value == nullptr) return;
    const std::string name(column);
    if (name == SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME) {
        SetScheduleId(Utf8ToWide(value));
    } else if (name == SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME) {
        SetFiles(Utf8ToWide(value));
    }
}
