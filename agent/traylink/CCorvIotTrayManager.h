// The agent's tray supervisor: where the tray program and its port file lie, whether the
// tray runs (a /proc scan), its start with the nine start-up values and the wait for its
// port announcement, the tray's port (0: no tray reachable), the exit-tray flag, the
// person-to-person send list, the sign-in id, the address syncs, page requests held for a
// tray dialog, and every call into the tray (HTTPS to 127.0.0.1:<tray port>, verified
// against the installation's certificate).
//
// Calls into the tray are tray requests: a fresh client per attempt, "Accept" and
// "Cache-Control" headers, a multipart form led by `_action`, no pause between attempts.
// Locking calls hold the tray-call lock through all their attempts; waiting for it is
// bounded (TRAY_CALL_LOCK_TIMEOUT), after which the call fails as with port 0.
//
// Held page requests (pickers, drop zone, added local files, and any module's own held
// request through PushCommand/AnswerHeldRequest): the server worker that received the page's
// request waits itself, bounded, and writes its own answer; an answer posted later to
// /response only hands the text to that worker (ResponseCommand). At most
// MAX_HELD_REQUESTS are held; a replaced, forgotten, timed-out request and every held
// request at shut-down end with failure, which the caller answers once with the failure
// block.
//
// Lock order: tray-call lock, then run lock, then start lock and run-tray wait lock; the
// tray-call lock also before the held-request lock and the login-id lock; the login-id
// lock before the address-sync mutex. The thread that announces the tray's port takes
// none of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "shared/requests/WebpageTransferState.h"

struct mg_connection;

// The source of one streamed file write: the caller's buffer, read once from the start.
class CFileWriteData {
public:
    CFileWriteData(std::shared_ptr<unsigned char[]> buffer, int64_t bufferSize);
    int64_t GetBufferSize() const { return m_bufferSize; }
    void SetBufferSize(int64_t size) { m_bufferSize = size; }
    std::shared_ptr<unsigned char[]> GetBuffer() const { return m_buffer; }
    void SetBuffer(std::shared_ptr<unsigned char[]> buffer) { m_buffer = std::move(buffer); }
    int64_t GetSentSize() const { return m_sentSize; }

private:
    friend class CCorvIotTrayManager;
    int64_t m_bufferSize;
    int64_t m_sentSize;
    std::shared_ptr<unsigned char[]> m_buffer;
};

// One page request held for a tray answer.
class CHeldRequest {
public:
    enum State { WAITING, ANSWERED, FAILED };
    CHeldRequest(std::wstring id, mg_connection* connection) : id(std::move(id)), connection(connection) {}
    const std::wstring id;
    mg_connection* const connection;
    State state = WAITING;  // guarded by the supervisor's held-request lock
    std::string body;       // the answer text (UTF-8) once answered
};
using CHeldRequestPtr = std::shared_ptr<CHeldRequest>;

class CCorvIotTrayManager : public std::enable_shared_from_this<CCorvIotTrayManager> {
public:
    static constexpr size_t MAX_HELD_REQUESTS = 16;
    // Bound of the wait for the tray-call lock: the longest a locking call may hold it
    // (five attempts of 30 s and a 30 s start of the tray).
    static constexpr int TRAY_CALL_LOCK_TIMEOUT_MS = 180000;
    // Bound of the wait for a started tray's announcement.
    static constexpr int RUN_TRAY_TIMEOUT_MS = 30000;
    // Bound of a whole folder search (its attempts have no time-out of their own).
    static constexpr int FILE_SEARCH_TIMEOUT_MS = 600000;
    // Bounds of held page requests.
    static constexpr int PICKER_TIMEOUT_MS = 30 * 60 * 1000;
    static constexpr int DROP_ZONE_TIMEOUT_MS = 30 * 60 * 1000;
    static constexpr int ADD_LOCAL_FILES_TIMEOUT_MS = 5 * 60 * 1000;

    CCorvIotTrayManager();
    ~CCorvIotTrayManager();
    CCorvIotTrayManager(const CCorvIotTrayManager&) = delete;
    CCorvIotTrayManager& operator=(const CCorvIotTrayManager&) = delete;

