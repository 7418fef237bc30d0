#include "agent/command/CCorvSpeedCheckModule.h"

#include "agent/command/CCorvCommandModule.h"
#include "agent/command/CommandProbes.h"
#include "agent/core/AgentAnswers.h"
#include "agent/core/CIotConfig.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/ActionParam.h"
#include "common/core/ActionTable.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

using corvjson::Member;

namespace {

// Error code of a check that measured nothing.
constexpr int SPEED_CHECK_FAILED = 10;

}  // namespace

CCorvSpeedCheckModule::CCorvSpeedCheckModule() : m_settings(command_probes::LoadSettings()) {}

CCorvSpeedCheckModule::~CCorvSpeedCheckModule() = default;

const local_actions::ActionTable<CCorvSpeedCheckModule>& CCorvSpeedCheckModule::Actions()
{
    using M = CCorvSpeedCheckModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned management = local_callers::ManagementPage;
    static const local_actions::ActionTable<M> table = {
        {L"uploadSpeedCheck", [](M& m, C c, P p) { return m.UploadSpeedCheck(p) && Answered(c, m.m_result); },
         management},
        {L"downloadSpeedCheck", [](M& m, C c, P p) { return m.DownloadSpeedCheck(p) && Answered(c, m.m_result); },
         management},
    };
    return table;
}

bool CCorvSpeedCheckModule::Run(const local_actions::ActionCall& call) { return Actions().Dispatch(*this, call); }

bool CCorvSpeedCheckModule::UploadSpeedCheck(const std::wstring& param) { return SpeedCheck(param, true); }

bool CCorvSpeedCheckModule::DownloadSpeedCheck(const std::wstring& param) { return SpeedCheck(param, false); }

bool CCorvSpeedCheckModule::SpeedCheck(const std::wstring& param, bool upload)
{
    WDocument document;
    bool mismatch = false;
    if (!local_actions::ReadParam(param, upload ? L"uploadSpeedCheck" : L"downloadSpeedCheck", document, mismatch))
        return false;
    m_result.clear();
    if (mismatch)
        return true;

    command_probes::SpeedCheckRequest request;
    request.upload = upload;
    const WValue& url = Member(document, L"url");
    if (url.IsArray()) {
        for (const WValue& element : url.GetArray())
            request.urls.push_back(JsonValueToWideString(element, std::wstring()));
    } else {
        request.urls.push_back(JsonValueToWideString(url, std::wstring()));
    }
    request.sessionCount = corvjson::Int(document, L"sessionCount", 1);
    request.speedCheckTime = corvjson::Int(document, L"speedCheckTime", 1500);
    if (!upload) {
        request.fileSize = corvjson::UInt64(document, L"fileSize");
        request.isStream = corvjson::Bool(document, L"isStream");
    }
    request.setProxy = true;
    request.useProxy = corvjson::Bool(document, L"useProxy");
    const WValue& whiteList = Member(document, L"whiteList");
    if (whiteList.IsArray()) {
        for (const WValue& element : whiteList.GetArray())
            request.whiteList.push_back(JsonValueToWideString(element, std::wstring()));
    }
    request.discount = corvjson::Int(document, L"discount");
    const int stored = upload ? m_settings->GetUploadDiscount() : m_settings->GetDownloadDiscount();
    if (stored != -1)
        request.discount = stored;
    request.excludePercent = corvjson::Int(document, L"excludePercent");
    const bool save = corvjson::Bool(document, L"isSave");

    const command_probes::SpeedCheckResult result = command_probes::RunSpeedCheck(m_settings, request);
    if (!result.success) {
        m_result = GetJsonResult(false, SPEED_CHECK_FAILED);
        return true;
    }
    if (save) {
        CIotConfig::Instance()->SetSpeedCheckValue(result.firstUrl,
                                                   static_cast<uint64_t>(result.mbytePerSecond * 1048576.0));
    }
    m_result = WideToUtf8(L"{\"mbytePerSecond\":" + command_probes::FormatDouble(result.mbytePerSecond) +
                          L",\"mbitePerSecond\":" + command_probes::FormatDouble(result.mbitPerSecond) +
                          L",\"responseTime\":" + std::to_wstring(result.responseTime) + L"}");
    return true;
}

std::string CCorvSpeedCheckModule::GetJsonResult(bool success, int error)
{
    return CCorvCommandModule::GetJsonResult(success, error);
}

std::string CCorvSpeedCheckModule::GetJsonResult(bool success, const std::wstring& key, const std::wstring& text)
{
    return CCorvCommandModule::GetJsonResult(success, key, text);
}

std::vector<std::wstring> CCorvSpeedCheckModule::GetProxyUrlList(const std::wstring& url)
{
    return CCorvIotTrayManager::Instance()->SendGetProxyUrlList(url);
}
