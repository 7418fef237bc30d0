// One local IPv4 address of the relay: the endpoints a probe reached through it and the
// relay transfers running through it now.
#pragma once

#include <set>
#include <shared_mutex>
#include <string>

class CMultiAdapterInfo {
public:
    CMultiAdapterInfo() = default;
    explicit CMultiAdapterInfo(const std::wstring& ip) : m_ip(ip) {}
    CMultiAdapterInfo(const CMultiAdapterInfo&) = delete;
    CMultiAdapterInfo& operator=(const CMultiAdapterInfo&) = delete;

    std::wstring GetIpAddress() const;
    void SetIpAddress(const std::wstring& ip);
    int GetTransferringCount() const;
    void IncTransferringCount();
    // Never below 0.
    void DecTransferringCount();
    void PushEnableUrl(const std::wstring& url);
    void EraseEnableUrl(const std::wstring& url);
    bool ExistEnableUrl(const std::wstring& url) const;

private:
    mutable std::shared_mutex m_ipLock;
    std::wstring m_ip;
    mutable std::shared_mutex m_countLock;
    int m_transferringCount = 0;
    mutable std::shared_mutex m_urlLock;
    std::set<std::wstring> m_enableUrls;
};
