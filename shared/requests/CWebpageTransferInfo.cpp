#include "shared/requests/CWebpageTransferInfo.h"

#include "shared/requests/RequestJsonKeys.h"

CWebpageTransferInfo::CWebpageTransferInfo()
    : m_language(L"en"), m_isVirtualTransfer(false), m_useSmoothGraph(true) {
    SetTransferInfoType(TRANSFER_INFO_WEBPAGE);
}

CWebpageTransferInfo::CWebpageTransferInfo(const std::string& transferId)
    : CTransferInfo(transferId), m_language(L"en"), m_isVirtualTransfer(false), m_useSmoothGraph(true) {
    SetTransferInfoType(TRANSFER_INFO_WEBPAGE);
}

CWebpageTransferInfo::~CWebpageTransferInfo() = default;

bool CWebpageTransferInfo::LoadFromParams() {
    if (!CTransferInfo::LoadFromParams()) return false;
    SetControlID(JsonValueToWideString(Member(PARAM_CONTROL_ID_KEY), std::wstring()));
    if (!GetIsCrypt()) SetIsCrypt(JsonValueToBool(Member(PARAM_USE_CRYPT_KEY), false));
    IsEncryptMetaData(JsonValueToBool(Member(PARAM_ENCRYPT_META_DATA_KEY), false));
    SetLanguage(JsonValueToWideString(Member(PARAM_LANGUAGE_KEY), L"en"));
    SetResource(JsonValueToWideString(Member(PARAM_RESOURCE_KEY), std::wstring()));
    SetDomain(JsonValueToWideString(Member(PARAM_DOMAIN_KEY), std::wstring()));
    IsVirtualTransfer(JsonValueToBool(Member(PARAM_VIRTUAL_TRANSFER_KEY), false));
    UseSmoothGraph(JsonValueToBool(Member(PARAM_USE_SMOOTH_GRAPH_KEY), true));
    return true;
}
