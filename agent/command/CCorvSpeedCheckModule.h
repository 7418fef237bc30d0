// "/speedcheck": an upload or download speed check on request of a local page (loopback
// peers only), answered with the throughput and the server's response time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/core/ActionTableFwd.h"
#include "common/core/CCorvParser.h"

class CPropertyDataBase;

class CCorvSpeedCheckModule : public CCorvParser {
public:
    // Settings: defaults, then "property.conf" of the agent folder.
    CCorvSpeedCheckModule();
    ~CCorvSpeedCheckModule() override;

    // "uploadSpeedCheck" and "downloadSpeedCheck": the management page.
    static const local_actions::ActionTable<CCorvSpeedCheckModule>& Actions();
    // Writes the 200 answer and gives true, or false for the failure answer.
    bool Run(const local_actions::ActionCall& call);
    // False only when param is not JSON; the answer text is left in the result.
    bool UploadSpeedCheck(const std::wstring& param);
    bool DownloadSpeedCheck(const std::wstring& param);

    static std::string GetJsonResult(bool success, int error);
    static std::string GetJsonResult(bool success, const std::wstring& key, const std::wstring& text);
    // The tray's proxy URLs for url (not used by the checks).
    std::vector<std::wstring> GetProxyUrlList(const std::wstring& url);

private:
    bool SpeedCheck(const std::wstring& param, bool upload);

    std::shared_ptr<CPropertyDataBase> m_settings;
};
