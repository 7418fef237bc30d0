#include "shared/requests/CTransferDownloadInfo.h"

#include "shared/requests/RequestJsonKeys.h"

CTransferDownloadInfo::CTransferDownloadInfo() : m_isDownloadAction(false)
{
    SetTransferInfoType(TRANSFER_INFO_DOWNLOAD);
    IsUpload(false);
}

CTransferDownloadInfo::CTransferDownloadInfo(const std::string& transferId)
    : CTransferInfo(transferId), m_isDownloadAction(false)
{
    SetTransferInfoType(TRANSFER_INFO_DOWNLOAD);
    IsUpload(false);
}

CTransferDownloadInfo::~CTransferDownloadInfo() = default;

bool CTransferDownloadInfo::LoadFromParams()
{
    if (!CTransferInfo::LoadFromParams())
        return false;
    IsStream(JsonValueToBool(Member(PARAM_STREAM_KEY), false));
    IsDownloadAction(JsonValueToBool(Member(PARAM_USE_DOWNLOAD_ACTION_KEY), false));
    return true;
}
