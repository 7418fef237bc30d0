// Proxy selection for outgoing requests.
#pragma once

#include <map>
#include <string>
#include <vector>

// One proxy configuration: flags, proxy address per protocol, bypass list.
class CProxyInfo {
public:
    CProxyInfo();

    bool UseProxy() const;
    void SetUseProxy(bool flag);
    bool IsAutoDetect() const;
    void SetAutoDetect(bool flag);

    bool IsAutoConfigURL() const;
    std::wstring GetAuotConfigUrl() const;
    void SetAutoConfigUrl(const std::wstring& url);

    bool IsProxyURL() const;
    // Stores the address under the protocol ("ALL_PROTOCOL" stands for every protocol).
    void SetProxyUrl(const std::wstring& protocol, const std::wstring& address);
    // The address of the protocol, else the "ALL_PROTOCOL" one, else empty.
    std::wstring GetProxyURL(const std::wstring& protocol) const;

    bool IsProxyByPass() const;
    void SetProxyByPass(const std::wstring& entry);
    std::vector<std::wstring> GetProxyByPass() const;

    // Clears both flags, the addresses and the bypass list; keeps the auto-config URL.
    void Init();

private:
    bool m_useProxy;
    bool m_autoDetect;
    std::wstring m_autoConfigUrl;
    std::map<std::wstring, std::wstring> m_proxyUrls;
    std::vector<std::wstring> m_byPass;
};

// Key of the proxy address that serves every protocol.
inline constexpr const wchar_t* PROXY_ALL_PROTOCOL = L"ALL_PROTOCOL";

// Decides through which proxy, if any, a URL is fetched. Lives for one request.
// No reader of desktop or browser settings exists on this platform, so a fresh
// object never asks for a proxy.
class CProxyConfig {
public:
    CProxyConfig();
    CProxyConfig(const std::wstring& browserInfo, const std::wstring& text);

    void SetBrowserInfo(const std::wstring& text);
    void SetUserAgent(const std::wstring& text);

    void SetUseProxy(bool flag);
    bool GetUseProxy() const;
    void SetAutoDetect(bool flag);
    bool GetAutoDetect() const;
    void SetAutoConfigUrl(const std::wstring& url);

    // "a:1" -> ALL_PROTOCOL; "http=a:1;https=b:2" -> per protocol.
    void SetIEProxyUrl(const std::wstring& text);
    // Appends each non-empty entry of a bypass text (entries separated by ";", "," or white space).
    void SetProxyByPass(const std::wstring& text);
    // Whether the URL's host matches one of the entries ("*" stands for one or more characters).
    bool ExcuteProxyByPass(const std::wstring& url, const std::vector<std::wstring>& entries) const;
    // The proxies to try for the URL; empty for a direct connection.
    std::vector<std::wstring> GetProxyUrl(const std::wstring& url, const std::wstring& localAddress,
                                          const std::wstring& protocol, const std::string& charset);

    // Settings readers; none reads anything on this platform.
    bool ExcuteProxyUrl();
    bool ExcuteAutoConfigUrl(const std::wstring& url, const std::wstring& host, std::wstring& proxy,
                             std::wstring& bypass);
    bool GetFireFoxProxyInfo();
    bool GetChromeProxyInfo();
    bool GetOpera15ProxyInfo();
    bool GetSafariProxyInfo();
    bool GetIEProxyInfo();
    bool GetOpera12ProxyInfo();
    bool GetMacSystemProxyInfo();

    const CProxyInfo& GetProxyInfo() const { return m_proxyInfo; }

private:
    std::wstring m_browserInfo;
    std::wstring m_userAgent;
    std::wstring m_text;
    CProxyInfo m_proxyInfo;
};