    // Creates the supervisor on first use (and loads its paths).
    static std::shared_ptr<CCorvIotTrayManager> Instance();
    // Ends the address syncs, fails every held request, tells a reachable tray to quit,
    // empties the slot.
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

    // ---- The tray process -----------------------------------------------------------------
    // Whether a process of the agent's own user whose first argument's base name is
    // "corvanest.bin" runs.
    bool IsExistProcess() const;
    // Takes the per-start secret of a tray of this user that runs already (started by an
    // earlier run of the agent) from the environment it started with; false when none.
    bool AdoptRunningTraySecret() const;
    // Starts the tray (posix_spawn: a missing or unrunnable program fails at once) with the
    // nine values; it inherits no descriptor beyond 0-2 and default signal handling.
    bool Execute(const std::string& agentPath, const std::string& databasePath, const std::wstring& vekUrl,
                 const std::wstring& dailyBackupUrl, const std::wstring& serviceName, const std::string& httpPort,
                 const std::string& httpsPort, const std::wstring& startId, bool showTrayIcon);
    // Execute with the values of the configuration and the local server and a fresh id.
    bool ExecuteWithStartValues();
    // Makes sure the tray runs and its port is known: when it runs, reads a missing port
    // from "trayport"; otherwise starts it and waits for its announcement (bounded).
    void RunCorvanest();
    // The web-page and update modules' run-tray step when no tray runs: port 0, start,
    // wait for the announcement. True when a tray announced a port in time.
    bool StartTrayAndWait();
    // Waits until an announcement arrives after `since` (GetAnnouncementCount taken before
    // the start), at most RUN_TRAY_TIMEOUT_MS (settable); false on time-out.
    bool WaitRunTrayCondition(uint64_t since);
    // Wakes every thread waiting for an announcement; the port is stored before.
    void NotifyRunTrayCondition();
    uint64_t GetAnnouncementCount() const;
    void SetRunTrayTimeout(int milliseconds);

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
    // Asks the tray (5 attempts); stores and returns its answer, empty after five failures.
    std::wstring SendGetLoginId();
    bool SendSetLoginId(const std::wstring& loginId, const std::wstring& messageCount, const std::wstring& url,
                        const std::wstring& dailyBackupUrl, const std::wstring& messageUrl,
                        const std::wstring& serviceName, const std::wstring& stringTable);
    bool SendLogout(const std::wstring& logoutId, const std::wstring& url);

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
    // The wait between two exchanges (1 s); tests may shorten it before starting syncs.
    void SetSyncInterval(int milliseconds);

    // ---- Held page requests ---------------------------------------------------------------
    // Holds the request under id (a request held under it before ends with failure). Null
    // when MAX_HELD_REQUESTS are held.
    CHeldRequestPtr PushCommand(const std::wstring& id, mg_connection* connection);
    bool IsExistCommand(const std::wstring& id) const;
    // Forgets the request held under id; its worker ends with failure.
    void RemoveCommand(const std::wstring& id);
    // Hands the answer text to the request held under id; false (nothing written) when none is.
    bool ResponseCommand(const std::wstring& id, const std::string& body);
    // The receiving worker's wait: on an answer within timeout, writes the delayed answer
    // (200, CORS lines, the text) on the request's own connection and returns true; after a
    // time-out, a replacement, RemoveCommand or shut-down returns false having written
    // nothing (the caller answers with the failure block).
    bool AnswerHeldRequest(const CHeldRequestPtr& held, std::chrono::milliseconds timeout);
    size_t GetHeldRequestCount() const;
    // Ends every held request with failure (shut-down).
    void FailAllHeldRequests();
    void SetHeldRequestTimeouts(int pickerMs, int dropZoneMs, int addLocalFilesMs);

