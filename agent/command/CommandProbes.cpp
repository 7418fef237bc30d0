#include "agent/command/CommandProbes.h"

#include <algorithm>
#include <cstdio>

#include <boost/make_shared.hpp>
#include <boost/thread/exceptions.hpp>

#include "agent/core/AgentRequest.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfo.h"
#include "common/engine/CSpeedCheck.h"

namespace command_probes {

bool CheckConnect(const std::wstring& url, const std::wstring& uniqueId)
{
    std::wstring base = url;
    while (!base.empty() && base.back() == L'/')
        base.pop_back();
    if (base.empty())
        return false;
    std::unique_ptr<CCorvCURL> client = CreateAgentClient(true);
    client->SetURL(base + L"/deviceId", L"", L"");
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    AttachAnswer(*client, answer);
    if (client->Perform(false, nullptr, nullptr) != 0 || !answer.IsResponseOK())
        return false;
    return uniqueId.empty() || answer.GetResponseData() == uniqueId;
}

std::shared_ptr<CPropertyDataBase> LoadSettings()
{
    return CPropertyDataBase::ForJob(CIotConfig::Instance()->GetCorvIotPath());
}

int ApplySpeedCheckTime(CPropertyDataBase& settings, int requestedMs)
{
    const int time = std::max(0, std::min(requestedMs, MAX_SPEED_CHECK_TIME_MS));
    settings.SetSpeedCheckTime(time);
    if (time >= settings.GetSpeedCheckTimeoutSecond() * 1000)
        settings.SetSpeedCheckTimeoutSecond((time + 1000) / 1000);
    return time;
}

SpeedCheckResult RunSpeedCheck(const std::shared_ptr<CPropertyDataBase>& settings, const SpeedCheckRequest& request)
{
    SpeedCheckResult result;
    boost::shared_ptr<CFileInfo> file = boost::make_shared<CFileInfo>();
    for (const std::wstring& url : request.urls)
        file->SetURL(url);
    if (!request.upload)
        file->SetFileSize(request.fileSize);
    result.firstUrl = file->GetURL(0);

    ApplySpeedCheckTime(*settings, request.speedCheckTime);
    if (!request.upload && request.isStream)
        settings->SetDownloadType("stream");
    if (request.setProxy) {
        for (const std::wstring& host : request.whiteList) {
            if (!host.empty())
                settings->SetNoProxyDomain(WideToUtf8(host));
        }
        settings->SetUseProxy(request.useProxy);
    }
    const int sessions = std::max(1, std::min(request.sessionCount, MAX_SPEED_CHECK_SESSIONS));

    double mbyte = 0;
    double mbit = 0;
    int responseTime = 0;
    bool measured = false;
    try {
        CSpeedCheck check(settings, file, request.upload);
        measured = check.Execute(sessions, mbyte, mbit, responseTime, request.excludePercent, request.discount);
    } catch (const boost::thread_resource_error&) {
        measured = false;
    }
    if (!measured || !(mbyte > 0))
        return result;
    result.success = true;
    result.mbytePerSecond = mbyte;
    result.mbitPerSecond = mbyte * 8;
    result.responseTime = responseTime;
    return result;
}

std::wstring FormatDouble(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return Utf8ToWide(text);
}

}  // namespace command_probes
