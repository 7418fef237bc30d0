#include "shared/requests/CWebpageDownloadTransferInfo.h"

#include "shared/requests/RequestJsonKeys.h"

CWebpageDownloadTransferInfo::CWebpageDownloadTransferInfo() : m_isExecute(false)
{
    SetTransferInfoType(TRANSFER_INFO_WEBPAGE_DOWNLOAD);
}

CWebpageDownloadTransferInfo::CWebpageDownloadTransferInfo(const std::string& transferId)
    : CWebpageRequest<CTransferDownloadInfo>(transferId), m_isExecute(false)
{
    SetTransferInfoType(TRANSFER_INFO_WEBPAGE_DOWNLOAD);
}

CWebpageDownloadTransferInfo::~CWebpageDownloadTransferInfo() = default;

void CWebpageDownloadTransferInfo::SetDuplicationFile(const std::wstring& word)
{
    if (word.empty())
        return;
    if (word == PARAM_WORD_NUMBERING || word == PARAM_WORD_OVERWRITE || word == PARAM_WORD_RELAY ||
        word == PARAM_WORD_NOSEND || word == PARAM_WORD_CONFIRM) {
        CTransferDownloadInfo::SetDuplicationFile(word);
    } else {
        SetDuplicationFile(DUPLICATION_FILE_CONFIRM);
    }
}

bool CWebpageDownloadTransferInfo::LoadFromParams()
{
    if (!CTransferDownloadInfo::LoadFromParams())
        return false;
    IsDownloadAction(JsonValueToBool(Member(PARAM_USE_DOWNLOAD_ACTION_KEY), false));
    IsStream(JsonValueToBool(Member(PARAM_IS_STREAM_KEY), false));
    SetDownloadPath(JsonValueToWideString(Member(PARAM_DOWNLOAD_PATH_KEY), std::wstring()));
    if (!GetIsCrypt())
        SetIsCrypt(JsonValueToBool(Member(PARAM_USE_CRYPT_KEY), false));
    const std::wstring resumeType = JsonValueToWideString(Member(PARAM_RESUME_TYPE_KEY), std::wstring());
    if (!resumeType.empty())
        SetDuplicationFile(resumeType);
    LoadPageParams();
    return true;
}
