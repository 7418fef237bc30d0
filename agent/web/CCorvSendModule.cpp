#include "agent/web/CCorvSendModule.h"

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentConstants.h"
#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/web/WebJson.h"
#include "common/core/ActionTable.h"
#include "common/core/CorvUtility.h"

using namespace corvjson;
using namespace webjson;

namespace {

// Reads the port the tray wrote into "trayport".
void RefreshTrayPort(CCorvIotTrayManager& tray) { tray.SetCorvIotTrayPort(tray.GetCorvIotTrayPortFromFile()); }

// Parses `_param` and checks its action word.
bool ReadRequest(const std::wstring& param, const wchar_t* word, WDocument& document)
{
    return ParseParam(document, param) && IsAction(document, word);
}

// Stores the sign-in's session values and its address-sync host.
void StoreSession(const WValue& document)
{
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    config->SetVekUrl(Text(document, L"url"));
    config->SetDailyBackupUrl(Text(document, L"backupUrl"));
    config->SetMessageUrl(Text(document, L"messageUrl"));
    config->SetServiceName(Text(document, L"serviceName"));
    CCorvIotTrayManager::Instance()->SetSyncIpHost(Text(document, L"syncUrl"));
}

void ClearSession()
{
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    config->SetVekUrl(std::wstring());
    config->SetDailyBackupUrl(std::wstring());
    config->SetMessageUrl(std::wstring());
    config->SetServiceName(std::wstring());
}

// Hands the session to the tray; true when it took it (the login id is then "id").
bool HandOver(const WValue& document)
{
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    return CCorvIotTrayManager::Instance()->SendSetLoginId(
        Text(document, L"id"), Text(document, L"messageCount", L"0"), config->GetVekUrl(), config->GetDailyBackupUrl(),
        config->GetMessageUrl(), config->GetServiceName(), Text(document, L"resource"));
}

}  // namespace

CCorvSendModule::CCorvSendModule() {}

CCorvSendModule::~CCorvSendModule() {}

std::string CCorvSendModule::GetJsonResult(bool value, int error) { return Result(value, error); }

std::string CCorvSendModule::GetJsonResult(bool value, const std::wstring& key, const std::wstring& text)
{
    return Result(value, key, text);
}

void CCorvSendModule::EndServiceWork()
{
    CDailyBackupManager::Instance()->ClearSchedule();
    job_calls::PushAllTerminateSendTransfer();
    job_calls::PushAllTerminateSendDownloadTransfer();
}

