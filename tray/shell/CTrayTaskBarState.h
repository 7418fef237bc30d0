// The shared state of the tray icon object that any thread reads and changes under its
// locks: sign-in texts, running transfers, message count, string table, open dialog ids,
// daily-backup schedules and remembered folders, with the reports to the agent. It holds
// no window; CTrayTaskBar adds the icon, menu and GUI events on top.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/core/CorvJson.h"

class CDailyBackupScheduleInfoList;
class CTimedWait;

// Opens an http:// or https:// URL with xdg-open (no shell) and waits for the opener;
// false for any other text or when the opener cannot be run.
bool OpenURL(const std::wstring& url);
// Starts xdg-open on an existing folder without waiting; false when the folder does not
// exist or the opener cannot be started.
bool OpenFolder(const std::wstring& folder);

class CTrayTaskBarState {
public:
    CTrayTaskBarState();
    virtual ~CTrayTaskBarState();
    CTrayTaskBarState(const CTrayTaskBarState&) = delete;
    CTrayTaskBarState& operator=(const CTrayTaskBarState&) = delete;

    // Sign-in state. SetLoginId stores the id and reports it to the agent's /response
    // (up to 5 tries) before it returns.
    void SetLoginId(const std::wstring& id);
    std::wstring GetLoginId() const;
    void SetVekUrl(const std::wstring& url);
    std::wstring GetVekUrl() const;
    void SetDailyBackupUrl(const std::wstring& url);
    std::wstring GetDailyBackupUrl() const;
    void SetMessageUrl(const std::wstring& url);
    std::wstring GetMessageUrl() const;
    void SetServiceName(const std::wstring& name);
    std::wstring GetServiceName() const;

    // Running transfers.
    void PushTransferId(const std::wstring& id);
    void EraseTransferId(const std::wstring& id);
    int TransferIdCount() const;
    void ClearTransferId();

    // Unread-message count.
    void SetMessageCount(int count);
    // The whole text as a decimal int, else 0.
    void SetMessageCountText(const std::wstring& text);
    // The leading decimal int of the text (blanks and a sign allowed), else 0.
    void SetMessageCountLeading(const std::wstring& text);
    int GetMessageCount() const;

    // Notification texts. An empty text installs the built-in table; text that does not
    // parse returns false and keeps the previous table.
    bool SetStringTable(const std::wstring& json);
    std::wstring GetStringFromStringTable(const std::wstring& key) const;
    std::wstring GetStringTableText() const;
    static std::wstring GetSystemLanguage() { return L"en"; }

    // Open pickers and drop zones.
    void PushDialogId(const std::wstring& id);
    bool HaveDialogId(const std::wstring& id) const;
    void EraseDialogId(const std::wstring& id);
    void ClearDialogIds();
    // Waits at most timeoutMs for NotifyDropZone of the id (a waiter of the same id
    // already waiting is woken first); never holds the table's lock while waiting.
    void WaitDropZone(const std::wstring& id, int timeoutMs = 3000);
    void NotifyDropZone(const std::wstring& id);

    // The tray's copy of the daily-backup schedules.
    void ClearDailyBackupScheduleInfo();
    std::wstring GetDailyBackupShceduleInfo();
    // Replaces a schedule of the same id; false when the value does not load. A run the
    // tray saw start later than the list's last transfer time keeps its time, so a list
    // the agent made before that run does not turn it back.
    bool InsertDailyBackupScheduleInfo(WValue& value);
    void UpdatelastTransferTime(const std::wstring& scheduleId, long seconds);

    // Posts a picked-file envelope to the agent's /response ("fileinfo", up to 5 tries).
    void SendFileInfo(const std::wstring& id, const std::wstring& json);
    // Posts an answer with its own action and field name, as SendFileInfo does.
    void SendDialogAnswer(const char* action, const std::wstring& id, const wchar_t* field, const std::wstring& json);

    // Reports.
    void SendExitTrayToCorvaneas();
    void SendExitTrayToMessageUrl();

    // Desktop hand-offs.
    bool ExecuteTempFile(const std::wstring& path);
    std::wstring GetTempDirectoryPath() const;
    bool CreateUrlShortCut(const std::wstring& url, const std::wstring& name, const std::wstring& icon);
    bool ExistShortCut(const std::wstring& path, const std::wstring& name);
    bool CreateShortcut(const std::wstring& target, const std::wstring& link, const std::wstring& icon, int index,
                        int show);

    // Remembered folders, in the database folder; a reader falls back to the user's
    // downloads folder when the stored text is not an existing directory: the desktop's, else
    // "Downloads" in the home folder, made when missing (empty when it cannot be made).
    void SetLastDownloadPath(const std::wstring& folder);
    std::wstring GetLastDownloadPath() const;
    void SetLastDefaultPath(const std::wstring& folder);
    std::wstring GetLastDefaultPath() const;
    bool SetLastOpenFolderPath(const std::wstring& folder);
    std::wstring GetLastOpenFolderPath() const;

private:
    bool WriteRemembered(const char* fileName, const std::wstring& folder) const;
    std::wstring ReadRemembered(const char* fileName) const;

    mutable std::mutex m_signInLock;
    std::wstring m_loginId;
    std::wstring m_vekUrl;
    std::wstring m_dailyBackupUrl;
    std::wstring m_messageUrl;
    std::wstring m_serviceName;

    mutable std::mutex m_folderFileLock;

    mutable std::mutex m_dialogIdLock;
    std::vector<std::wstring> m_dialogIds;

    mutable std::shared_mutex m_messageCountLock;
    int m_messageCount = 0;

    mutable std::mutex m_transferIdLock;
    std::vector<std::wstring> m_transferIds;

    mutable std::shared_mutex m_stringTableLock;
    WDocument m_stringTable;
    std::wstring m_stringTableText;

    std::unique_ptr<CDailyBackupScheduleInfoList> m_dailyBackupList;
    // The last run start (seconds since 1970) the tray knows of each schedule id.
    std::mutex m_backupRunLock;
    std::map<std::wstring, long long> m_backupRuns;

    std::mutex m_dropZoneWaitLock;
    std::map<std::wstring, std::shared_ptr<CTimedWait>> m_dropZoneWaits;
};
