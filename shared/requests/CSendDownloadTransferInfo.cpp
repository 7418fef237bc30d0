#include "shared/requests/CSendDownloadTransferInfo.h"

#include "shared/requests/RequestJsonKeys.h"

CSendDownloadTransferInfo::CSendDownloadTransferInfo() { SetTransferInfoType(TRANSFER_INFO_SEND_DOWNLOAD); }

CSendDownloadTransferInfo::CSendDownloadTransferInfo(const std::string& transferId)
    : CSendRequest<CTransferDownloadInfo>(transferId)
{
    SetTransferInfoType(TRANSFER_INFO_SEND_DOWNLOAD);
}

CSendDownloadTransferInfo::~CSendDownloadTransferInfo() = default;

bool CSendDownloadTransferInfo::LoadFromParams()
{
    if (!CTransferDownloadInfo::LoadFromParams())
        return false;
    LoadSendParams(PARAM_SENDER_COMMAND_URL_KEY);
    return true;
}
