#include "shared/requests/CWebpageTransferInfo.h"

#include "shared/requests/RequestJsonKeys.h"

CWebpageTransferInfo::CWebpageTransferInfo() : m_useSmoothGraph(true) { SetTransferInfoType(TRANSFER_INFO_WEBPAGE); }

CWebpageTransferInfo::CWebpageTransferInfo(const std::string& transferId)
    : CWebpageRequest<CTransferInfo>(transferId), m_useSmoothGraph(true)
{
    SetTransferInfoType(TRANSFER_INFO_WEBPAGE);
}

CWebpageTransferInfo::~CWebpageTransferInfo() = default;

bool CWebpageTransferInfo::LoadFromParams()
{
    if (!CTransferInfo::LoadFromParams())
        return false;
    SetControlID(JsonValueToWideString(Member(PARAM_CONTROL_ID_KEY), std::wstring()));
    if (!GetIsCrypt())
        SetIsCrypt(JsonValueToBool(Member(PARAM_USE_CRYPT_KEY), false));
    IsEncryptMetaData(JsonValueToBool(Member(PARAM_ENCRYPT_META_DATA_KEY), false));
    LoadPageParams();
    UseSmoothGraph(JsonValueToBool(Member(PARAM_USE_SMOOTH_GRAPH_KEY), true));
    return true;
}
