#include "agent/relay/CMultiAdapterManager.h"

#include <mutex>

#include "agent/relay/CMultiAdapterInfo.h"
#include "common/core/CorvUtility.h"

std::shared_ptr<CMultiAdapterManager> CMultiAdapterManager::Instance()
{
    static std::shared_ptr<CMultiAdapterManager> manager = std::make_shared<CMultiAdapterManager>(GetLocalIpList());
    return manager;
}

CMultiAdapterManager::CMultiAdapterManager(const std::set<std::wstring>& addresses)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    for (const std::wstring& ip : addresses)
        m_adapters[ip] = std::make_shared<CMultiAdapterInfo>(ip);
}

unsigned CMultiAdapterManager::GetAdpaterCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return static_cast<unsigned>(m_adapters.size());
}

std::wstring CMultiAdapterManager::GetIpAddress(unsigned index) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (index >= m_adapters.size())
        return std::wstring();
    auto it = m_adapters.begin();
    std::advance(it, index);
    return it->first;
}

void CMultiAdapterManager::PushEnableUrl(const std::wstring& ip, const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto it = m_adapters.find(ip);
    if (it != m_adapters.end())
        it->second->PushEnableUrl(url);
}

void CMultiAdapterManager::EraseEnableUrl(const std::wstring& ip, const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto it = m_adapters.find(ip);
    if (it != m_adapters.end())
        it->second->EraseEnableUrl(url);
}

std::wstring CMultiAdapterManager::GetOptimumIpAddress(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    int best = 2147483647;
    std::shared_ptr<CMultiAdapterInfo> chosen;
    for (const auto& entry : m_adapters) {
        if (!entry.second->ExistEnableUrl(url))
            continue;
        const int count = entry.second->GetTransferringCount();
        if (count == 0) {
            chosen = entry.second;
            break;
        }
        if (count < best) {
            best = count;
            chosen = entry.second;
        }
    }
    if (!chosen)
        return std::wstring();
    chosen->IncTransferringCount();
    return chosen->GetIpAddress();
}

void CMultiAdapterManager::DecTransferringCount(const std::wstring& ip)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto it = m_adapters.find(ip);
    if (it != m_adapters.end())
        it->second->DecTransferringCount();
}

int CMultiAdapterManager::GetTransferringCount(const std::wstring& ip) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    auto it = m_adapters.find(ip);
    return it == m_adapters.end() ? -1 : it->second->GetTransferringCount();
}

bool CMultiAdapterManager::ExistEnableUrl(const std::wstring& ip, const std::wstring& url) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    auto it = m_adapters.find(ip);
    return it != m_adapters.end() && it->second->ExistEnableUrl(url);
}
