#include "agent/command/CCorvCommandModule.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "agent/command/CommandFileQueries.h"
#include "agent/command/CommandProbes.h"
#include "agent/command/CommandSchedules.h"
#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentConstants.h"
#include "agent/core/CIotConfig.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/ActionParam.h"
#include "common/core/ActionTable.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

using corvjson::Text;
using local_actions::ReadParam;

namespace {

// Running searches by uuid; an entry lives while its search runs.
struct SearchEntry {
    bool replaced = false;  // a later request of the uuid is held for the answer
};

std::mutex g_fileSearchCommandListLock;
std::map<std::wstring, SearchEntry> g_fileSearchCommandList;

std::wstring HeldSearchId(const std::wstring& uuid) { return L"fileSearch\n" + uuid; }

}  // namespace

CCorvCommandModule::CCorvCommandModule(std::wstring originPath, std::wstring destinationPath)
    : m_originPath(std::move(originPath)), m_destinationPath(std::move(destinationPath))
{
}

CCorvCommandModule::~CCorvCommandModule() = default;

void CCorvCommandModule::SetHost(const std::string& value)
{
    m_host.clear();
    const size_t slash = value.find('/');
    if (slash == std::string::npos || slash + 1 >= value.size())
        return;
    std::string host = value.substr(0, slash + 2);
    const std::string rest = value.substr(slash + 2);
    host += rest.substr(0, rest.find('/'));
    m_host = host;
}

std::string CCorvCommandModule::AliveAnswer()
{
    return "{\"connected\":true,\"date\":" + std::to_string(static_cast<unsigned long long>(std::time(nullptr))) + "}";
}

std::string CCorvCommandModule::GetJsonResult(bool success, int error)
{
    std::string text = std::string("{\"value\":") + (success ? "true" : "false");
    if (error != 0)
        text += ",\"error\":" + std::to_string(error);
    return text + "}";
}

std::string CCorvCommandModule::GetJsonResult(bool success, const std::wstring& key, const std::wstring& text)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", success, allocator);
    document.AddMember(WValue(key.c_str(), allocator), WValue(text.c_str(), allocator), allocator);
    return JsonToUtf8String(document);
}

const local_actions::ActionTable<CCorvCommandModule>& CCorvCommandModule::Actions()
{
    using M = CCorvCommandModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    static constexpr auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    constexpr unsigned management = local_callers::ManagementPage;
    static const local_actions::ActionTable<M> table = {
        {L"upload", [](M& m, C c, P p) { return m.Upload(p) && Answered(c, "true"); }, management},
        {L"uploadCancel", [](M& m, C c, P p) { return m.UploadCancel(p) && Answered(c, "true"); }, management},
        {L"download", [](M& m, C c, P p) { return m.Download(p) && Answered(c, "true"); }, management},
        {L"downloadCancel", [](M& m, C c, P p) { return m.DownloadCancel(p) && Answered(c, "true"); }, management},
        {L"realtime", [](M& m, C c, P p) { return m.RealTimeUpload(p) && Answered(c, "true"); }, management},
        {L"retryTransfer", [](M& m, C c, P p) { return m.RetryTransfer(p) && Answered(c, "true"); }, management},
        {L"connect", [](M& m, C c, P p) { return Answered(c, m.Connect(p) ? m.m_result : "false"); }, management},
        {L"disconnect", [](M& m, C c, P p) { return Answered(c, flag(m.Disconnect(p))); }, management},
        {L"existdir", [](M& m, C c, P p) { return Answered(c, flag(m.ExistDir(p))); }, management},
        {L"isalive", [](M&, C c, P) { return Answered(c, AliveAnswer()); }, management},
        {L"getDefaultPathOfStart", [](M& m, C c, P) { return Answered(c, WideToUtf8(m.m_originPath)); }, management},
        {L"getDefaultPathOfTarget", [](M& m, C c, P) { return Answered(c, WideToUtf8(m.m_destinationPath)); },
         management},
        {L"register", [](M& m, C c, P p) { return Answered(c, flag(m.Register(p))); }, management},
        {L"fileSearch", [](M& m, C c, P) { return m.FileSearch(c); }, management},
        {L"fileCount", [](M& m, C c, P p) { return Answered(c, std::to_string(m.FileCount(p))); }, management},
        {L"createShortCut", [](M& m, C c, P p) { return Answered(c, flag(m.CreateShortCut(p))); }, management},
        {L"checkConnect", [](M& m, C c, P p) { return Answered(c, flag(m.CheckConnect(p))); }, management},
        {L"version", [](M&, C c, P) { return Answered(c, "{\"value\":\"" + WideToUtf8(CORVIOT_VERSION) + "\"}"); },
         management},
        {L"deviceId", [](M&, C c, P) { return Answered(c, CIotConfig::Instance()->GetUniqueId()); }, management},
    };
    return table;
}

