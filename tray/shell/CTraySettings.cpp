/*
 * Keeps the agent's ports and folders behind one mutex and builds the agent's URLs from them. Set
 * replaces all four values under one lock, while each getter locks separately and returns a copy.
 * Until Set has run, both ports are 0 and the folders are empty.
 */
#include "tray/shell/CTraySettings.h"

#include <cwchar>

CTraySettings& CTraySettings::Get()
{
    static CTraySettings settings;
    return settings;
}

void CTraySettings::Set(const std::wstring& agentDirectory, const std::wstring& databaseDirectory, int httpPort,
                        int sslPort)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_agentDirectory = agentDirectory;
    m_databaseDirectory = databaseDirectory;
    m_httpPort = httpPort;
    m_sslPort = sslPort;
}

int CTraySettings::GetPort() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_httpPort;
}

int CTraySettings::GetSslPort() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sslPort;
}

bool CTraySettings::IsCorvaneasSsl() const { return GetSslPort() != 0; }

std::wstring CTraySettings::GetCorvaneasPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_agentDirectory;
}

std::wstring CTraySettings::GetSqliteDbPath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_databaseDirectory;
}

// Takes no lock itself, because the getters lock the same non-recursive mutex. With an HTTPS port
// of 8443 the HTTPS format receives 8443; with 0 the HTTP format receives the HTTP port. Each
// format must take one int.
std::wstring CTraySettings::AgentUrl(const wchar_t* httpFormat, const wchar_t* httpsFormat) const
{
    const bool ssl = IsCorvaneasSsl();
    wchar_t url[256];
    std::swprintf(url, sizeof(url) / sizeof(url[0]), ssl ? httpsFormat : httpFormat, ssl ? GetSslPort() : GetPort());
    return url;
}
