// Calls into the tray: the tray request (transport), the dialog calls, the tray commands,
// the transfer commands and the sign-in calls.
#include "agent/traylink/CCorvIotTrayManager.h"

#include <cstdio>

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentRequest.h"
#include "agent/traylink/CCorvIotTrayManagerCall.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/core/LocalSecret.h"

using Rule = CCorvIotTrayManager::TrayCall::Rule;

using corvjson::ParseContainer;

// ---- Tray-call lock --------------------------------------------------------------------

bool CCorvIotTrayManager::CallLock::LockFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_free.wait_for(lock, timeout, [this] { return !m_held; }))
        return false;
    m_held = true;
    return true;
}

void CCorvIotTrayManager::CallLock::Unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
    }
    m_free.notify_one();
}

void CCorvIotTrayManager::SetTrayCallLockTimeout(int milliseconds) { m_trayCallLockTimeoutMs = milliseconds; }

// ---- The tray request --------------------------------------------------------------------

CCorvIotTrayManager::TrayResult CCorvIotTrayManager::TrayRequest(const TrayCall& call)
{
    TrayResult result;
    const int port = GetCorvIotTrayPort();
    if (port == 0)
        return result;
    wchar_t url[128];
    std::swprintf(url, sizeof(url) / sizeof(url[0]), call.module, port);
    for (int attempt = 0; attempt < call.attempts; ++attempt) {
        int timeout = call.timeout;
        if (call.hasDeadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(call.deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            timeout = static_cast<int>(left.count());
        }
        std::unique_ptr<CCorvCURL> client = CreateAgentClient(true);
        client->SetURL(url, L"", L"");
        client->SetTimeOut(timeout);
        client->SetHeader(local_secret::SECRET_HEADER_WIDE, Utf8ToWide(local_secret::Secret()));
        if (!call.action.empty()) {
            client->SetPostData(L"_action", call.action);
            for (const auto& field : call.fields)
                client->SetPostData(field.first, field.second);
        }
        // Each attempt streams the caller's buffer again from its first byte.
        CFileWriteData upload(call.fileBuffer, call.fileSize);
        if (call.filePart && call.fileSize > 0) {
            client->SetUploadDataPtr(&upload, FileWrite);
            client->SetFile(call.fileName, &upload, call.fileSize);
        }
        CResponseData answer("UTF-8", false, nullptr, nullptr);
        // The tray is this machine's own program; its pickers' answers list the files chosen.
        answer.SetBodyLimit(CResponseData::LIST_BODY_LIMIT);
        client->SetResponseHeaderPtr(&answer);
        client->SetDownloadDataPtr(&answer, call.rule == Rule::ANSWERED_DATA ? WriteFullDownloaded : WriteResponseData);
        result.code = client->Perform(false, nullptr, nullptr);
        result.status = answer.GetStatusCode();
        ++result.attempts;
        const bool answered = result.code == 0 && answer.IsResponseOK();
        if (!answered)
            continue;
        if (call.rule == Rule::ANSWERED_DATA) {
            // A JSON object or array is the tray's failure answer of a read.
            const std::string raw(answer.GetData() ? reinterpret_cast<const char*>(answer.GetData().get()) : "",
                                  static_cast<size_t>(answer.GetLength()));
            rapidjson::Document probe;
            ParseUtf8Json(probe, raw);
            if (!probe.HasParseError() && (probe.IsObject() || probe.IsArray()))
                continue;
            result.data = answer.GetData();
            result.length = answer.GetLength();
            result.success = true;
            break;
        }
        result.body = answer.GetResponseData();
        if (call.rule == Rule::ANSWERED_TRUE && result.body != L"true")
            continue;
        result.success = true;
        break;
    }
    return result;
}

namespace {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

CCorvIotTrayManager::TrayCall Command(const std::wstring& action, Fields fields, Rule rule, int attempts = 5)
{
    CCorvIotTrayManager::TrayCall call;
    call.action = action;
    call.fields = std::move(fields);
    call.rule = rule;
    call.attempts = attempts;
    return call;
}

const wchar_t* Flag(bool value) { return value ? L"true" : L"false"; }

}  // namespace

// ---- Dialog calls ------------------------------------------------------------------------

bool CCorvIotTrayManager::DialogCall(mg_connection* connection, const std::wstring& id, TrayCall& call, int timeoutMs)
{
    CHeldRequestPtr held;
    {
        CallGuard guard(*this);
        if (!guard.Owns() || GetCorvIotTrayPort() == 0)
            return false;
        // Held before the call, so an answer the tray posts at once is not lost.
        held = PushCommand(id, connection);
        if (!held)
            return false;
        if (!TrayRequest(call).success) {
            std::lock_guard<std::mutex> lock(m_heldLock);
            auto it = m_heldRequests.find(id);
            if (it != m_heldRequests.end() && it->second == held)
                m_heldRequests.erase(it);
            return false;
        }
    }
    // The wait takes no tray-call lock: other calls and /response go on meanwhile.
    return AnswerHeldRequest(held, std::chrono::milliseconds(timeoutMs));
}

bool CCorvIotTrayManager::SendAddLocalFiles(mg_connection* connection, const std::wstring& id,
                                            const std::wstring& filePath)
{
    TrayCall call = Command(L"addLocalFiles", {{L"_id", id}, {L"_filePath", filePath}}, Rule::ANSWERED_TRUE, 1);
    return DialogCall(connection, id, call, m_addLocalFilesTimeoutMs);
}

bool CCorvIotTrayManager::SendShowDropZone(mg_connection* connection, const std::wstring& id,
                                           const std::wstring& dropId, int x, int y, int width, int height,
                                           bool addEmptyDirectory, bool debug)
{
    TrayCall call = Command(L"showDropZone",
                            {{L"_id", id},
                             {L"_dropId", dropId},
                             {L"_x", std::to_wstring(x)},
                             {L"_y", std::to_wstring(y)},
                             {L"_width", std::to_wstring(width)},
                             {L"_height", std::to_wstring(height)},
                             {L"_addEmptyDirectory", Flag(addEmptyDirectory)},
                             {L"_debug", Flag(debug)}},
                            Rule::ANSWERED, 1);
    return DialogCall(connection, id, call, m_dropZoneTimeoutMs);
}

bool CCorvIotTrayManager::SendDownloadPathDialog(mg_connection* connection, const std::wstring& id,
                                                 const std::wstring& resource, const std::wstring& defaultPath)
{
    TrayCall call =
        Command(L"downloadPathDialog", {{L"_id", id}, {L"_resource", resource}, {L"_defaultPath", defaultPath}},
                Rule::ANSWERED, 1);
    return DialogCall(connection, id, call, m_pickerTimeoutMs);
}

bool CCorvIotTrayManager::SendSelectFolderDialog(mg_connection* connection, const std::wstring& id,
                                                 const std::wstring& resource, const std::wstring& defaultPath)
{
    TrayCall call =
        Command(L"selectFolderDialog", {{L"_id", id}, {L"_resource", resource}, {L"_defaultPath", defaultPath}},
                Rule::ANSWERED, 1);
    return DialogCall(connection, id, call, m_pickerTimeoutMs);
}

bool CCorvIotTrayManager::SendDirDialog(mg_connection* connection, const std::wstring& id, const std::wstring& resource,
                                        const std::wstring& defaultPath)
{
    TrayCall call = Command(L"dirDialog", {{L"_id", id}, {L"_resource", resource}, {L"_defaultPath", defaultPath}},
                            Rule::ANSWERED, 1);
    return DialogCall(connection, id, call, m_pickerTimeoutMs);
}

bool CCorvIotTrayManager::SendOpenFileDialog(mg_connection* connection, const std::wstring& id,
                                             const std::wstring& resource, bool isAddOneFile,
                                             const std::wstring& allowExtension)
{
    TrayCall call = Command(L"openFileDialog",
                            {{L"_id", id},
                             {L"_resource", resource},
                             {L"_allowExtension", allowExtension},
                             {L"_isAddOneFile", Flag(isAddOneFile)}},
                            Rule::ANSWERED_TRUE, 1);
    return DialogCall(connection, id, call, m_pickerTimeoutMs);
}

bool CCorvIotTrayManager::SendOpenAskResumeDialog(const std::string& transferId, const std::wstring& filePath,
                                                  const std::wstring& autoFileName, uint64_t fileSize,
                                                  bool isResumeDownload, const std::wstring& language,
                                                  const std::wstring& resource)
{
    CallGuard guard(*this);
    if (!guard.Owns() || GetCorvIotTrayPort() == 0)
        return false;
    WDocument param;
    param.SetObject();
    auto& allocator = param.GetAllocator();
    const std::wstring id = Utf8ToWide(transferId);
    param.AddMember(L"action", WValue(L"openAskResumeDialog", allocator), allocator);
    param.AddMember(L"transferId", WValue(id.c_str(), allocator), allocator);
    param.AddMember(L"filePath", WValue(filePath.c_str(), allocator), allocator);
    param.AddMember(L"autoFileName", WValue(autoFileName.c_str(), allocator), allocator);
    param.AddMember(L"fileSize", WValue(static_cast<uint64_t>(fileSize)), allocator);
    param.AddMember(L"isResumeDownload", isResumeDownload, allocator);
    param.AddMember(L"language", WValue(language.c_str(), allocator), allocator);
    param.AddMember(L"resource", WValue(resource.c_str(), allocator), allocator);
    return TrayRequest(Command(L"openAskResumeDialog", {{L"_param", JsonToWideString(param)}}, Rule::ANSWERED)).success;
}

// ---- Tray commands ---------------------------------------------------------------------------

std::vector<std::wstring> CCorvIotTrayManager::SendGetProxyUrlList(const std::wstring& url)
{
    std::vector<std::wstring> list;
    CallGuard guard(*this);
    if (!guard.Owns())
        return list;
    TrayResult result = TrayRequest(Command(L"getProxyUrlList", {{L"_url", url}}, Rule::ANSWERED_JSON));
    WDocument document;
    if (!result.success || ParseWideJson(document, result.body).HasParseError() || !document.IsArray())
        return list;
    for (const WValue& item : document.GetArray()) {
        std::wstring text = JsonValueToWideString(item, std::wstring());
        if (!text.empty())
            list.push_back(text);
    }
    return list;
}

bool CCorvIotTrayManager::SendChangeResource(const std::wstring& stringTable)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           TrayRequest(Command(L"changeResource", {{L"_stringTable", stringTable}}, Rule::ANSWERED)).success;
}