    // ---- Dialog calls (one attempt, tray-call lock, no tray start) ---------------------------
    // Each holds the page's request under id and, when the tray took the call, waits for
    // its answer and writes it: true when the page got its answer, false when nothing was
    // written (the caller then answers with the failure block, once).
    bool SendAddLocalFiles(mg_connection* connection, const std::wstring& id, const std::wstring& filePath);
    bool SendShowDropZone(mg_connection* connection, const std::wstring& id, const std::wstring& dropId, int x, int y,
                          int width, int height, bool addEmptyDirectory, bool debug);
    bool SendDownloadPathDialog(mg_connection* connection, const std::wstring& id, const std::wstring& resource,
                                const std::wstring& defaultPath);
    bool SendSelectFolderDialog(mg_connection* connection, const std::wstring& id, const std::wstring& resource,
                                const std::wstring& defaultPath);
    bool SendDirDialog(mg_connection* connection, const std::wstring& id, const std::wstring& resource,
                       const std::wstring& defaultPath);
    bool SendOpenFileDialog(mg_connection* connection, const std::wstring& id, const std::wstring& resource,
                            bool isAddOneFile, const std::wstring& allowExtension);
    // True when an attempt (of five) was answered.
    bool SendOpenAskResumeDialog(const std::string& transferId, const std::wstring& filePath,
                                 const std::wstring& autoFileName, uint64_t fileSize, bool isResumeDownload,
                                 const std::wstring& language, const std::wstring& resource);

    // ---- Tray commands -------------------------------------------------------------------
    std::vector<std::wstring> SendGetProxyUrlList(const std::wstring& url);
    bool SendChangeResource(const std::wstring& stringTable);
    bool SendCreateShortCut(const std::wstring& url, const std::wstring& shortCutName,
                            const std::wstring& iconFileName);
    bool SendOpenFolder(const std::wstring& folderPath);
    bool SendExecuteFile(const std::wstring& filePath);
    // The cached folder; asks the tray only while the cache is empty.
    std::wstring SendGetTempDirectoryPath();
    std::wstring SendGetDailyBackupSchedule();
    // Sends the daily-backup schedules as the source gives them ("[]" without a source).
    bool SendSetDailyBackupSchedule();
    // The daily-backup schedules as JSON array text; start-up sets it before the server
    // starts (the daily-backup manager's list).
    void SetDailyBackupScheduleSource(std::function<std::wstring()> source);
    bool SendTransferStart(const std::wstring& transferId);
    bool SendTransferEnd(const std::wstring& transferId);
    bool SendMessageCount(const std::wstring& messageCount);
    bool SendNotification(const std::wstring& messageType, const std::wstring& title, const std::wstring& content,
                          const std::wstring& userId, const std::wstring& url, const std::wstring& fileCount,
                          const std::wstring& totalFileSize, const std::wstring& folderPath, const std::wstring& param);
    std::wstring SendGetDownloadPath();
    bool SendExistDropZone(const std::wstring& id);
    bool SendHideDropZone(const std::wstring& id);
    bool SendTerminate();
    int SendGetFileCount(const std::wstring& folderPath);
    bool SendNetworkDrive(const std::wstring& filePath, std::wstring& networkPath, std::wstring& connectionName,
                          std::wstring& remainingPath);
    // The tray's version text; empty on failure, with the reason in error.
    std::wstring SendGetVersion(std::wstring& error);

    // ---- Tray transfer commands (no lock, one attempt) -------------------------------------
    bool TrayTransferStart(int transferType, const std::string& transferId, const std::wstring& param,
                           bool retryTransfer, int retryTransferCount);
    bool TrayTransferPause(int transferType, const std::string& transferId);
    bool TrayTransferCancel(int transferType, const std::string& transferId);
    bool TrayTransferAllCancel(int transferType);
    bool TrayDownloadState(const std::string& transferId, eWebpageTransferState& state, std::string& stateText);
    bool TrayUploadState(const std::string& transferId, eWebpageTransferState& state, std::string& stateText);

