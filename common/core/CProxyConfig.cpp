#include "common/core/CProxyConfig.h"

#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"

// ---- CProxyInfo ----

CProxyInfo::CProxyInfo() : m_useProxy(false), m_autoDetect(false) {}

bool CProxyInfo::UseProxy() const { return m_useProxy; }
void CProxyInfo::SetUseProxy(bool flag) { m_useProxy = flag; }
bool CProxyInfo::IsAutoDetect() const { return m_autoDetect; }
void CProxyInfo::SetAutoDetect(bool flag) { m_autoDetect = flag; }

bool CProxyInfo::IsAutoConfigURL() const { return !m_autoConfigUrl.empty(); }
std::wstring CProxyInfo::GetAuotConfigUrl() const { return m_autoConfigUrl; }
void CProxyInfo::SetAutoConfigUrl(const std::wstring& url) { m_autoConfigUrl = url; }

bool CProxyInfo::IsProxyURL() const { return !m_proxyUrls.empty(); }

void CProxyInfo::SetProxyUrl(const std::wstring& protocol, const std::wstring& address)
{
    m_proxyUrls[protocol] = address;
}

std::wstring CProxyInfo::GetProxyURL(const std::wstring& protocol) const
{
    if (m_proxyUrls.empty())
        return std::wstring();
    auto it = m_proxyUrls.find(protocol);
    if (it != m_proxyUrls.end())
        return it->second;
    it = m_proxyUrls.find(PROXY_ALL_PROTOCOL);
    return it != m_proxyUrls.end() ? it->second : std::wstring();
}

bool CProxyInfo::IsProxyByPass() const { return !m_byPass.empty(); }
void CProxyInfo::SetProxyByPass(const std::wstring& entry) { m_byPass.push_back(entry); }
std::vector<std::wstring> CProxyInfo::GetProxyByPass() const { return m_byPass; }

void CProxyInfo::Init()
{
    m_useProxy = false;
    m_autoDetect = false;
    m_proxyUrls.clear();
    m_byPass.clear();
}

// ---- CProxyConfig ----

