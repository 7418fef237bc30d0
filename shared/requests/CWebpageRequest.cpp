#include "shared/requests/CWebpageRequest.h"

#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/RequestJsonKeys.h"

template <class TBase>
CWebpageRequest<TBase>::CWebpageRequest() : m_language(L"en"), m_isVirtualTransfer(false)
{
}

template <class TBase>
CWebpageRequest<TBase>::CWebpageRequest(const std::string& transferId)
    : TBase(transferId), m_language(L"en"), m_isVirtualTransfer(false)
{
}

template <class TBase>
CWebpageRequest<TBase>::~CWebpageRequest() = default;

template <class TBase>
void CWebpageRequest<TBase>::LoadPageParams()
{
    SetLanguage(JsonValueToWideString(this->Member(PARAM_LANGUAGE_KEY), L"en"));
    SetResource(JsonValueToWideString(this->Member(PARAM_RESOURCE_KEY), std::wstring()));
    this->SetDomain(JsonValueToWideString(this->Member(PARAM_DOMAIN_KEY), std::wstring()));
    IsVirtualTransfer(JsonValueToBool(this->Member(PARAM_VIRTUAL_TRANSFER_KEY), false));
}

template class CWebpageRequest<CTransferInfo>;
template class CWebpageRequest<CTransferDownloadInfo>;
