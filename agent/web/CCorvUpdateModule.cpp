#include "agent/web/CCorvUpdateModule.h"

#include <cwchar>

#include <boost/filesystem.hpp>

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentConstants.h"
#include "agent/core/CIotConfig.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/web/CUpdateFileDownloadTransferThread.h"
#include "agent/web/CUpdateTransferManager.h"
#include "agent/web/WebJson.h"
#include "common/core/ActionTable.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "common/download/CDownloadScheduleThread.h"

using namespace corvjson;
using namespace webjson;

namespace {

// Reads the headers only: the body of the probe is dropped.
size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

void ReadVersion(const std::wstring& text, int (&parts)[4])
{
    for (int& part : parts)
        part = 0;
    std::swscanf(text.c_str(), L"%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
}

}  // namespace

CCorvUpdateModule::CCorvUpdateModule() {}

CCorvUpdateModule::~CCorvUpdateModule() {}

std::string CCorvUpdateModule::GetJsonResult(bool value, int code) { return Result(value, code); }

std::string CCorvUpdateModule::GetJsonResult(bool value, const std::wstring& key, const std::wstring& text)
{
    return Result(value, key, text);
}

std::string CCorvUpdateModule::GetJsonResult(bool value, const std::wstring& key, int code)
{
    return ResultCode(value, key, code);
}

void CCorvUpdateModule::RunTray() { CCorvIotTrayManager::Instance()->RunCorvanest(); }

const local_actions::ActionTable<CCorvUpdateModule>& CCorvUpdateModule::Actions()
{
    using M = CCorvUpdateModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned page = local_callers::ListedPage;
    static const local_actions::ActionTable<M> table = {
        {L"update", [](M& m, C c, P p) { return m.Update(p) && Answered(c, m.m_result); }, page},
        {L"updateExecute", [](M& m, C c, P p) { return m.UpdateExecute(p) && Answered(c, m.m_result); }, page},
        {L"updateCancel", [](M& m, C c, P p) { return m.UpdateCancel(c, p); }, page},
        {L"version",
         [](M& m, C c, P) {
             RunTray();
             m.m_result = ValueText(CORVIOT_VERSION);
             return Answered(c, m.m_result);
         },
         page},
    };
    return table;
}

bool CCorvUpdateModule::Run(const local_actions::ActionCall& call) { return Actions().Dispatch(*this, call); }

bool CCorvUpdateModule::UpdateVersionCheck(const std::wstring& reference, const std::wstring& offered)
{
    int have[4];
    int offer[4];
    ReadVersion(reference, have);
    ReadVersion(offered, offer);
    for (int i = 0; i < 4; ++i) {
        if (offer[i] != have[i])
            return offer[i] > have[i];
    }
    return false;
}

uint64_t CCorvUpdateModule::GetServerFileSize(const std::wstring& url)
{
    CCorvCURL client("", AGENT_CONNECT_TIMEOUT, AGENT_REQUEST_TIMEOUT, false, "", "", false);
    client.SetURL(url);
    client.SetHeader(L"Accept", AGENT_ACCEPT_HEADER);
    client.SetHeader(L"Cache-Control", AGENT_CACHE_CONTROL_HEADER);
    client.SetHeader(L"Range", L"bytes=0-1");
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, DropBody);
    if (client.Perform(false, nullptr, nullptr) != 0)
        return UNKNOWN_SIZE;
    const std::wstring range = answer.GetHeader(L"Content-Range");
    const size_t slash = range.find(L'/');
    uint64_t size = 0;
    if (slash == std::wstring::npos || !DecimalTextToUInt64(WideToUtf8(range.substr(slash + 1)), size))
        return UNKNOWN_SIZE;
    return size;
}

