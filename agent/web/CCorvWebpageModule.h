// The agent's "/webpage" module: the browser component's API. A page posts `_action` and a
// `_param` JSON text; the module starts, polls, pauses and cancels the agent's page jobs
// (through the job manager), reaches the tray's windows (the page's request is held by the
// tray supervisor until the tray reports on /response), reads and clears the resume list
// and gives the version texts.
//
// Answers: "HTTP/1.1 200 OK", text/html, the CORS lines and the UTF-8 body; false from Run
// makes the router answer the failure block once.
#pragma once

#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CCorvWebpageModule : public CCorvParser {
public:
    CCorvWebpageModule();
    ~CCorvWebpageModule() override;

    // Every action: listed pages.
    static const local_actions::ActionTable<CCorvWebpageModule>& Actions();
    bool Run(const local_actions::ActionCall& call);

    // Makes sure the tray runs: one start at a time, waiting (bounded) for its port.
    static void RunTray();

    // The "error" numbers of the answers (none: no "error" member).
    enum eError : int {
        ERROR_NONE = 0,
        ERROR_PARAM = 2,   // `_param` is not JSON, or a download names no "downloadPath"
        ERROR_RECORD = 3,  // the request record did not load from `_param`
    };

    static std::string GetJsonResult(bool value, int error);
    static std::string GetJsonResult(bool value, const std::wstring& key, const std::wstring& text);

    // ---- Transfer actions ------------------------------------------------------------
    bool Upload(std::wstring param, eError& error);
    bool Download(std::wstring param, eError& error);
    bool ImmediateOpen(std::wstring param);
    bool UploadState(mg_connection* connection, std::wstring param);
    bool DownloadState(mg_connection* connection, std::wstring param);
    bool UploadPause(mg_connection* connection, std::wstring param);
    bool DownloadPause(mg_connection* connection, std::wstring param);
    bool UploadCancel(mg_connection* connection, std::wstring param);
    bool DownloadCancel(mg_connection* connection, std::wstring param);

    // ---- Tray windows (true: the page got the tray's answer) -----------------------------
    bool OpenFileDialog(mg_connection* connection, std::wstring param);
    bool DirectroyDialog(mg_connection* connection, std::wstring param);
    bool DownloadPathDialog(mg_connection* connection, std::wstring param);
    bool AddLocalFiles(mg_connection* connection, std::wstring param);
    bool ShowDropZone(mg_connection* connection, std::wstring param);
    bool HideDropZone(std::wstring param);
    bool ExistDropZone(std::wstring param);
    bool GetDownloadPath(std::wstring param, std::wstring& path);
    bool OpenFolder(std::wstring param);
    bool Execute(std::wstring param);

    // ---- Resume list ------------------------------------------------------------------
    // answerPending is cleared when the request was answered here.
    bool GetResumeListInfo(mg_connection* connection, std::wstring param, bool& answerPending);
    bool RemoveResumeListInfo(std::wstring param);

private:
    bool State(mg_connection* connection, const std::wstring& param, bool upload);
    bool PauseOrCancel(mg_connection* connection, const std::wstring& param, bool upload, bool cancel);
    // The resume-list object P of a domain row; false when the row is unusable or the
    // server began to stop.
    static bool BuildResumeParam(const std::string& transferId, const std::wstring& files, bool isUpload,
                                 std::wstring& param);
};
