#include "agent/web/CCorvSendModule.h"

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentConstants.h"
#include "agent/core/CCorvIotTrayManager.h"
#include "agent/core/CIotConfig.h"
#include "agent/web/WebJobs.h"
#include "agent/web/WebJson.h"
#include "common/core/CorvUtility.h"

using namespace corvjson;
using namespace webjson;

namespace {

enum class Answer { Json, Plain, Held, EmptyBody, Failure };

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
        Text(document, L"id"), Text(document, L"messageCount", L"0"), config->GetVekUrl(),
        config->GetDailyBackupUrl(), config->GetMessageUrl(), config->GetServiceName(), Text(document, L"resource"));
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
    webjobs::ClearDailyBackupSchedule();
    webjobs::PushAllTerminateSendTransfer();
    webjobs::PushAllTerminateSendDownloadTransfer();
}

bool CCorvSendModule::Run(mg_connection* connection) { return Run(connection, IsLoopbackPeer(connection)); }

bool CCorvSendModule::Run(mg_connection* connection, bool loopbackPeer)
{
    const std::wstring action = GetValue(L"_action");
    // Another machine reaches only what a sending agent posts.
    if (!loopbackPeer && action != L"sendTransferStart" && action != L"sendTransferEnd" && action != L"message")
        return false;
    const std::wstring param = GetValue(L"_param");
    int error = 0;
    bool ok = false;
    Answer kind = Answer::Json;
    std::string& answer = m_result;

    if (action == L"send") {
        ok = SendUpload(param);
        kind = ok ? Answer::Json : Answer::Failure;
    } else if (action == L"sendDownload") {
        ok = SendDownload(param);
        kind = ok ? Answer::Json : Answer::Failure;
    } else if (action == L"sendUploadCancel") {
        ok = SendUploadCancel(param);
        kind = ok ? Answer::Json : Answer::Failure;
    } else if (action == L"sendDownloadCancel") {
        ok = SendDownloadCancel(param);
        kind = ok ? Answer::Json : Answer::Failure;
    } else if (action == L"openFileDialog") {
        return OpenFileDialog(connection, param);
    } else if (action == L"dirDialog") {
        return DirDialog(connection, param);
    } else if (action == L"selectFolderDialog") {
        return SelectFolderDialog(connection, param);
    } else if (action == L"showDropZone") {
        return ShowDropZone(connection, param);
    } else if (action == L"hideDropZone") {
        if (!HideDropZone(param))
            return false;
        kind = Answer::EmptyBody;
    } else if (action == L"getDownloadPath") {
        std::wstring path;
        answer = GetDownloadPath(param, path) ? Result(true, L"path", path) : Result(false, 0);
    } else if (action == L"message") {
        answer = Result(Message(param), 0);
    } else if (action == L"messageCount") {
        answer = Result(MessageCount(param), 0);
    } else if (action == L"login") {
        answer = Login(param, error) ? Result(true, L"macAddress", GetLocalMAC(GetLocalIP())) : Result(false, error);
    } else if (action == L"logout") {
        answer = Result(Logout(param), 0);
    } else if (action == L"isLogin") {
        answer = IsLogin(param) ? Result(true, L"id", CCorvIotTrayManager::Instance()->GetLoginId())
                                : Result(false, 0);
    } else if (action == L"canLogout") {
        answer = CanLogout(param, error) ? Result(true, 0) : Result(false, error);
    } else if (action == L"sendTransferStart") {
        answer = SendTransferStart(param) ? "true" : "false";
    } else if (action == L"sendTransferEnd") {
        answer = SendTransferEnd(param) ? "true" : "false";
    } else if (action == L"insertSchedule") {
        answer = InsertSchedule(param) ? "true" : "false";
    } else if (action == L"restore") {
        answer = Restore(param) ? "true" : "false";
    } else if (action == L"openFolder") {
        answer = OpenFolder(param) ? "true" : "false";
    } else if (action == L"syncIp") {
        answer = SyncIp(param) ? "true" : "false";
    } else if (action == L"getAgentInfo") {
        answer = WideToUtf8(GetAgentInfo(param));
    } else if (action == L"changeResource") {
        answer = ChangeResource(param) ? "true" : "false";
    } else if (action == L"version") {
        answer = ValueText(CORVIOT_VERSION);
    } else {
        return false;
    }
    if (kind == Answer::Failure)
        return false;
    if (kind == Answer::EmptyBody)
        answer.clear();
    else if (action == L"send" || action == L"sendDownload" || action == L"sendUploadCancel" ||
             action == L"sendDownloadCancel")
        answer = Result(true, 0);
    WriteSuccessAnswer(connection, answer);
    return true;
}

// ---- Session ----------------------------------------------------------------------------

bool CCorvSendModule::Login(std::wstring param, int& error)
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
            error = 2;
            return false;
        }
        if (!HandOver(document))
            return false;
        tray->SetLoginId(id);
        webjobs::NotifyRetry();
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
        error = 1;
        return false;
    } else {
        EndServiceWork();
        StoreSession(document);
    }
    if (!HandOver(document))
        return false;
    webjobs::NotifyRetry();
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
    // Announced receives end with the session, so "canLogout" is not held at error 2.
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

bool CCorvSendModule::CanLogout(std::wstring param, int& error)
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
        error = 1;
        return false;
    }
    if (webjobs::GetSendTransferTransferCount() >= 1 || tray->GetSendTransferStartCount() >= 1) {
        error = 2;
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
    return tray->SendNotification(Text(document, L"messageType"), Text(document, L"title"),
                                  Text(document, L"content"), Text(document, L"senderID"), Text(document, L"url"),
                                  Text(document, L"fileCount"), Text(document, L"totalFileSize"),
                                  Text(document, L"folderPath"), Text(document, L"param"));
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
