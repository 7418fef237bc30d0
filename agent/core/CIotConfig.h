// The agent's configuration singleton: "corvaneas.conf" (installation folder, read only)
// and "host.conf" (agent folder, read and rewritten), the values that live only while the
// process runs (send-service login overrides, location, measured speeds), the derived
// paths and the location lookup.
//
// Its dispatch-server operations keep their names here and live in agent/dispatch/: the
// registration (CIotConfigDispatch.cpp) and the remote-command poll, an object of its own
// (CSyncCommandPoll) that the configuration owns, wakes and ends.
//
// Lock order: parse lock, then save lock, then the value lock and the two callback-URL
// locks. The value lock is held only for one copy or one map operation; the poll's locks
// are not taken while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/core/CorvJson.h"

class CCommandPollLink;
class CExecuteCommandThread;
class CSyncCommandPoll;

class CIotConfig {
public:
    // Makes the runner of one polled command (tests put a stand-in here).
    using CommandFactory = std::function<std::shared_ptr<CExecuteCommandThread>(const WValue& command)>;

    CIotConfig();
    ~CIotConfig();
    CIotConfig(const CIotConfig&) = delete;
    CIotConfig& operator=(const CIotConfig&) = delete;

    static std::shared_ptr<CIotConfig> Instance();
    // Stops the command poll, waits for a running save, joins the poll and the command
    // threads and empties the slot.
    static void FreeInstance();

    // ---- Files --------------------------------------------------------------------
    // corvaneas.conf, then host.conf; false when corvaneas.conf cannot be read, and then
    // problem (when given) names the file and says what is wrong with it.
    bool Parse(std::string* problem = nullptr);
    bool ParseIotConfig(std::string* problem = nullptr);
    // False only when host.conf cannot be opened.
    bool LoadHostConf();
    // Writes host.conf (JSON, nine members) through a temporary file, fsync and rename,
    // mode 0600. False, with the old file kept, when any step fails.
    bool SaveHostConf();

    // ---- Connection data ----------------------------------------------------------
    void SetHost(std::string host);
    void SetUniqueId(std::string uniqueId);
    void SetSyncCommandUrl(std::wstring url);
    bool ClearHostFile();
    void SetOriginCallbackUrl(std::wstring url);
    void SetDestinationCallbackUrl(std::wstring url);
    std::wstring GetOriginCallbackUrl() const;
    std::wstring GetDestinationCallbackUrl() const;

    // ---- Login overrides (never saved) --------------------------------------------
    void SetVekUrl(std::wstring url);
    void SetDailyBackupUrl(std::wstring url);
    void SetServiceName(std::wstring name);
    void SetMessageUrl(std::wstring url);
    // Override when non-empty, else the host.conf default.
    std::wstring GetVekUrl() const;
    std::wstring GetDailyBackupUrl() const;
    std::wstring GetServiceName() const;
    // The host.conf send-service URL ("url"), without the override.
    std::wstring GetDefaultVekUrl() const;
    std::wstring GetMessageUrl() const;

    // ---- Plain values -------------------------------------------------------------
    std::wstring GetLatitude() const;
    std::wstring GetLongitude() const;
    std::wstring GetSyncCommandUrl() const;
    int GetSyncCommandDelay() const;
    std::string GetHost() const;
    std::string GetUniqueId() const;
    bool IsShowTrayIcon() const;
    bool IsSliceTranfser() const;
    // The location service's base URL from corvaneas.conf; empty: no lookup.
    std::string GetLocationUrl() const;
    // The page origins of corvaneas.conf's "managementOrigins".
    std::vector<std::string> GetManagementOrigins() const;
    // True when the page URL (an Origin or a Referer) has the scheme, host and port of one
    // listed origin, compared exactly (scheme and host ignoring case, default ports filled).
    bool IsManagementOrigin(const std::string& pageUrl) const;
    // The same for corvaneas.conf's "pageOrigins", the pages that may use the page modules.
    std::vector<std::string> GetPageOrigins() const;
    bool IsPageOrigin(const std::string& pageUrl) const;
    // The user names of corvaneas.conf's "localUsers".
    std::vector<std::string> GetLocalUsers() const;
    // corvaneas.conf's "relayHeldBytes": the most bytes the relay holds at once; 0 (the
    // default): what leaves 1 % of the destination's file system (at most 1 GiB) free.
    uint64_t GetRelayHeldBytes() const;
    // corvaneas.conf's "relayHoldSeconds": how long both sides of a held relay transfer may
    // be silent before it is removed; 0 (the default): 24 hours.
    long GetRelayHoldSeconds() const;

