#include "agent/relay/CMultiAdapterInfo.h"

#include <mutex>

std::wstring CMultiAdapterInfo::GetIpAddress() const
{
    std::shared_lock<std::shared_mutex> lock(m_ipLock);
    return m_ip;
}

void CMultiAdapterInfo::SetIpAddress(const std::wstring& ip)
{
    std::unique_lock<std::shared_mutex> lock(m_ipLock);
    m_ip = ip;
}

int CMultiAdapterInfo::GetTransferringCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_countLock);
    return m_transferringCount;
}

void CMultiAdapterInfo::IncTransferringCount()
{
    std::unique_lock<std::shared_mutex> lock(m_countLock);
    if (m_transferringCount < 2147483647)
        ++m_transferringCount;
}

void CMultiAdapterInfo::DecTransferringCount()
{
    std::unique_lock<std::shared_mutex> lock(m_countLock);
    if (m_transferringCount > 0)
        --m_transferringCount;
}

void CMultiAdapterInfo::PushEnableUrl(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_urlLock);
    m_enableUrls.insert(url);
}

void CMultiAdapterInfo::EraseEnableUrl(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_urlLock);
    m_enableUrls.erase(url);
}

bool CMultiAdapterInfo::ExistEnableUrl(const std::wstring& url) const
{
    std::shared_lock<std::shared_mutex> lock(m_urlLock);
    return m_enableUrls.count(url) != 0;
}