bool CCorvIotTrayManager::SendCreateShortCut(const std::wstring& url, const std::wstring& shortCutName,
                                             const std::wstring& iconFileName)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           TrayRequest(Command(L"createShortCut",
                               {{L"_url", url}, {L"_shortCutName", shortCutName}, {L"_iconFileName", iconFileName}},
                               Rule::ANSWERED_TRUE))
               .success;
}

bool CCorvIotTrayManager::SendOpenFolder(const std::wstring& folderPath)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           TrayRequest(Command(L"openFolder", {{L"_folderPath", folderPath}}, Rule::ANSWERED_TRUE)).success;
}

bool CCorvIotTrayManager::SendExecuteFile(const std::wstring& filePath)
{
    CallGuard guard(*this);
    return guard.Owns() && TrayRequest(Command(L"executeFile", {{L"_filePath", filePath}}, Rule::ANSWERED)).success;
}

std::wstring CCorvIotTrayManager::SendGetTempDirectoryPath()
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return std::wstring();
    // A cached folder is returned without a request, also while the port is 0.
    if (!m_tempDirectoryPath.empty() || GetCorvIotTrayPort() == 0)
        return m_tempDirectoryPath;
    TrayResult result = TrayRequest(Command(L"getTempDirectoryPath", {}, Rule::ANSWERED_TEXT));
    if (result.success)
        m_tempDirectoryPath = result.body;
    return m_tempDirectoryPath;
}

