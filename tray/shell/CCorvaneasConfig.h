// The tray's read-only view of the agent's "corvaneas.conf" and "host.conf".
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

// Where "corvaneas.conf" lies.
inline constexpr const wchar_t* CORVANEAS_INSTALL_FOLDER = L"/opt/corvane-agent";
inline constexpr const char* CORVIOT_PATH_KEYWORD = "corvaneas_path";
inline constexpr const char* LOG_KEYWORD = "logPath";
inline constexpr const char* SHOW_TRAY_ICON_KEYWORD = "showTrayIcon";
inline constexpr const char* SLICE_TRANSFER_KEYWORD = "sliceTransfer";
inline constexpr const char* PAGE_ORIGINS_KEYWORD = "pageOrigins";
inline constexpr const char* LOCAL_USERS_KEYWORD = "localUsers";
inline constexpr const wchar_t* LOGIN_DEFAULT_URL = L"";

class CCorvaneasConfig {
public:
    static std::shared_ptr<CCorvaneasConfig> Instance();
    static void FreeInstance();

    // Reads "corvaneas.conf", then "host.conf"; true when "corvaneas.conf" was read.
    bool Parse();
    bool ParseIotConfig();
    bool LoadHostConf();

    // The agent directory with a leading "~" replaced by the home directory.
    std::string GetCorvIotPath() const;
    std::wstring GetOriginCallbackUrl() const;
    std::wstring GetDestinationCallbackUrl() const;
    void SetOriginCallbackUrl(const std::wstring& url);
    void SetDestinationCallbackUrl(const std::wstring& url);

    std::string GetUniqueId() const { return m_uniqueId; }
    void SetUniqueId(const std::string& id) { m_uniqueId = id; }
    std::wstring GetIotConfigPath() const { return m_installFolder; }
    std::string GetHost() const { return m_host; }
    std::wstring GetSyncCommandUrl() const { return m_syncCommandUrl; }
    void SetSyncCommandUrl(const std::wstring& url) { m_syncCommandUrl = url; }
    int GetSyncCommandDelay() const { return m_syncCommandDelay; }
    std::wstring GetMessageUrl() const { return m_messageUrl; }
    void SetMessageUrl(const std::wstring& url) { m_messageUrl = url; }
    bool IsShowTrayIcon() const { return m_showTrayIcon; }
    bool IsSliceTranfser() const { return m_sliceTransfer; }
    // Whether the page URL (an Origin or a Referer) has the origin of one of "pageOrigins".
    bool IsPageOrigin(const std::string& pageUrl) const;
    // The user names of "localUsers" (besides the tray's own user and root, whose local
    // processes may call the tray).
    std::vector<std::string> GetLocalUsers() const;
    void SetSqliteDbPath(const std::string& path) { m_databaseFolder = path; }
    // The database folder, else the agent directory ("~" expanded).
    std::string GetSqliteDbPath() const;

    std::wstring GetServiceName() const;
    void SetServiceName(const std::wstring& name) { m_serviceName = name; }
    std::wstring GetVekUrl() const;
    void SetVekUrl(const std::wstring& url) { m_vekUrl = url; }
    void SetDefaultVekUrl(const std::wstring& url) { m_defaultVekUrl = url; }
    std::wstring GetDailyBackupUrl() const;
    void SetDailyBackupUrl(const std::wstring& url) { m_dailyBackupUrl = url; }
    void SetDefaultDailyBackupUrl(const std::wstring& url) { m_defaultDailyBackupUrl = url; }

    // Tests read the files of another installation folder.
    void SetInstallFolderForTest(const std::wstring& folder) { m_testInstallFolder = folder; }

private:
    CCorvaneasConfig() = default;

    static std::string ExpandHome(const std::string& path);

    std::mutex m_mainLock;
    std::mutex m_hostLock;
    mutable std::shared_mutex m_originLock;
    mutable std::mutex m_pageOriginLock;
    std::vector<std::string> m_pageOrigins;
    std::vector<std::string> m_localUsers;
    mutable std::shared_mutex m_destinationLock;
    std::wstring m_installFolder;
    std::wstring m_testInstallFolder;
    std::string m_agentDirectory;
    std::string m_databaseFolder;
    std::string m_host;
    std::string m_uniqueId;
    std::wstring m_syncCommandUrl;
    int m_syncCommandDelay = 200;
    std::wstring m_defaultServiceName;
    std::wstring m_serviceName;
    std::wstring m_defaultVekUrl = LOGIN_DEFAULT_URL;
    std::wstring m_vekUrl;
    std::wstring m_defaultDailyBackupUrl;
    std::wstring m_dailyBackupUrl;
    std::wstring m_messageUrl;
    std::wstring m_originCallbackUrl;
    std::wstring m_destinationCallbackUrl;
    bool m_showTrayIcon = true;
    bool m_sliceTransfer = false;

    static std::shared_ptr<CCorvaneasConfig> s_instance;
};
