// The local IPv4 addresses a transfer may bind its sessions to.
#pragma once

#include <set>
#include <string>

class CAdapter {
public:
    CAdapter();

    // Replaces the set with the host's usable IPv4 interface addresses (no 127.x, no 0.0.0.0).
    void FindAdapterList();
    // Probes the server of url from every address and drops those whose probe fails
    // at the transport level; any HTTP answer keeps the address.
    void CheckValidAdapterList(const std::wstring& url);

    std::set<std::wstring> GetAdapterList() const;
    // The address at position index modulo the set's size; empty when the set is empty.
    std::wstring GetAdapterList(int index) const;

    // The URL that CheckValidAdapterList probes: scheme (default http) and authority
    // with a trailing "/" when the URL has a path ("https://h:1/a/b" -> "https://h:1/").
    static std::wstring MakeProbeUrl(const std::wstring& url);

private:
    std::set<std::wstring> m_adapters;
};