std::wstring CCorvIotTrayManager::SendGetDailyBackupSchedule()
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return std::wstring();
    TrayResult result = TrayRequest(Command(L"getDailyBackupSchedule", {}, Rule::ANSWERED_TEXT));
    return result.success ? result.body : std::wstring();
}

bool CCorvIotTrayManager::SendSetDailyBackupSchedule()
{
    CallGuard guard(*this);
    if (!guard.Owns() || GetCorvIotTrayPort() == 0)
        return false;
    std::function<std::wstring()> source;
    {
        std::lock_guard<std::mutex> guard(m_dailyBackupSourceLock);
        source = m_dailyBackupSource;
    }
    const std::wstring schedules = source ? source() : std::wstring(L"[]");
    return TrayRequest(Command(L"setDailyBackupSchedule", {{L"_scheduleInfo", schedules}}, Rule::ANSWERED)).success;
}

void CCorvIotTrayManager::SetDailyBackupScheduleSource(std::function<std::wstring()> source)
{
    std::lock_guard<std::mutex> guard(m_dailyBackupSourceLock);
    m_dailyBackupSource = std::move(source);
}

bool CCorvIotTrayManager::SendTransferStart(const std::wstring& transferId)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           TrayRequest(Command(L"transferStart", {{L"_transferId", transferId}}, Rule::ANSWERED)).success;
}

bool CCorvIotTrayManager::SendTransferEnd(const std::wstring& transferId)
{
    CallGuard guard(*this);
    return guard.Owns() && TrayRequest(Command(L"transferEnd", {{L"_transferId", transferId}}, Rule::ANSWERED)).success;
}