    // ---- Paths (a leading "~" becomes the home folder) -----------------------------
    std::wstring GetInstallPath() const;
    std::string GetCorvIotPath() const;
    std::string GetSqliteDbPath() const;
    std::string GetPropertyDataPath() const;
    std::string GetHostFilePath() const;
    std::string GetIotConfigFilePath() const;

    // ---- Speed-check values ---------------------------------------------------------
    void SetSpeedCheckValue(std::wstring url, uint64_t value);
    uint64_t GetSpeedCheckValue(const std::wstring& url) const;
    void EraseSpeedCheckValue(const std::wstring& url);

    // ---- Registration (agent/dispatch/CIotConfigDispatch.cpp) and location ------------
    std::wstring GetCorvIotInfo() const;
    // The machine's address record {"Ip", "Port", "Macaddress", "UniqueId" (when given),
    // "Os", "Ssl": false} as compact JSON.
    static std::wstring AddressRecord(const std::wstring* uniqueId);
    bool SendRegister();
    bool FindServerInfo();

    // ---- Remote-command poll (CSyncCommandPoll, made at the first of these calls) ------
    bool RunSyncCommandThread();
    void SyncCommand();
    bool SendSyncCommand();
    bool EraseCommand(std::wstring id);
    void TerminateSyncCommandThread();
    void JoinSyncCommandThread();
    // The ids of the commands running now, in ascending order.
    std::vector<std::wstring> GetRunningCommandIds() const;
    // Replaces the runner factory; an empty function restores CExecuteCommandThread.
    void SetCommandFactory(CommandFactory factory);

    // Location text kept only when it reads as a decimal number ("-12.5", "127", "1e-3");
    // anything else, the empty text included, gives "0".
    static std::wstring NumericOrZero(const std::wstring& text);
    // Scheme, lower-cased host and port ("https://a.example:443") of an http(s) URL;
    // empty for anything else.
    static std::string UrlOrigin(const std::string& url);

private:
    void WakeSyncCommand();
    // The poll (agent/dispatch/), made on first use; the one that exists, if any.
    std::shared_ptr<CSyncCommandPoll> CommandPoll();
    std::shared_ptr<CSyncCommandPoll> ExistingCommandPoll() const;
    std::shared_ptr<CCommandPollLink> PollLink() const;
    std::string ExpandedAgentPath() const;
    void ApplyHostConfJson(const std::string& text, bool& parsed);
    void ApplyHostConfOlderForm(const std::string& text);

    std::mutex m_parseLock;
    std::mutex m_saveLock;
    mutable std::shared_mutex m_originCallbackLock;
    mutable std::shared_mutex m_destinationCallbackLock;

    std::wstring m_installPath;
    std::string m_agentPath;
    std::string m_host;
    std::wstring m_latitude;
    std::wstring m_longitude;
    std::string m_uniqueId;
    std::wstring m_syncCommandUrl;
    int m_syncCommandDelay;
    std::wstring m_defaultServiceName;
    std::wstring m_serviceName;
    std::wstring m_defaultVekUrl;
    std::wstring m_vekUrl;
    std::wstring m_defaultDailyBackupUrl;
    std::wstring m_dailyBackupUrl;
    std::wstring m_messageUrl;
    std::wstring m_originCallbackUrl;
    std::wstring m_destinationCallbackUrl;
    bool m_showTrayIcon;
    bool m_sliceTransfer;
    std::string m_locationUrl;
    std::vector<std::string> m_managementOrigins;
    std::vector<std::string> m_pageOrigins;
    std::vector<std::string> m_localUsers;
    uint64_t m_relayHeldBytes = 0;
    long m_relayHoldSeconds = 0;
    bool m_saveInProgress;

    mutable std::mutex m_pollLinkLock;  // guards m_pollLink
    std::shared_ptr<CCommandPollLink> m_pollLink;

    std::map<std::wstring, uint64_t> m_speedCheckValues;
    mutable std::mutex m_valueLock;

    static std::shared_ptr<CIotConfig> m_iotConfig;
};
