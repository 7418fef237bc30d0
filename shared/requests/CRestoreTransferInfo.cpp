#include "shared/requests/CRestoreTransferInfo.h"

#include "shared/requests/RequestJsonKeys.h"

CRestoreTransferInfo::CRestoreTransferInfo() { SetTransferInfoType(TRANSFER_INFO_RESTORE); }

CRestoreTransferInfo::CRestoreTransferInfo(const std::string& transferId) : CTransferDownloadInfo(transferId)
{
    SetTransferInfoType(TRANSFER_INFO_RESTORE);
}

CRestoreTransferInfo::~CRestoreTransferInfo() = default;

bool CRestoreTransferInfo::LoadFromParams()
{
    if (!CTransferDownloadInfo::LoadFromParams())
        return false;
    SetUserId(JsonValueToWideString(Member(PARAM_RESTORE_USER_ID_KEY), std::wstring()));
    return true;
}

// "userId" of the daily-backup row has the base row's meaning.
void CRestoreTransferInfo::SetValue(const char* column, const char* value)
{
    CTransferDownloadInfo::SetValue(column, value);
}
