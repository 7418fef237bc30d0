// The agent's tray supervisor: where the tray program and its port file lie, the tray's
// port (0: no tray reachable), the exit-tray flag, the person-to-person send list, the
// sign-in id, the address syncs and every call into the tray.
//
// Lock order: tray-call lock, then run lock, then start lock and run-tray wait lock; the
// tray-call lock also before the held-request lock and the login-id lock; the login-id
// lock before the address-sync mutex. The thread that announces the tray's port takes
// none of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

class CCorvIotTrayManager : public std::enable_shared_from_this<CCorvIotTrayManager> {
public:
    CCorvIotTrayManager();
    ~CCorvIotTrayManager();
    CCorvIotTrayManager(const CCorvIotTrayManager&) = delete;
    CCorvIotTrayManager& operator=(const CCorvIotTrayManager&) = delete;

    // Creates the supervisor on first use (and loads its paths).
    static std::shared_ptr<CCorvIotTrayManager> Instance();
    // Ends the address syncs, tells a reachable tray to quit, empties the slot.
    static void FreeInstance();

    // ---- Paths and port ---------------------------------------------------------------
    void LoadCorvIotTrayPath();
    std::wstring GetCorvIotTrayPath() const;
    std::wstring GetCorvIotTrayPortFilePath() const;
    void SetCorvIotTrayPort(int port);
    // The port rule of PortFromText; 0 when the text is not a port.
    void SetCorvIotTrayPort(const std::wstring& text);
    int GetCorvIotTrayPort() const;
    // The port read from "trayport", or 0; not stored.
    int GetCorvIotTrayPortFromFile() const;
    // A whole decimal text (optional sign, digits, nothing else) naming a port 1..65535;
    // anything else gives 0.
    static int PortFromText(const std::string& text);

    // ---- The tray's announcement ------------------------------------------------------
    // Wakes every thread waiting for the tray to come up; the port is stored before.
    void NotifyRunTrayCondition();
    // Announcements seen so far.
    uint64_t GetAnnouncementCount() const;

    // ---- Flags and lists ----------------------------------------------------------------
    bool IsExitTray() const;
    void IsExitTray(bool exiting);
    void PushSendTransferStartId(const std::wstring& id);
    void RemoveSendTransferStartId(const std::wstring& id);
    void ClearSendTransferStartId();
    int GetSendTransferStartCount() const;

    // ---- Sign-in state ------------------------------------------------------------------
    std::wstring GetLoginId() const;
    // Stores the id; a non-empty one wakes one waiting address sync.
    void SetLoginId(const std::wstring& loginId);

    // ---- Address syncs ------------------------------------------------------------------
    // Starts an address sync for url unless one runs for it. Only URLs on the sync host of
    // the sign-in (SetSyncIpHost) or of host.conf's send-service URL, over http or https,
    // are accepted; any other URL gives false.
    bool RunSyncIpThread(const std::wstring& url);
    void Entry(const std::wstring& url);
    void SendSyncIp(const std::wstring& url, bool& quit);
    void TerminateSyncIpThread();
    void JoinSyncIpThread();
    void SetSyncIpHost(const std::wstring& url);
    std::wstring GetSyncIpHost() const;
    // URLs with a running address sync, in order.
    std::vector<std::wstring> GetSyncIpUrls() const;
    // Seconds between two exchanges (1); tests may shorten it before starting syncs.
    void SetSyncInterval(int milliseconds);

    // ---- Calls into the tray ------------------------------------------------------------
    bool SendMessageCount(const std::wstring& messageCount);
    bool SendNotification(const std::wstring& messageType, const std::wstring& title, const std::wstring& content,
                          const std::wstring& userId, const std::wstring& url, const std::wstring& fileCount,
                          const std::wstring& totalFileSize, const std::wstring& folderPath,
                          const std::wstring& param);
    // The tray's version text; empty on failure, with the reason in error.
    std::wstring SendGetVersion(std::wstring& error);
    bool SendTerminate();
    // Hands the tray's answer (UTF-8) to the page request held under id; false when none is.
    bool ResponseCommand(const std::wstring& id, const std::string& body);

private:
    bool IsSyncUrlAllowed(const std::wstring& url) const;

    std::wstring m_trayPath;
    std::wstring m_portFilePath;
    std::atomic<int> m_trayPort;

    std::wstring m_loginId;
    mutable std::shared_mutex m_loginIdLock;

    mutable std::mutex m_sendStartLock;
    std::vector<std::wstring> m_sendStartIds;

    mutable std::mutex m_runTrayWaitLock;
    std::condition_variable_any m_runTrayCondition;
    uint64_t m_announcements;   // guarded by m_runTrayWaitLock

    mutable std::mutex m_exitTrayLock;
    bool m_exitTray;

    std::mutex m_syncIpMutex;
    std::condition_variable_any m_syncIpCondition;
    std::atomic<bool> m_syncIpStop;
    std::atomic<int> m_syncIntervalMs;
    std::wstring m_syncIpHost;
    mutable std::shared_mutex m_syncIpHostLock;
    mutable std::mutex m_syncThreadLock;
    std::map<std::wstring, std::shared_ptr<boost::thread>> m_syncThreads;

    static std::shared_ptr<CCorvIotTrayManager> m_trayManager;
};
