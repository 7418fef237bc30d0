// The relay's table of local IPv4 addresses (taken once, at first use) and its choice of
// the address for a transfer to an endpoint: the first idle one that a probe found able to
// reach it, else the least busy such one (addresses in text order).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

class CMultiAdapterInfo;

class CMultiAdapterManager {
public:
    static std::shared_ptr<CMultiAdapterManager> Instance();
    // A table of the given addresses (the host's, for Instance).
    explicit CMultiAdapterManager(const std::set<std::wstring>& addresses);

    unsigned GetAdpaterCount() const;
    // The address at that position in text order; empty past the end.
    std::wstring GetIpAddress(unsigned index) const;
    void PushEnableUrl(const std::wstring& ip, const std::wstring& url);
    void EraseEnableUrl(const std::wstring& ip, const std::wstring& url);
    // The chosen address (its count raised by one), or empty when no address reaches url.
    std::wstring GetOptimumIpAddress(const std::wstring& url);
    void DecTransferringCount(const std::wstring& ip);
    // The count of an address; -1 when it is not in the table.
    int GetTransferringCount(const std::wstring& ip) const;
    bool ExistEnableUrl(const std::wstring& ip, const std::wstring& url) const;

private:
    mutable std::shared_mutex m_lock;
    std::map<std::wstring, std::shared_ptr<CMultiAdapterInfo>> m_adapters;
};