bool CCorvUpdateModule::MakeJsonFilesArray(WDocument& document)
{
    const uint64_t size = GetServerFileSize(Text(document, L"downloadUrl"));
    if (size == UNKNOWN_SIZE)
        return false;
    WAllocator& allocator = document.GetAllocator();
    WValue entry(rapidjson::kObjectType);
    for (const wchar_t* key : {L"downloadUrl", L"printFileName", L"id", L"transferType", L"selected"}) {
        const std::wstring text = Text(document, key);
        entry.AddMember(WValue(key, allocator),
                        WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
    }
    entry.AddMember(L"fileSize", WValue(static_cast<uint64_t>(size)), allocator);
    WValue files(rapidjson::kArrayType);
    files.PushBack(entry, allocator);
    // The agent's entry replaces any "files" the page sent.
    SetMember(document, L"files", files);
    return true;
}

bool CCorvUpdateModule::Update(std::wstring param)
{
    WDocument document;
    if (!ParseParam(document, param) || !IsAction(document, L"update"))
        return false;
    const std::wstring version = Text(document, L"version");
    std::shared_ptr<CUpdateTransferManager> manager = CUpdateTransferManager::Instance();
    if (!UpdateVersionCheck(CORVIOT_VERSION, version)) {
        m_result = GetJsonResult(true, L"isDownload", 4);
        return true;
    }
    if (manager->IsRunning()) {
        m_result = GetJsonResult(true, L"isDownload", 2);
        return true;
    }
    const std::wstring fetched = manager->GetUpdateFileDownloadVersion();
    if (!fetched.empty() && !UpdateVersionCheck(fetched, version)) {
        m_result = GetJsonResult(true, L"isDownload", 3);
        return true;
    }
    const std::string transferId = Utf8(document, L"transferID");
    if (transferId.empty())
        return false;
    // The package is saved under a plain name of the agent folder that is none of the
    // installation's own.
    const std::wstring fileName = Text(document, L"printFileName");
    const wchar_t* refusal = !CDownloadScheduleThread::IsSafeFileName(fileName) ? L"not a plain file name"
                             : CUpdateFileDownloadTransferThread::IsInstallationName(fileName)
                                 ? L"a name of the installation's own files"
                                 : nullptr;
    if (refusal) {
        CCorvLog().Write(LOG_LEVEL_ERROR,
                         L"Update package refused, " + std::wstring(refusal) + L": " + fileName + L"\r\n",
                         LOG_LAYOUT_TIME);
        return false;
    }
    const std::string agentPath = CIotConfig::Instance()->GetCorvIotPath();
    boost::system::error_code error;
    const bool exists = boost::filesystem::symlink_status(WideToUtf8(AppendPath(agentPath, fileName)), error).type() !=
                        boost::filesystem::file_not_found;
    if (exists || !MakeJsonFilesArray(document)) {
        // An existing file is never replaced; an unknown size fetches nothing.
        m_result = GetJsonResult(true, L"isDownload", 2);
        return true;
    }
    SetMember(document, L"downloadPath", Utf8ToWide(agentPath));
    param = JsonToWideString(document);
    if (manager->Run(transferId, param, version)) {
        manager->SetFilePath(Utf8ToWide(agentPath));
        m_result = GetJsonResult(true, L"isDownload", 1);
    } else {
        m_result = GetJsonResult(true, L"isDownload", 2);
    }
    return true;
}

bool CCorvUpdateModule::UpdateExecute(std::wstring param)
{
    WDocument document;
    if (!ParseParam(document, param) || !IsAction(document, L"updateExecute"))
        return false;
    std::shared_ptr<CUpdateTransferManager> manager = CUpdateTransferManager::Instance();
    if (manager->GetUpdateFileDownloadVersion().empty()) {
        m_result = GetJsonResult(true, L"isExecute", 2);
        return true;
    }
    if (!UpdateVersionCheck(CORVIOT_VERSION, Text(document, L"version"))) {
        m_result = GetJsonResult(true, L"isExecute", 3);
        return true;
    }
    const std::wstring path = manager->GetFilePath();
    if (path.empty()) {
        m_result = GetJsonResult(true, L"isExecute", 4);
        return true;
    }
    RunUpdateFile(path);
    return true;
}

bool CCorvUpdateModule::RunUpdateFile(const std::wstring& path)
{
    // Only looks: the package is never opened or started.
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(WideToUtf8(path), error);
    if (error || !boost::filesystem::exists(status))
        m_result = GetJsonResult(true, L"isExecute", 10);
    else
        m_result.clear();
    return false;
}

bool CCorvUpdateModule::UpdateCancel(mg_connection* connection, std::wstring param)
{
    WDocument document;
    // Another inner action is refused (an answer, never silence).
    if (!ParseParam(document, param) || !IsAction(document, L"updateCancel"))
        return false;
    CUpdateTransferManager::Instance()->UpdateFileDownloadCancel(Utf8(document, L"transferID"));
    WriteSuccessAnswer(connection, std::string());
    return true;
}