bool CCorvIotTrayManager::SendMessageCount(const std::wstring& messageCount)
{
    CallGuard guard(*this);
    return guard.Owns() &&
           TrayRequest(Command(L"messageCount", {{L"_messageCount", messageCount}}, Rule::ANSWERED)).success;
}

bool CCorvIotTrayManager::SendNotification(const std::wstring& messageType, const std::wstring& title,
                                           const std::wstring& content, const std::wstring& userId,
                                           const std::wstring& url, const std::wstring& fileCount,
                                           const std::wstring& totalFileSize, const std::wstring& folderPath,
                                           const std::wstring& param)
{
    CallGuard guard(*this);
    return guard.Owns() && TrayRequest(Command(L"notification",
                                               {{L"_messageType", messageType},
                                                {L"_title", title},
                                                {L"_content", content},
                                                {L"_userId", userId},
                                                {L"_url", url},
                                                {L"_fileCount", fileCount},
                                                {L"_totalFileSize", totalFileSize},
                                                {L"_folderPath", folderPath},
                                                {L"_param", param}},
                                               Rule::ANSWERED))
                               .success;
}

std::wstring CCorvIotTrayManager::SendGetDownloadPath()
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return std::wstring();
    TrayResult result = TrayRequest(Command(L"getDownloadPath", {}, Rule::ANSWERED_TEXT));
    return result.success ? result.body : std::wstring();
}

bool CCorvIotTrayManager::SendExistDropZone(const std::wstring& id)
{
    return TrayRequest(Command(L"existDropZone", {{L"_id", id}}, Rule::ANSWERED_TRUE, 1)).success;
}

bool CCorvIotTrayManager::SendHideDropZone(const std::wstring& id)
{
    CallGuard guard(*this);
    if (!guard.Owns() || !TrayRequest(Command(L"hideDropZone", {{L"_id", id}}, Rule::ANSWERED, 1)).success)
        return false;
    RemoveCommand(id);
    return true;
}

bool CCorvIotTrayManager::SendTerminate()
{
    CallGuard guard(*this);
    return guard.Owns() && TrayRequest(Command(L"terminate", {}, Rule::ANSWERED)).success;
}

int CCorvIotTrayManager::SendGetFileCount(const std::wstring& folderPath)
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return 0;
    RunCorvanest();
    TrayResult result = TrayRequest(Command(L"fileCount", {{L"_folderPath", folderPath}}, Rule::ANSWERED_TEXT));
    int32_t count = 0;
    if (!result.success || !DecimalTextToInt32(WideToUtf8(result.body), count))
        return 0;
    return count;
}

bool CCorvIotTrayManager::SendNetworkDrive(const std::wstring& filePath, std::wstring& networkPath,
                                           std::wstring& connectionName, std::wstring& remainingPath)
{
    CallGuard guard(*this);
    if (!guard.Owns())
        return false;
    RunCorvanest();
    TrayCall call = Command(L"networkDrive", {{L"_filePath", filePath}}, Rule::ANSWERED_JSON);
    call.module = CORVANEST_FILEHANDLE_HTTPS_URL;
    TrayResult result = TrayRequest(call);
    WDocument document;
    if (!result.success || !ParseContainer(document, result.body))
        return false;
    networkPath = corvjson::Text(document, L"_networkPath");
    connectionName = corvjson::Text(document, L"_connectionName");
    remainingPath = corvjson::Text(document, L"_remainingPath");
    return true;
}

std::wstring CCorvIotTrayManager::SendGetVersion(std::wstring& error)
{
    CallGuard guard(*this);
    if (!guard.Owns() || GetCorvIotTrayPort() == 0)
        return std::wstring();
    TrayCall call;
    call.module = CORVANEST_VERSION_HTTPS_URL;
    call.attempts = 1;
    call.timeout = 3;
    call.rule = Rule::ANSWERED_TEXT;
    TrayResult result = TrayRequest(call);
    if (result.code != 0) {
        error = CCorvCURL::GetErrorMessage(result.code);
        return std::wstring();
    }
    if (!result.success) {
        error = std::to_wstring(result.status);
        return std::wstring();
    }
    WDocument document;
    std::wstring version;
    if (!ParseContainer(document, result.body) || (version = corvjson::Text(document, L"value")).empty()) {
        error = L"info parsing failed";
        return std::wstring();
    }
    return version;
}

// ---- Tray transfer commands ---------------------------------------------------------------------

namespace {

CCorvIotTrayManager::TrayCall TransferCommand(const std::wstring& action, Fields fields, Rule rule = Rule::ANSWERED)
{
    CCorvIotTrayManager::TrayCall call = Command(action, std::move(fields), rule, 1);
    call.module = CORVANEST_TRAYTRANSFERCOMMAND_HTTPS_URL;
    return call;
}

}  // namespace