const local_actions::ActionTable<CCorvSendModule>& CCorvSendModule::Actions()
{
    using M = CCorvSendModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    using namespace local_callers;
    // What a sending agent posts to the receiving agent.
    constexpr unsigned sender = ListedPage | OtherAgent;
    // A notification click of the tray sends or downloads.
    constexpr unsigned pageOrTray = ListedPage | Tray;
    static const local_actions::ActionTable<M> table = {
        {L"send", [](M& m, C c, P p) { return m.SendUpload(p) && Answered(c, Result(true, 0)); }, pageOrTray},
        {L"sendDownload", [](M& m, C c, P p) { return m.SendDownload(p) && Answered(c, Result(true, 0)); }, pageOrTray},
        {L"sendUploadCancel", [](M& m, C c, P p) { return m.SendUploadCancel(p) && Answered(c, Result(true, 0)); },
         ListedPage},
        {L"sendDownloadCancel", [](M& m, C c, P p) { return m.SendDownloadCancel(p) && Answered(c, Result(true, 0)); },
         ListedPage},
        {L"openFileDialog", [](M& m, C c, P p) { return m.OpenFileDialog(c, p); }, ListedPage},
        {L"dirDialog", [](M& m, C c, P p) { return m.DirDialog(c, p); }, ListedPage},
        {L"selectFolderDialog", [](M& m, C c, P p) { return m.SelectFolderDialog(c, p); }, ListedPage},
        {L"showDropZone", [](M& m, C c, P p) { return m.ShowDropZone(c, p); }, ListedPage},
        {L"hideDropZone", [](M& m, C c, P p) { return m.HideDropZone(p) && Answered(c, std::string()); }, ListedPage},
        {L"getDownloadPath",
         [](M& m, C c, P p) {
             std::wstring path;
             return Answered(c, m.GetDownloadPath(p, path) ? Result(true, L"path", path) : Result(false, 0));
         },
         ListedPage},
        {L"message", [](M& m, C c, P p) { return Answered(c, Result(m.Message(p), 0)); }, sender},
        {L"messageCount", [](M& m, C c, P p) { return Answered(c, Result(m.MessageCount(p), 0)); }, ListedPage},
        {L"login",
         [](M& m, C c, P p) {
             M::eLoginError error = M::LOGIN_ERROR_NONE;
             return Answered(
                 c, m.Login(p, error) ? Result(true, L"macAddress", GetLocalMAC(GetLocalIP())) : Result(false, error));
         },
         ListedPage},
        {L"logout", [](M& m, C c, P p) { return Answered(c, Result(m.Logout(p), 0)); }, ListedPage},
        {L"isLogin",
         [](M& m, C c, P p) {
             return Answered(c, m.IsLogin(p) ? Result(true, L"id", CCorvIotTrayManager::Instance()->GetLoginId())
                                             : Result(false, 0));
         },
         ListedPage},
        {L"canLogout",
         [](M& m, C c, P p) {
             M::eLogoutError error = M::LOGOUT_ERROR_NONE;
             return Answered(c, m.CanLogout(p, error) ? Result(true, M::LOGOUT_ERROR_NONE) : Result(false, error));
         },
         ListedPage},
        {L"sendTransferStart", [](M& m, C c, P p) { return Answered(c, m.SendTransferStart(p) ? "true" : "false"); },
         sender},
        {L"sendTransferEnd", [](M& m, C c, P p) { return Answered(c, m.SendTransferEnd(p) ? "true" : "false"); },
         sender},
        {L"insertSchedule", [](M& m, C c, P p) { return Answered(c, m.InsertSchedule(p) ? "true" : "false"); },
         ListedPage},
        {L"restore", [](M& m, C c, P p) { return Answered(c, m.Restore(p) ? "true" : "false"); }, ListedPage},
        {L"openFolder", [](M& m, C c, P p) { return Answered(c, m.OpenFolder(p) ? "true" : "false"); }, ListedPage},
        {L"syncIp", [](M& m, C c, P p) { return Answered(c, m.SyncIp(p) ? "true" : "false"); }, ListedPage},
        {L"getAgentInfo", [](M& m, C c, P p) { return Answered(c, WideToUtf8(m.GetAgentInfo(p))); }, ListedPage},
        {L"changeResource", [](M& m, C c, P p) { return Answered(c, m.ChangeResource(p) ? "true" : "false"); },
         ListedPage},
        {L"version", [](M&, C c, P) { return Answered(c, ValueText(CORVIOT_VERSION)); }, ListedPage},
    };
    return table;
}

bool CCorvSendModule::Run(const local_actions::ActionCall& call)
{
    // Admitted with the tray's secret and no page: the tray's post of a notification click.
    m_fromTray = call.caller.secret && !call.caller.page;
    return Actions().Dispatch(*this, call);
}

// ---- Session ----------------------------------------------------------------------------

bool CCorvSendModule::Login(std::wstring param, eLoginError& error)
{
    WDocument document;
    if (!ReadRequest(param, L"login", document))
        return false;
    const std::wstring id = Text(document, L"id");
    const std::wstring url = Text(document, L"url");
    if (id.empty())
        return false;
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();

    if (!tray->IsExistProcess()) {
        if (url.empty())
            return false;
        StoreSession(document);
        // One start at a time, waiting (bounded) for the new tray's port.
        tray->RunCorvanest();
        if (!tray->IsExistProcess()) {
            ClearSession();
            error = LOGIN_ERROR_NO_TRAY;
            return false;
        }
        if (!HandOver(document))
            return false;
        tray->SetLoginId(id);
        job_calls::NotifyRetry();
        return true;
    }

    RefreshTrayPort(*tray);
    tray->SendGetLoginId();
    const std::wstring current = tray->GetLoginId();
    if (current.empty() && !url.empty()) {
        StoreSession(document);
    } else if (current == id) {
        if (url.empty() || url == config->GetVekUrl())
            return true;
        EndServiceWork();
        StoreSession(document);
    } else if (url.empty()) {
        error = LOGIN_ERROR_OTHER_ID;
        return false;
    } else {
        EndServiceWork();
        StoreSession(document);
    }
    if (!HandOver(document))
        return false;
    job_calls::NotifyRetry();
    return true;
}

