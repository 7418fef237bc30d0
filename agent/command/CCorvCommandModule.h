// "/command": the management page's local API (loopback peers only). Transfers and their
// cancels and retries, the binding to the management server ("connect", "register",
// "disconnect"), the reachability check of another agent, the agent's version, device id
// and default folders, and the directory and file queries.
//
// Every action, "connect" and "register" (which choose the management server and the
// device id) included, is served only to a page whose Origin (else Referer) is one of
// corvaneas.conf's "managementOrigins" (its action table); any other caller gets the
// failure answer and nothing changes.
//
// fileSearch: a request whose uuid has a search running is held (CCorvIotTrayManager's
// held requests) and receives that search's answer; the request it replaces, and the
// request that ran the search when it was replaced, get the failure answer once.
#pragma once

#include <functional>
#include <string>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"
#include "common/core/CorvJson.h"

class CCorvCommandModule : public CCorvParser {
public:
    CCorvCommandModule(std::wstring originPath, std::wstring destinationPath);
    ~CCorvCommandModule() override;

    // Scheme, "://" and authority of a page URL (Referer or Origin); empty when it has no
    // usable form.
    void SetHost(const std::string& value);
    std::string GetHost() const { return m_host; }
    // Asked before each entry of a search; true stops it (the server is stopping).
    void SetStopTest(std::function<bool()> stop) { m_stop = std::move(stop); }

    // Every action: the management page.
    static const local_actions::ActionTable<CCorvCommandModule>& Actions();
    // Dispatches by `_action`; true when the answer was written, false for the failure answer.
    bool Run(const local_actions::ActionCall& call);

    bool Upload(const std::wstring& param);
    bool UploadCancel(const std::wstring& param);
    bool Download(const std::wstring& param);
    bool DownloadCancel(const std::wstring& param);
    bool RealTimeUpload(const std::wstring& param);
    bool Connect(const std::wstring& param);
    bool Disconnect(const std::wstring& param);
    bool Register(const std::wstring& param);
    bool CheckConnect(const std::wstring& param);
    bool CreateShortCut(const std::wstring& param);
    bool RetryTransfer(const std::wstring& param);
    bool ExistDir(const std::wstring& param);
    int FileCount(const std::wstring& param);
    // Reads `_param` itself and writes the answer (or holds the request); false only when
    // `_param` is not JSON or the request cannot be held.
    bool FileSearch(struct mg_connection* connection);

    static std::string GetJsonResult(bool success, int error);
    static std::string GetJsonResult(bool success, const std::wstring& key, const std::wstring& text);
    // {"connected":true,"date":N}, N the current time in seconds since 1970.
    static std::string AliveAnswer();

private:
    std::string m_host;
    std::wstring m_originPath;
    std::wstring m_destinationPath;
    std::function<bool()> m_stop;
};