bool CCorvIotTrayManager::TrayTransferStart(int transferType, const std::string& transferId, const std::wstring& param,
                                            bool retryTransfer, int retryTransferCount)
{
    RunCorvanest();
    return TrayRequest(
               TransferCommand(L"transferStart", {{L"_transferType", std::to_wstring(transferType)},
                                                  {L"_transferId", Utf8ToWide(transferId)},
                                                  {L"_param", param},
                                                  {L"_retryTransfer", Flag(retryTransfer)},
                                                  {L"_retryTransferCount", std::to_wstring(retryTransferCount)}}))
        .success;
}

bool CCorvIotTrayManager::TrayTransferPause(int transferType, const std::string& transferId)
{
    return TrayRequest(TransferCommand(L"transferPause", {{L"_transferType", std::to_wstring(transferType)},
                                                          {L"_transferId", Utf8ToWide(transferId)}}))
        .success;
}

bool CCorvIotTrayManager::TrayTransferCancel(int transferType, const std::string& transferId)
{
    return TrayRequest(TransferCommand(L"transferCancel", {{L"_transferType", std::to_wstring(transferType)},
                                                           {L"_transferId", Utf8ToWide(transferId)}}))
        .success;
}

bool CCorvIotTrayManager::TrayTransferAllCancel(int transferType)
{
    return TrayRequest(TransferCommand(L"transferAllCancel", {{L"_transferType", std::to_wstring(transferType)}}))
        .success;
}

namespace {

bool ReadTransferState(const CCorvIotTrayManager::TrayResult& result, eWebpageTransferState& state,
                       std::string& stateText)
{
    WDocument document;
    if (!result.success || !ParseContainer(document, result.body))
        return false;
    state = static_cast<eWebpageTransferState>(corvjson::Int(document, L"webpageTransferState", WEBPAGE_TRANSFER_NONE));
    stateText = WideToUtf8(corvjson::Text(document, L"transferStateString"));
    return true;
}

}  // namespace

bool CCorvIotTrayManager::TrayDownloadState(const std::string& transferId, eWebpageTransferState& state,
                                            std::string& stateText)
{
    return ReadTransferState(
        TrayRequest(TransferCommand(L"downloadState", {{L"_transferId", Utf8ToWide(transferId)}}, Rule::ANSWERED_JSON)),
        state, stateText);
}

bool CCorvIotTrayManager::TrayUploadState(const std::string& transferId, eWebpageTransferState& state,
                                          std::string& stateText)
{
    return ReadTransferState(
        TrayRequest(TransferCommand(L"uploadState", {{L"_transferId", Utf8ToWide(transferId)}}, Rule::ANSWERED_JSON)),
        state, stateText);
}

// ---- Sign-in calls --------------------------------------------------------------------------

std::wstring CCorvIotTrayManager::SendGetLoginId()
{
    CallGuard guard(*this);
    if (!guard.Owns() || GetCorvIotTrayPort() == 0)
        return std::wstring();
    TrayResult result = TrayRequest(Command(L"getLoginId", {}, Rule::ANSWERED_TEXT));
    const std::wstring loginId = result.success ? result.body : std::wstring();
    // A tray that does not answer leaves nobody signed in.
    SetLoginId(loginId);
    return loginId;
}

bool CCorvIotTrayManager::SendSetLoginId(const std::wstring& loginId, const std::wstring& messageCount,
                                         const std::wstring& url, const std::wstring& dailyBackupUrl,
                                         const std::wstring& messageUrl, const std::wstring& serviceName,
                                         const std::wstring& stringTable)
{
    CallGuard guard(*this);
    if (!guard.Owns() || !TrayRequest(Command(L"setLoginId",
                                              {{L"_loginId", loginId},
                                               {L"_url", url},
                                               {L"_dailyBackupUrl", dailyBackupUrl},
                                               {L"_messageUrl", messageUrl},
                                               {L"_messageCount", messageCount},
                                               {L"_serviceName", serviceName},
                                               {L"_stringTable", stringTable}},
                                              Rule::ANSWERED))
                              .success)
        return false;
    SetLoginId(loginId);
    return true;
}

bool CCorvIotTrayManager::SendLogout(const std::wstring& logoutId, const std::wstring& url)
{
    CallGuard guard(*this);
    if (!guard.Owns() ||
        !TrayRequest(Command(L"logout", {{L"_logoutId", logoutId}, {L"_url", url}}, Rule::ANSWERED)).success)
        return false;
    SetLoginId(std::wstring());
    return true;
}