namespace {

std::vector<std::wstring> SplitNonEmpty(const std::wstring& text, const std::wstring& separators)
{
    std::vector<std::wstring> items;
    std::wstring::size_type start = 0;
    while (start <= text.size()) {
        std::wstring::size_type end = text.find_first_of(separators, start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// The host of a URL: after "://" when present, up to the first "/", then before the first ":".
std::wstring UrlHost(const std::wstring& url)
{
    std::wstring rest = url;
    std::wstring::size_type scheme = rest.find(L"://");
    if (scheme != std::wstring::npos)
        rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of(L"/?#"));
    std::wstring::size_type at = rest.rfind(L'@');
    if (at != std::wstring::npos)
        rest = rest.substr(at + 1);
    return rest.substr(0, rest.find(L':'));
}

// Wildcard match: each "*" stands for at least one character; not anchored at the end.
bool MatchEntry(const std::wstring& host, const std::wstring& entry)
{
    if (entry.find(L'*') == std::wstring::npos)
        return host == entry;
    std::vector<std::wstring> pieces = SplitNonEmpty(entry, L"*");
    if (pieces.empty())
        return !host.empty();
    bool anchored = entry[0] != L'*';
    std::wstring::size_type start = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::wstring::size_type pos = host.find(pieces[i], start);
        if (pos == std::wstring::npos)
            return false;
        if (i == 0 && anchored) {
            if (pos != 0)
                return false;
        } else if (pos <= start) {
            return false;
        }
        start = pos + pieces[i].size();
    }
    return true;
}

}  // namespace

CProxyConfig::CProxyConfig() {}

CProxyConfig::CProxyConfig(const std::wstring& browserInfo, const std::wstring& text)
    : m_browserInfo(browserInfo), m_text(text)
{
}

void CProxyConfig::SetBrowserInfo(const std::wstring& text) { m_browserInfo = text; }
void CProxyConfig::SetUserAgent(const std::wstring& text) { m_userAgent = text; }
void CProxyConfig::SetUseProxy(bool flag) { m_proxyInfo.SetUseProxy(flag); }
bool CProxyConfig::GetUseProxy() const { return m_proxyInfo.UseProxy(); }
void CProxyConfig::SetAutoDetect(bool flag) { m_proxyInfo.SetAutoDetect(flag); }
bool CProxyConfig::GetAutoDetect() const { return m_proxyInfo.IsAutoDetect(); }
void CProxyConfig::SetAutoConfigUrl(const std::wstring& url) { m_proxyInfo.SetAutoConfigUrl(url); }

void CProxyConfig::SetIEProxyUrl(const std::wstring& text)
{
    std::vector<std::wstring> items = SplitNonEmpty(text, L";");
    if (items.empty())
        return;
    if (items.size() == 1) {
        m_proxyInfo.SetProxyUrl(PROXY_ALL_PROTOCOL, items[0]);
        return;
    }
    for (const std::wstring& item : items) {
        std::wstring::size_type eq = item.find(L'=');
        if (eq == std::wstring::npos)
            m_proxyInfo.SetProxyUrl(item, item);
        else
            m_proxyInfo.SetProxyUrl(item.substr(0, eq), item.substr(eq + 1));
    }
}

void CProxyConfig::SetProxyByPass(const std::wstring& text)
{
    for (const std::wstring& entry : SplitNonEmpty(text, L"; ,\t\r\n"))
        m_proxyInfo.SetProxyByPass(entry);
}

bool CProxyConfig::ExcuteProxyByPass(const std::wstring& url, const std::vector<std::wstring>& entries) const
{
    if (entries.empty())
        return false;
    std::wstring host = UrlHost(url);
    for (const std::wstring& entry : entries) {
        if (!entry.empty() && MatchEntry(host, entry))
            return true;
    }
    return false;
}

std::vector<std::wstring> CProxyConfig::GetProxyUrl(const std::wstring& url, const std::wstring& /*localAddress*/,
                                                    const std::wstring& protocol, const std::string& charset)
{
    std::vector<std::wstring> result;
    if (m_proxyInfo.IsAutoConfigURL()) {
        // The script is fetched, but no script can be run here: direct connection.
        CCorvCURL curl("", 10, 30, false, "", "", true);
        CResponseData answer(charset);
        curl.SetCharset(charset);
        curl.SetURL(m_proxyInfo.GetAuotConfigUrl());
        curl.SetResponseHeaderPtr(&answer);
        curl.SetDownloadDataPtr(&answer, WriteResponseData);
        curl.Perform();
        return result;
    }
    if (!m_proxyInfo.IsProxyURL())
        return result;
    result.push_back(m_proxyInfo.GetProxyURL(protocol));
    if (ExcuteProxyByPass(url, m_proxyInfo.GetProxyByPass()))
        result.clear();
    return result;
}

bool CProxyConfig::ExcuteProxyUrl() { return false; }

bool CProxyConfig::ExcuteAutoConfigUrl(const std::wstring&, const std::wstring&, std::wstring&, std::wstring&)
{
    return false;
}

bool CProxyConfig::GetFireFoxProxyInfo() { return true; }
bool CProxyConfig::GetChromeProxyInfo() { return false; }
bool CProxyConfig::GetOpera15ProxyInfo() { return false; }
bool CProxyConfig::GetSafariProxyInfo() { return false; }

bool CProxyConfig::GetIEProxyInfo()
{
    m_proxyInfo.Init();
    return false;
}

bool CProxyConfig::GetOpera12ProxyInfo()
{
    m_proxyInfo.Init();
    return false;
}

bool CProxyConfig::GetMacSystemProxyInfo()
{
    m_proxyInfo.Init();
    return false;
}