bool CCorvCommandModule::Run(const local_actions::ActionCall& call) { return Actions().Dispatch(*this, call); }

// ---- Binding to the management server ---------------------------------------------------

bool CCorvCommandModule::Connect(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"connect", document, mismatch))
        return false;
    if (mismatch)
        return true;
    const std::string uniqueId = corvjson::Utf8(document, L"UniqueId");
    if (!uniqueId.empty()) {
        std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
        if (config->GetUniqueId().empty())
            config->SetUniqueId(uniqueId);
        if (config->GetUniqueId() == uniqueId && m_host != config->GetHost())
            config->SetHost(m_host);
    }
    m_result = AliveAnswer();
    return true;
}

bool CCorvCommandModule::Register(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"register", document, mismatch))
        return false;
    if (mismatch)
        return true;
    const std::string uniqueId = corvjson::Utf8(document, L"UniqueId");
    if (uniqueId.empty())
        return false;
    CIotConfig::Instance()->SetUniqueId(uniqueId);
    return true;
}

bool CCorvCommandModule::Disconnect(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"disconnect", document, mismatch))
        return false;
    if (mismatch)
        return true;
    if (Text(document, L"Macaddress") != GetLocalMAC())
        return false;
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    if (!config->Parse())
        return false;
    if (corvjson::Utf8(document, L"uuid") == config->GetUniqueId()) {
        config->ClearHostFile();
        if (!command_schedules::RemoveAll(config->GetSqliteDbPath()))
            return false;
    }
    return true;
}

bool CCorvCommandModule::CheckConnect(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"checkConnect", document, mismatch) || mismatch)
        return false;
    const std::wstring url = Text(document, L"url");
    if (url.empty())
        return false;
    return command_probes::CheckConnect(url, Text(document, L"UniqueId"));
}

bool CCorvCommandModule::CreateShortCut(const std::wstring& param)
{
    WDocument document;
    ParseWideJson(document, param);
    return !document.HasParseError();
}

// ---- Directory and file queries ---------------------------------------------------------

bool CCorvCommandModule::ExistDir(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"existdir", document, mismatch) || mismatch)
        return false;
    const std::wstring path = Text(document, L"path");
    return !path.empty() && command_queries::PathExists(path);
}

int CCorvCommandModule::FileCount(const std::wstring& param)
{
    WDocument document;
    bool mismatch = false;
    if (!ReadParam(param, L"fileCount", document, mismatch) || mismatch)
        return 0;
    const std::wstring path = Text(document, L"path");
    return path.empty() ? 0 : command_queries::CountFiles(path);
}

bool CCorvCommandModule::FileSearch(mg_connection* connection)
{
    WDocument document;
    ParseWideJson(document, GetValue(L"_param"));
    if (document.HasParseError())
        return false;
    const std::wstring uuid = Text(document, L"uuid");
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();

    CHeldRequestPtr held;
    {
        std::lock_guard<std::mutex> guard(g_fileSearchCommandListLock);
        auto it = g_fileSearchCommandList.find(uuid);
        if (it == g_fileSearchCommandList.end()) {
            g_fileSearchCommandList[uuid] = SearchEntry();
        } else {
            // A search of this uuid runs: this request receives its answer.
            held = tray->PushCommand(HeldSearchId(uuid), connection);
            if (!held)
                return false;
            it->second.replaced = true;
        }
    }
    if (held)
        return tray->AnswerHeldRequest(held, std::chrono::milliseconds(CCorvIotTrayManager::FILE_SEARCH_TIMEOUT_MS));

    std::string answer;
    if (Text(document, L"action") == L"fileSearch") {
        answer = command_queries::SearchFiles(Text(document, L"path"), Text(document, L"pattern"),
                                              corvjson::Bool(document, L"caseInsensitive"), m_stop);
    }
    std::lock_guard<std::mutex> guard(g_fileSearchCommandListLock);
    auto it = g_fileSearchCommandList.find(uuid);
    const bool replaced = it != g_fileSearchCommandList.end() && it->second.replaced;
    if (it != g_fileSearchCommandList.end())
        g_fileSearchCommandList.erase(it);
    if (!replaced) {
        WriteSuccessAnswer(connection, answer);
        return true;
    }
    // The latest request of the uuid writes the answer; this one was replaced.
    tray->ResponseCommand(HeldSearchId(uuid), answer);
    return false;
}
