#include "agent/command/CExecuteCommandThread.h"

#include "agent/command/CommandFileQueries.h"
#include "agent/command/CommandProbes.h"
#include "agent/command/CommandSchedules.h"
#include "agent/core/AgentRequest.h"
#include "agent/core/CIotConfig.h"
#include "agent/core/CMongooseServer.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvErrorTexts.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/engine/EngineThread.h"

using corvjson::Text;

CExecuteCommandThread::CExecuteCommandThread(const WValue& command) : m_started(false)
{
    CopyJsonValue(m_command, command, m_command.GetAllocator());
}

CExecuteCommandThread::CExecuteCommandThread(const std::wstring& text) : m_started(false)
{
    ParseWideJson(m_command, text);
    if (m_command.HasParseError())
        m_command.SetNull();
}

CExecuteCommandThread::~CExecuteCommandThread()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    engine_thread::DetachIfRunning(m_thread);
}

void CExecuteCommandThread::SetEraseCommandCallback(EraseCommandCallback callback)
{
    m_eraseCallback = std::move(callback);
}

void CExecuteCommandThread::Run()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_started)
        return;
    m_self = weak_from_this().lock();
    try {
        m_thread = engine_thread::Start([this]() {
            std::shared_ptr<CExecuteCommandThread> self;
            {
                std::lock_guard<std::mutex> start(m_threadLock);
                self = std::move(m_self);
            }
            Entry();
            // self may be the last reference: the runner then goes here, on its own thread.
        });
    } catch (...) {
        m_self.reset();
        throw;
    }
    m_started = true;
}

void CExecuteCommandThread::join()
{
    boost::thread::id id;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        id = m_thread.get_id();
    }
    if (id == boost::thread::id() || id == boost::this_thread::get_id())
        return;
    m_thread.join();
}

std::wstring CExecuteCommandThread::GetCommandId() const { return Text(m_command, L"uuid"); }

std::wstring CExecuteCommandThread::CommandText(const wchar_t* key) const { return Text(m_command, key); }

void CExecuteCommandThread::Entry()
{
    if (!m_command.IsObject())
        return;
    try {
        Execute();
    } catch (...) {
        // A failing command still leaves the registry.
    }
    // Copies on this stack: the callback may destroy this object.
    const std::wstring id = GetCommandId();
    CallbackEraseCommad(id);
}

bool CExecuteCommandThread::CallbackEraseCommad(const std::wstring& id)
{
    EraseCommandCallback callback = m_eraseCallback;
    if (!callback)
        return true;
    return callback(id);
}

void CExecuteCommandThread::Execute()
{
    const std::wstring uniqueId = Utf8ToWide(CIotConfig::Instance()->GetUniqueId());
    const std::wstring action = CommandText(L"action");
    const std::wstring deviceId = CommandText(L"deviceId");
    const std::wstring platformVersion = CommandText(L"platformVersion");
    const std::wstring paramText = CommandText(L"param");

    WDocument param;
    ParseWideJson(param, paramText);
    if (param.HasParseError())
        return;

    if (action == L"register") {
        if (uniqueId.empty())
            Register(param, platformVersion);
        return;
    }
    if (uniqueId.empty() || deviceId != uniqueId)
        return;

    if (action == L"existdir" || action == L"existdirOrigin")
        ExistDir(param, platformVersion, true);
    else if (action == L"existdirDestination")
        ExistDir(param, platformVersion, false);
    else if (action == L"upload")
        Upload(paramText, param);
    else if (action == L"uploadCancel")
        UploadCancel(param);
    else if (action == L"download")
        Download(paramText, param);
    else if (action == L"downloadCancel")
        DownloadCancel(param);
    else if (action == L"retryTransfer")
        RetryTransfer(param);
    else if (action == L"disconnect")
        Disconnect(param);
    else if (action == L"fileCount")
        FileCount(param);
    else if (action == L"fileSearch")
        FileSearch(param);
    else if (action == L"getDefaultPathOfStart")
        SendResult(CMongooseServer::Instance()->GetOrigPath());
    else if (action == L"getDefaultPathOfTarget")
        SendResult(CMongooseServer::Instance()->GetDestPath());
    else if (action == L"checkConnect")
        CheckConnect(param);
    else if (action == L"insert")
        Insert(param);
    else if (action == L"remove")
        Remove(param);
    else if (action == L"update")
        Update(param);
    else if (action == L"sync")
        Sync(param);
    else if (action == L"uploadSpeedCheck")
        UploadSpeedCheck(param);
    else if (action == L"downloadSpeedCheck")
        DownloadSpeedCheck(param);
}

// ---- Result post ------------------------------------------------------------------------

bool CExecuteCommandThread::SendResult(const std::wstring& result)
{
    const std::wstring url = CommandText(L"resultUrl");
    if (url.empty())
        return false;
    std::unique_ptr<CCorvCURL> client = CreateAgentClient(true);
    client->SetURL(url, L"", L"");

    WDocument body;
    body.SetObject();
    WAllocator& allocator = body.GetAllocator();
    const std::wstring uuid = GetCommandId();
    const std::wstring deviceId = Utf8ToWide(CIotConfig::Instance()->GetUniqueId());
    const std::wstring action = CommandText(L"action");
    body.AddMember(L"uuid", WValue(uuid.c_str(), static_cast<rapidjson::SizeType>(uuid.size()), allocator), allocator);
    body.AddMember(L"deviceId", WValue(deviceId.c_str(), static_cast<rapidjson::SizeType>(deviceId.size()), allocator),
                   allocator);
    body.AddMember(L"action", WValue(action.c_str(), static_cast<rapidjson::SizeType>(action.size()), allocator),
                   allocator);
    body.AddMember(L"result", WValue(result.c_str(), static_cast<rapidjson::SizeType>(result.size()), allocator),
                   allocator);
    client->SetPostData(L"param", JsonToWideString(body));

    CResponseData answer("UTF-8", false, nullptr, nullptr);
    answer.SetStatusOnly();
    AttachAnswer(*client, answer);
    return client->Perform(false, nullptr, nullptr) == 0 && answer.IsResponseOK();
}

