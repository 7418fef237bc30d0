// The agent's "/send" module: the send service's API. The service's page signs the user in
// and out (the login id lives in the tray supervisor, the service URLs in the
// configuration), has the tray show notifications and the message count, starts and
// cancels sends and receives, restores backups, stores daily-backup schedules and opens the
// tray's windows; a sending user's agent announces sends with "sendTransferStart" and
// "sendTransferEnd"; the tray posts "sendDownload".
//
// Callers (its action table): listed pages everything; the tray "send" and "sendDownload"
// (a notification click: its receive goes into the tray's download folder and keeps
// existing files, whatever the notification names); other machines only
// "sendTransferStart", "sendTransferEnd" and "message". Every other caller gets the failure
// block.
#pragma once

#include <mutex>
#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CCorvSendModule : public CCorvParser {
public:
    CCorvSendModule();
    ~CCorvSendModule() override;

    static const local_actions::ActionTable<CCorvSendModule>& Actions();
    bool Run(const local_actions::ActionCall& call);

    // The "error" numbers of the "login" and "canLogout" answers (none: no "error" member).
    enum eLoginError : int {
        LOGIN_ERROR_NONE = 0,
        LOGIN_ERROR_OTHER_ID = 1,  // no "url", and the tray is signed in as someone else (or nobody)
        LOGIN_ERROR_NO_TRAY = 2,   // the tray did not run and could not be started
    };
    enum eLogoutError : int {
        LOGOUT_ERROR_NONE = 0,
        LOGOUT_ERROR_OTHER_ID = 1,  // the tray is signed in as someone else
        LOGOUT_ERROR_SENDING = 2,   // a send runs, or an announced receive has not ended
    };

    static std::string GetJsonResult(bool value, int error);
    static std::string GetJsonResult(bool value, const std::wstring& key, const std::wstring& text);

    // ---- Session ------------------------------------------------------------------------
    bool Login(std::wstring param, eLoginError& error);
    bool Logout(std::wstring param);
    bool IsLogin(std::wstring param);
    bool CanLogout(std::wstring param, eLogoutError& error);
    bool Message(std::wstring param);
    bool MessageCount(std::wstring param);
    bool SyncIp(std::wstring param);
    bool ChangeResource(std::wstring param);
    std::wstring GetAgentInfo(std::wstring param);

    // ---- Sends, receives, restores, schedules ---------------------------------------------
    bool SendUpload(std::wstring param);
    bool SendDownload(std::wstring param);
    bool SendUploadCancel(std::wstring param);
    bool SendDownloadCancel(std::wstring param);
    bool SendTransferStart(std::wstring param);
    bool SendTransferEnd(std::wstring param);
    bool Restore(std::wstring param);
    bool InsertSchedule(std::wstring param);

    // ---- Tray windows (true: the page got the tray's answer) -----------------------------
    bool OpenFileDialog(mg_connection* connection, std::wstring param);
    bool DirDialog(mg_connection* connection, std::wstring param);
    bool SelectFolderDialog(mg_connection* connection, std::wstring param);
    bool ShowDropZone(mg_connection* connection, std::wstring param);
    bool HideDropZone(std::wstring param);
    bool GetDownloadPath(std::wstring param, std::wstring& path);
    bool OpenFolder(std::wstring param);

    // Ends the old service's work: daily-backup schedules, sends and receives.
    static void EndServiceWork();

private:
    std::mutex m_mutex;
    bool m_fromTray = false;  // the request is the tray's
};
