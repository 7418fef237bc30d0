// The tray's process-wide values from its command line: the agent's ports and folders.
// Kept apart from the application object so that code without a GUI can read them.
#pragma once

#include <mutex>
#include <string>

class CTraySettings {
public:
    static CTraySettings& Get();

    void Set(const std::wstring& agentDirectory, const std::wstring& databaseDirectory, int httpPort, int sslPort);

    int GetPort() const;
    int GetSslPort() const;
    // True when the agent's HTTPS port is not 0: the tray then calls it over HTTPS.
    bool IsCorvaneasSsl() const;
    std::wstring GetCorvaneasPath() const;
    std::wstring GetSqliteDbPath() const;

    // One of the agent's URLs: the HTTPS format with the HTTPS port when the agent is
    // reached over HTTPS, else the HTTP format with the HTTP port.
    std::wstring AgentUrl(const wchar_t* httpFormat, const wchar_t* httpsFormat) const;

private:
    CTraySettings() = default;

    mutable std::mutex m_lock;
    std::wstring m_agentDirectory;
    std::wstring m_databaseDirectory;
    int m_httpPort = 0;
    int m_sslPort = 0;
};