bool CExecuteCommandThread::SendResult(bool flag) { return SendResult(std::wstring(flag ? L"true" : L"false")); }

std::wstring CExecuteCommandThread::GetJsonResult(bool flag, const std::wstring& name, const std::wstring& text)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", flag, allocator);
    document.AddMember(WValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                       WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
    return JsonToWideString(document);
}

std::wstring CExecuteCommandThread::GetJsonResult(bool flag, int code)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", flag, allocator);
    document.AddMember(L"error", code, allocator);
    return JsonToWideString(document);
}

// ---- Registration and connection --------------------------------------------------------

void CExecuteCommandThread::Register(const WValue& param, const std::wstring& platformVersion)
{
    const std::wstring uniqueId = Text(param, L"UniqueId");
    std::wstring result;
    if (platformVersion.empty())
        result = uniqueId.empty() ? L"false" : L"true";
    else if (!uniqueId.empty())
        result = GetJsonResult(true, L"host", Utf8ToWide(CIotConfig::Instance()->GetHost()));
    else
        result = GetJsonResult(false, L"errorMessage", ERROR_NO_DEVICE_ID);
    // The id is kept only once the server has taken the answer.
    if (SendResult(result) && !uniqueId.empty())
        CIotConfig::Instance()->SetUniqueId(WideToUtf8(uniqueId));
}

void CExecuteCommandThread::Disconnect(const WValue& param)
{
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    if (Text(param, L"Macaddress") != GetLocalMAC() || !config->Parse() ||
        corvjson::Utf8(param, L"uuid") != config->GetUniqueId()) {
        SendResult(false);
        return;
    }
    config->ClearHostFile();
    SendResult(command_schedules::RemoveAll(config->GetSqliteDbPath()));
}

void CExecuteCommandThread::CheckConnect(const WValue& param)
{
    const std::wstring url = Text(param, L"url");
    if (url.empty()) {
        SendResult(false);
        return;
    }
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    config->Parse();
    if (config->IsSliceTranfser()) {
        SendResult(false);
        return;
    }
    SendResult(command_probes::CheckConnect(url, Text(param, L"UniqueId")));
}

// ---- Directory and file queries ---------------------------------------------------------

void CExecuteCommandThread::ExistDir(const WValue& param, const std::wstring& platformVersion, bool origin)
{
    const command_queries::ExistDirResult result = command_queries::ExistDir(Text(param, L"path"), origin);
    if (platformVersion.empty()) {
        SendResult(result.value);
        return;
    }
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", result.value, allocator);
    if (result.value)
        document.AddMember(L"freeDiskSpace", static_cast<uint64_t>(result.freeDiskSpace), allocator);
    else
        document.AddMember(L"errorMessage", WValue(result.errorMessage.c_str(), allocator), allocator);
    SendResult(JsonToWideString(document));
}

void CExecuteCommandThread::FileCount(const WValue& param)
{
    const std::wstring path = Text(param, L"path");
    const int count = path.empty() ? 0 : command_queries::CountFiles(path);
    SendResult(std::to_wstring(count));
}

void CExecuteCommandThread::FileSearch(const WValue& param)
{
    const std::string answer = command_queries::SearchFiles(Text(param, L"path"), Text(param, L"pattern"),
                                                            corvjson::Bool(param, L"caseInsensitive"));
    SendResult(Utf8ToWide(answer));
}

// ---- Speed checks -----------------------------------------------------------------------

void CExecuteCommandThread::UploadSpeedCheck(const WValue& param) { SpeedCheck(param, true); }

void CExecuteCommandThread::DownloadSpeedCheck(const WValue& param) { SpeedCheck(param, false); }

void CExecuteCommandThread::SpeedCheck(const WValue& param, bool upload)
{
    const std::wstring url = Text(param, L"url");
    if (url.empty()) {
        SendResult(GetJsonResult(false, L"errorMessage", ERROR_SPEEDCHECK_NO_URL));
        return;
    }
    command_probes::SpeedCheckRequest request;
    request.upload = upload;
    request.urls.push_back(url);
    request.sessionCount = corvjson::Int(param, L"sessionCount", 1);
    request.speedCheckTime = corvjson::Int(param, L"speedCheckTime", 1500);
    if (!upload) {
        request.fileSize = corvjson::UInt64(param, L"fileSize", 2097152);
        request.isStream = corvjson::Bool(param, L"isStream");
    }
    const command_probes::SpeedCheckResult result =
        command_probes::RunSpeedCheck(command_probes::LoadSettings(), request);
    if (!result.success) {
        SendResult(GetJsonResult(false, L"errorMessage", ERROR_SPEEDCHECK_FAILED));
        return;
    }
    SendResult(L"{\"value\":true,\"mbytePerSecond\":" + command_probes::FormatDouble(result.mbytePerSecond) +
               L",\"mbitPerSecond\":" + command_probes::FormatDouble(result.mbitPerSecond) + L",\"responseTime\":" +
               std::to_wstring(result.responseTime) + L"}");
}
