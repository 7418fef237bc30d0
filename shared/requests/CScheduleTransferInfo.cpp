#include "shared/requests/CScheduleTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/ScheduleRequestParams.h"
#include "shared/requests/TransferInfoColumns.h"
#include "shared/schedule/CScheduleBaseInfo.h"

CScheduleTransferInfo::CScheduleTransferInfo() { SetTransferInfoType(TRANSFER_INFO_SCHEDULE); }

CScheduleTransferInfo::CScheduleTransferInfo(const std::string& transferId)
    : CScheduleRequest<CTransferInfo>(transferId)
{
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE);
}

CScheduleTransferInfo::CScheduleTransferInfo(const std::wstring& scheduleId, const std::string& transferId)
    : CScheduleRequest<CTransferInfo>(scheduleId, transferId)
{
    SetTransferInfoType(TRANSFER_INFO_SCHEDULE);
}

CScheduleTransferInfo::~CScheduleTransferInfo() = default;

bool CScheduleTransferInfo::LoadFromParams()
{
    if (!CTransferInfo::LoadFromParams())
        return false;
    SetScheduleId(JsonValueToWideString(Member(PARAM_SCHEDULE_ID_KEY), std::wstring()));
    SetFiles(Member(PARAM_FILES_KEY));
    return true;
}

void CScheduleTransferInfo::LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>& schedule)
{
    if (!schedule)
        return;
    SetAction(PARAM_WORD_UPLOAD);
    LoadScheduleSettings(*schedule);
    if (schedule->GetSubDirType() == SUBDIR_TYPE_DATEFOLDER) {
        SetTargetSubMode(PARAM_WORD_DATEFOLDER);
    } else if (schedule->GetSubDirType() == SUBDIR_TYPE_DATE) {
        SetTargetSubMode(PARAM_WORD_DATE);
    }
    SetInputDir(schedule->GetInputDir());
    SetFiles(schedule->GetFilePath());
    SetIntegrityType(schedule->GetIntegrityType());
    SetFileListUrl(schedule->GetFileListUrl());
    SetServerInfoUrl(schedule->GetServerInfoUrl());
    SetPostData(schedule->GetPostData());
}

std::wstring CScheduleTransferInfo::GetRequestParamse() const
{
    return scheduleparams::Build(*this, m_scheduleId, m_files, nullptr, false);
}