bool CCorvSendModule::Logout(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"logout", document))
        return false;
    const std::wstring id = Text(document, L"id");
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    if (id.empty() || id != tray->GetLoginId() || Text(document, L"url") != config->GetVekUrl())
        return false;
    if (tray->IsExistProcess()) {
        RefreshTrayPort(*tray);
        if (!tray->SendLogout(id, config->GetVekUrl()))
            return false;
    } else {
        tray->SetLoginId(std::wstring());
    }
    ClearSession();
    EndServiceWork();
    // Announced receives end with the session, so "canLogout" is not held at LOGOUT_ERROR_SENDING.
    tray->ClearSendTransferStartId();
    return true;
}

bool CCorvSendModule::IsLogin(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"isLogin", document))
        return false;
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    if (!tray->IsExistProcess())
        return false;
    RefreshTrayPort(*tray);
    tray->SendGetLoginId();
    return !tray->GetLoginId().empty();
}

bool CCorvSendModule::CanLogout(std::wstring param, eLogoutError& error)
{
    WDocument document;
    if (!ReadRequest(param, L"canLogout", document))
        return false;
    const std::wstring id = Text(document, L"id");
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    if (id.empty() || !tray->IsExistProcess())
        return false;
    RefreshTrayPort(*tray);
    tray->SendGetLoginId();
    if (tray->GetLoginId() != id) {
        error = LOGOUT_ERROR_OTHER_ID;
        return false;
    }
    if (job_calls::GetSendTransferTransferCount() >= 1 || tray->GetSendTransferStartCount() >= 1) {
        error = LOGOUT_ERROR_SENDING;
        return false;
    }
    return true;
}

bool CCorvSendModule::Message(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"message", document))
        return false;
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    tray->SendGetLoginId();
    return tray->SendNotification(Text(document, L"messageType"), Text(document, L"title"), Text(document, L"content"),
                                  Text(document, L"senderID"), Text(document, L"url"), Text(document, L"fileCount"),
                                  Text(document, L"totalFileSize"), Text(document, L"folderPath"),
                                  Text(document, L"param"));
}

bool CCorvSendModule::MessageCount(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"messageCount", document))
        return false;
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    tray->SendGetLoginId();
    const std::wstring login = tray->GetLoginId();
    if (login.empty() || login != Text(document, L"id"))
        return false;
    return tray->SendMessageCount(Text(document, L"messageCount"));
}

bool CCorvSendModule::SyncIp(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"syncIp", document))
        return false;
    const std::wstring url = Text(document, L"url");
    if (url.empty())
        return false;
    // Only the sign-in's sync host is accepted (the supervisor checks).
    return CCorvIotTrayManager::Instance()->RunSyncIpThread(url);
}

std::wstring CCorvSendModule::GetAgentInfo(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"getAgentInfo", document))
        return std::wstring();
    const std::wstring ip = GetLocalIP();
    const std::wstring mac = GetLocalMAC(ip);
    WDocument answer(rapidjson::kObjectType);
    WAllocator& allocator = answer.GetAllocator();
    answer.AddMember(L"ip", WValue(ip.c_str(), static_cast<rapidjson::SizeType>(ip.size()), allocator), allocator);
    answer.AddMember(L"macAddress", WValue(mac.c_str(), static_cast<rapidjson::SizeType>(mac.size()), allocator),
                     allocator);
    return JsonToWideString(answer);
}

bool CCorvSendModule::ChangeResource(std::wstring param)
{
    WDocument document;
    if (!ReadRequest(param, L"changeResource", document))
        return false;
    const std::wstring id = Text(document, L"id");
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    if (id.empty() || !tray->IsExistProcess())
        return false;
    RefreshTrayPort(*tray);
    tray->SendGetLoginId();
    if (tray->GetLoginId() != id || Text(document, L"url") != CIotConfig::Instance()->GetVekUrl())
        return false;
    return tray->SendChangeResource(Text(document, L"resource"));
}