    // ---- File-handle calls ---------------------------------------------------------------
    std::wstring SendSearchFileInfo(const std::wstring& path);
    std::wstring SendNumberingFileName(const std::wstring& path, const std::wstring& fileName);
    std::wstring SendFileSize(const std::wstring& path);
    bool SendRename(const std::wstring& path, const std::wstring& newPath);
    bool SendIsEmpty(const std::wstring& path);
    bool SendCreateDirectories(const std::wstring& path);
    bool SendIsDirectory(const std::wstring& path);
    bool SendFileTruncate(const std::wstring& path, uint64_t size);
    bool SendCreateFile(const std::wstring& path, bool isTrunc);
    // Streams size bytes of buffer (not copied); on success size is what the tray wrote.
    bool SendFileWrite(const std::wstring& path, uint64_t startOffset, const std::shared_ptr<unsigned char[]>& buffer,
                       int64_t& size);
    // The bytes startOffset..startOffset+size-1; size becomes the count received. Null on
    // failure; an empty array (no request) for size 0.
    std::shared_ptr<unsigned char[]> SendFileRead(const std::wstring& path, uint64_t startOffset, int64_t& size);
    bool SendExistPath(const std::wstring& path, bool isOrigin, uint64_t& freeDiskSpace, std::wstring& errorMessage,
                       const std::wstring& userId, const std::wstring& password);
    bool SendExistPath(const std::wstring& path, bool isOrigin, const std::wstring& userId,
                       const std::wstring& password);
    bool SendExistPath(const std::wstring& path, const std::wstring& userId, const std::wstring& password);
    bool SendSameFile(const std::wstring& path, uint64_t fileSize, const std::wstring& userId,
                      const std::wstring& password);
    bool FileSearch(const std::wstring& uuid, const std::wstring& pattern, const std::wstring& path,
                    bool caseInsensitive, const std::wstring& userId, const std::wstring& password,
                    std::wstring& result);

    // The read callback of a streamed write: the next bytes of a CFileWriteData.
    static size_t FileWrite(char* destination, size_t itemSize, size_t itemCount, void* record);

    // Tests: the bound of the wait for the tray-call lock.
    void SetTrayCallLockTimeout(int milliseconds);

    struct TrayCall;
    struct TrayResult;

private:
    // The tray-call lock: a plain lock whose wait is bounded.
    class CallLock {
    public:
        bool LockFor(std::chrono::milliseconds timeout);
        void Unlock();

    private:
        std::mutex m_mutex;
        std::condition_variable m_free;
        bool m_held = false;
    };
    class CallGuard;

    bool IsSyncUrlAllowed(const std::wstring& url) const;
    TrayResult TrayRequest(const TrayCall& call);
    bool DialogCall(mg_connection* connection, const std::wstring& id, TrayCall& call, int timeoutMs);

    std::wstring m_trayPath;
    std::wstring m_portFilePath;
    std::atomic<int> m_trayPort;

    CallLock m_trayCallLock;
    std::atomic<int> m_trayCallLockTimeoutMs;
    std::wstring m_tempDirectoryPath;  // guarded by the tray-call lock
    mutable std::mutex m_dailyBackupSourceLock;
    std::function<std::wstring()> m_dailyBackupSource;

    std::wstring m_loginId;
    mutable std::shared_mutex m_loginIdLock;

    mutable std::mutex m_sendStartLock;
    std::vector<std::wstring> m_sendStartIds;

    std::mutex m_startLock;
    std::mutex m_runLock;
    mutable std::mutex m_runTrayWaitLock;
    std::condition_variable_any m_runTrayCondition;
    uint64_t m_announcements;  // guarded by m_runTrayWaitLock
    std::atomic<int> m_runTrayTimeoutMs;

    mutable std::mutex m_exitTrayLock;
    bool m_exitTray;

    mutable std::mutex m_heldLock;
    std::condition_variable m_heldChanged;
    std::map<std::wstring, CHeldRequestPtr> m_heldRequests;
    bool m_heldClosed;  // shut-down: nothing more is held
    std::atomic<int> m_pickerTimeoutMs;
    std::atomic<int> m_dropZoneTimeoutMs;
    std::atomic<int> m_addLocalFilesTimeoutMs;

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
