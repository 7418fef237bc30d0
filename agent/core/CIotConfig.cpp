#include "agent/core/CIotConfig.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/stat.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentFiles.h"
#include "agent/core/AgentRequest.h"
#include "agent/core/CCommandPollLink.h"
#include "agent/core/CMongooseServer.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/core/LocalCallers.h"

std::shared_ptr<CIotConfig> CIotConfig::m_iotConfig;

namespace {

std::mutex g_instanceLock;

// Status of a path: 1 exists, 0 missing, -1 the query failed otherwise.
int PathStatus(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) == 0)
        return 1;
    return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
}

std::string DropOneLineFeed(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

CIotConfig::CIotConfig()
    : m_latitude(L"0"),
      m_longitude(L"0"),
      m_syncCommandDelay(200),
      m_defaultVekUrl(LOGIN_DEFAULT_URL),
      m_showTrayIcon(true),
      m_sliceTransfer(false),
      m_saveInProgress(false)
{
}

CIotConfig::~CIotConfig() {}

std::shared_ptr<CIotConfig> CIotConfig::Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!m_iotConfig)
        m_iotConfig = std::make_shared<CIotConfig>();
    return m_iotConfig;
}

void CIotConfig::FreeInstance()
{
    std::shared_ptr<CIotConfig> config;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        config = m_iotConfig;
    }
    if (!config)
        return;
    std::shared_ptr<CCommandPollLink> poll = config->PollLink();
    if (poll)
        poll->Terminate();
    {
        // A save in progress holds the save lock to its end.
        std::lock_guard<std::mutex> save(config->m_saveLock);
    }
    if (poll)
        poll->Join();
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (m_iotConfig == config)
        m_iotConfig.reset();
}

// ---- Files --------------------------------------------------------------------------

bool CIotConfig::Parse(std::string* problem)
{
    std::lock_guard<std::mutex> parse(m_parseLock);
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        m_installPath = Utf8ToWide(CORVIOT_INSTALL_PATH);
    }
    if (!ParseIotConfig(problem))
        return false;
    LoadHostConf();
    return true;
}

bool CIotConfig::ParseIotConfig(std::string* problem)
{
    std::string path = GetIotConfigFilePath();
    auto fail = [&path, problem](const std::string& what) {
        if (problem)
            *problem = path + " " + what;
        return false;
    };
    auto failWithErrno = [&fail](int error) {
        return fail(std::string("cannot be read (") + std::strerror(error) + ")");
    };
    int status = PathStatus(path);
    if (status == 0) {
        status = PathStatus(path + ".bak");
        if (status == 0)
            return fail("does not exist, nor does its .bak");
        path += ".bak";
    }
    if (status != 1)
        return failWithErrno(errno);
    std::string text;
    if (!ReadWholeFile(path, text))
        return failWithErrno(errno);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return fail("is empty");
    rapidjson::Document document;
    if (ParseUtf8Json(document, text).HasParseError())
        return fail("is not JSON at byte " + std::to_string(document.GetErrorOffset()) + ": " +
                    rapidjson::GetParseError_En(document.GetParseError()));
    // An array or a plain value parses, but holds no settings: the file counts as invalid.
    if (!document.IsObject())
        return fail("holds no JSON object");

    const std::string agentPath = corvjson::Utf8(document, CORVIOT_PATH_KEYWORD);
    const std::string logPath = corvjson::Utf8(document, LOG_KEYWORD);
    const bool showTrayIcon = corvjson::Bool(document, SHOW_TRAY_ICON_KEYWORD, true);
    const bool sliceTransfer = corvjson::Bool(document, SLICE_TRANSFER_KEYWORD);
    const std::string locationUrl = corvjson::Utf8(document, LOCATION_URL_KEYWORD);
    std::vector<std::string> origins = corvjson::Utf8List(document, MANAGEMENT_ORIGINS_KEYWORD);
    std::vector<std::string> pageOrigins = corvjson::Utf8List(document, PAGE_ORIGINS_KEYWORD);
    std::vector<std::string> localUsers = corvjson::Utf8List(document, LOCAL_USERS_KEYWORD);
    const uint64_t relayHeldBytes = corvjson::UInt64(document, RELAY_HELD_BYTES_KEYWORD);
    // More than a century: the default.
    const uint64_t holdSeconds = corvjson::UInt64(document, RELAY_HOLD_SECONDS_KEYWORD);
    const long relayHoldSeconds = holdSeconds <= uint64_t(100) * 366 * 24 * 3600 ? static_cast<long>(holdSeconds) : 0;

    if (!agentPath.empty()) {
        std::lock_guard<std::mutex> values(m_valueLock);
        m_agentPath = agentPath;
    }
    if (!logPath.empty())
        CCorvLog::SetLogPath(logPath);
    std::lock_guard<std::mutex> values(m_valueLock);
    m_showTrayIcon = showTrayIcon;
    m_sliceTransfer = sliceTransfer;
    if (!locationUrl.empty())
        m_locationUrl = locationUrl;
    m_managementOrigins = std::move(origins);
    m_pageOrigins = std::move(pageOrigins);
    m_localUsers = std::move(localUsers);
    m_relayHeldBytes = relayHeldBytes;
    m_relayHoldSeconds = relayHoldSeconds;
    return true;
}

bool CIotConfig::LoadHostConf()
{
    std::lock_guard<std::mutex> save(m_saveLock);
    std::string text;
    if (!ReadWholeFile(GetHostFilePath(), text))
        return false;
    if (text.empty())
        return true;
    bool parsed = false;
    ApplyHostConfJson(text, parsed);
    if (!parsed)
        ApplyHostConfOlderForm(text);
    return true;
}

void CIotConfig::ApplyHostConfJson(const std::string& text, bool& parsed)
{
    rapidjson::Document document;
    // An array root is not read as an object: such a file is read as the older form.
    parsed = corvjson::ParseContainer(document, text) && document.IsObject();
    if (!parsed)
        return;
    const std::string host = corvjson::Utf8(document, "host");
    const std::wstring syncUrl = corvjson::Text(document, "syncCommandUrl");
    const int delay = corvjson::Int(document, "syncCommandDelay", 200);
    const std::wstring url = corvjson::Text(document, "url");
    const std::wstring dailyBackupUrl = corvjson::Text(document, "dailyBackupUrl");
    const std::wstring serviceName = corvjson::Text(document, "serviceName");
    const std::wstring origCallbackUrl = corvjson::Text(document, "origCallbackUrl");
    const std::wstring destCallbackUrl = corvjson::Text(document, "destCallbackUrl");
    const std::string uniqueId = corvjson::Utf8(document, "uniqueId");
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        m_host = host;
        m_syncCommandUrl = syncUrl;
        m_syncCommandDelay = delay;
        if (!url.empty())
            m_defaultVekUrl = url;
        m_defaultDailyBackupUrl = dailyBackupUrl;
        m_defaultServiceName = serviceName;
    }
    SetOriginCallbackUrl(origCallbackUrl);
    SetDestinationCallbackUrl(destCallbackUrl);
    bool changed = false;
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        if (uniqueId != m_uniqueId) {
            m_uniqueId = uniqueId;
            changed = true;
        }
    }
    if (changed && !uniqueId.empty())
        FindServerInfo();
}

void CIotConfig::ApplyHostConfOlderForm(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < 4) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    std::lock_guard<std::mutex> values(m_valueLock);
    if (fields.size() > 0)
        m_host = DropOneLineFeed(fields[0]);
    if (fields.size() > 1 && !fields[1].empty())
        m_defaultVekUrl = Utf8ToWide(DropOneLineFeed(fields[1]));
    if (fields.size() > 2 && !fields[2].empty())
        m_defaultDailyBackupUrl = Utf8ToWide(DropOneLineFeed(fields[2]));
    if (fields.size() > 3)
        m_defaultServiceName = Utf8ToWide(DropOneLineFeed(fields[3]));
}

bool CIotConfig::SaveHostConf()
{
    std::lock_guard<std::mutex> save(m_saveLock);
    m_saveInProgress = true;

    rapidjson::Document document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    auto add = [&](const char* key, const std::string& value) {
        document.AddMember(rapidjson::StringRef(key), rapidjson::Value(value.c_str(), allocator), allocator);
    };
    std::string host, uniqueId, syncUrl, url, dailyBackupUrl, serviceName;
    int delay;
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        host = m_host;
        uniqueId = m_uniqueId;
        syncUrl = WideToUtf8(m_syncCommandUrl);
        delay = m_syncCommandDelay;
        url = WideToUtf8(m_defaultVekUrl);
        dailyBackupUrl = WideToUtf8(m_defaultDailyBackupUrl);
        serviceName = WideToUtf8(m_defaultServiceName);
    }
    add("host", host);
    add("uniqueId", uniqueId);
    add("syncCommandUrl", syncUrl);
    document.AddMember("syncCommandDelay", delay, allocator);
    add("url", url);
    add("dailyBackupUrl", dailyBackupUrl);
    add("serviceName", serviceName);
    add("origCallbackUrl", WideToUtf8(GetOriginCallbackUrl()));
    add("destCallbackUrl", WideToUtf8(GetDestinationCallbackUrl()));

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    document.Accept(writer);
    const std::string text(buffer.GetString(), buffer.GetSize());

    // Ids: private to the agent's user.
    const bool ok = WriteFileAtomically(GetHostFilePath(), text, 0600);
    if (!ok)
        CCorvLog().Write(LOG_LEVEL_ERROR, "SaveHostConf\t" + GetHostFilePath() + "\t Failed\r\n", LOG_LAYOUT_TIME);
    m_saveInProgress = false;
    return ok;
}

// ---- Connection data ----------------------------------------------------------------

std::shared_ptr<CCommandPollLink> CIotConfig::PollLink() const
{
    std::lock_guard<std::mutex> guard(m_pollLinkLock);
    return m_pollLink;
}

void CIotConfig::WakeSyncCommand()
{
    if (std::shared_ptr<CCommandPollLink> poll = PollLink())
        poll->Wake();
}

void CIotConfig::SetHost(std::string host)
{
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        if (host == m_host)
            return;
        if (host.find("localhost") != std::string::npos || host.find("127.0.0.1") != std::string::npos)
            return;
        m_host = host;
    }
    SaveHostConf();
    if (!host.empty())
        WakeSyncCommand();
}

void CIotConfig::SetUniqueId(std::string uniqueId)
{
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        if (uniqueId == m_uniqueId)
            return;
        m_uniqueId = uniqueId;
    }
    SaveHostConf();
    if (!uniqueId.empty()) {
        FindServerInfo();
        WakeSyncCommand();
    }
}

void CIotConfig::SetSyncCommandUrl(std::wstring url)
{
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        m_syncCommandUrl = url;
    }
    SaveHostConf();
    if (!url.empty())
        WakeSyncCommand();
}

bool CIotConfig::ClearHostFile()
{
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        m_host.clear();
        m_uniqueId.clear();
        m_syncCommandUrl.clear();
    }
    SetOriginCallbackUrl(std::wstring());
    SetDestinationCallbackUrl(std::wstring());
    return SaveHostConf();
}

void CIotConfig::SetOriginCallbackUrl(std::wstring url)
{
    std::unique_lock<std::shared_mutex> lock(m_originCallbackLock);
    m_originCallbackUrl = std::move(url);
}

void CIotConfig::SetDestinationCallbackUrl(std::wstring url)
{
    std::unique_lock<std::shared_mutex> lock(m_destinationCallbackLock);
    m_destinationCallbackUrl = std::move(url);
}

std::wstring CIotConfig::GetOriginCallbackUrl() const
{
    std::shared_lock<std::shared_mutex> lock(m_originCallbackLock);
    return m_originCallbackUrl;
}

std::wstring CIotConfig::GetDestinationCallbackUrl() const
{
    std::shared_lock<std::shared_mutex> lock(m_destinationCallbackLock);
    return m_destinationCallbackUrl;
}

// ---- Login overrides -------------------------------------------------------------------

void CIotConfig::SetVekUrl(std::wstring url)
{
    std::lock_guard<std::mutex> values(m_valueLock);
    m_vekUrl = std::move(url);
}

void CIotConfig::SetDailyBackupUrl(std::wstring url)
{
    std::lock_guard<std::mutex> values(m_valueLock);
    m_dailyBackupUrl = std::move(url);
}

void CIotConfig::SetServiceName(std::wstring name)
{
    std::lock_guard<std::mutex> values(m_valueLock);
    m_serviceName = std::move(name);
}

void CIotConfig::SetMessageUrl(std::wstring url)
{
    std::lock_guard<std::mutex> values(m_valueLock);
    m_messageUrl = std::move(url);
}

std::wstring CIotConfig::GetVekUrl() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_vekUrl.empty() ? m_defaultVekUrl : m_vekUrl;
}

std::wstring CIotConfig::GetDailyBackupUrl() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_dailyBackupUrl.empty() ? m_defaultDailyBackupUrl : m_dailyBackupUrl;
}

std::wstring CIotConfig::GetServiceName() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_serviceName.empty() ? m_defaultServiceName : m_serviceName;
}

std::wstring CIotConfig::GetDefaultVekUrl() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_defaultVekUrl;
}

std::wstring CIotConfig::GetMessageUrl() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_messageUrl;
}

// ---- Plain values ---------------------------------------------------------------------

std::wstring CIotConfig::GetLatitude() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_latitude;
}

std::wstring CIotConfig::GetLongitude() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_longitude;
}

std::wstring CIotConfig::GetSyncCommandUrl() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_syncCommandUrl;
}

int CIotConfig::GetSyncCommandDelay() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_syncCommandDelay;
}

std::string CIotConfig::GetHost() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_host;
}

std::string CIotConfig::GetUniqueId() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_uniqueId;
}

bool CIotConfig::IsShowTrayIcon() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_showTrayIcon;
}

bool CIotConfig::IsSliceTranfser() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_sliceTransfer;
}

std::string CIotConfig::GetLocationUrl() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_locationUrl;
}

std::vector<std::string> CIotConfig::GetManagementOrigins() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_managementOrigins;
}

std::string CIotConfig::UrlOrigin(const std::string& url) { return local_callers::UrlOrigin(url); }

bool CIotConfig::IsManagementOrigin(const std::string& pageUrl) const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return local_callers::IsListedOrigin(pageUrl, m_managementOrigins);
}

std::vector<std::string> CIotConfig::GetPageOrigins() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_pageOrigins;
}

bool CIotConfig::IsPageOrigin(const std::string& pageUrl) const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return local_callers::IsListedOrigin(pageUrl, m_pageOrigins);
}

uint64_t CIotConfig::GetRelayHeldBytes() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_relayHeldBytes;
}

long CIotConfig::GetRelayHoldSeconds() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_relayHoldSeconds;
}

std::vector<std::string> CIotConfig::GetLocalUsers() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_localUsers;
}

// ---- Paths -------------------------------------------------------------------------------

std::wstring CIotConfig::GetInstallPath() const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    return m_installPath;
}

std::string CIotConfig::ExpandedAgentPath() const
{
    std::string path;
    {
        std::lock_guard<std::mutex> values(m_valueLock);
        path = m_agentPath;
    }
    if (!path.empty() && path[0] == '~')
        path = GetHomeDir() + path.substr(1);
    return path;
}

std::string CIotConfig::GetCorvIotPath() const { return ExpandedAgentPath(); }

// The stores live in the agent folder itself.
std::string CIotConfig::GetSqliteDbPath() const { return ExpandedAgentPath(); }

std::string CIotConfig::GetPropertyDataPath() const { return CPropertyDataBase::FilePath(ExpandedAgentPath()); }

std::string CIotConfig::GetHostFilePath() const
{
    return AppendPathToString(ExpandedAgentPath(), std::string(HOST_FILE_NAME));
}

std::string CIotConfig::GetIotConfigFilePath() const
{
    return AppendPathToString(std::string(CORVIOT_INSTALL_PATH), std::string(IOTCONFIG_FILE_NAME));
}

// ---- Speed-check values --------------------------------------------------------------------

void CIotConfig::SetSpeedCheckValue(std::wstring url, uint64_t value)
{
    std::lock_guard<std::mutex> values(m_valueLock);
    m_speedCheckValues[std::move(url)] = value;
}

uint64_t CIotConfig::GetSpeedCheckValue(const std::wstring& url) const
{
    std::lock_guard<std::mutex> values(m_valueLock);
    auto it = m_speedCheckValues.find(url);
    return it == m_speedCheckValues.end() ? 0 : it->second;
}

void CIotConfig::EraseSpeedCheckValue(const std::wstring& url)
{
    std::lock_guard<std::mutex> values(m_valueLock);
    m_speedCheckValues.erase(url);
}

// ---- Address record and location -------------------------------------------------

std::wstring CIotConfig::AddressRecord(const std::wstring* uniqueId)
{
    const std::wstring ip = GetLocalIP();
    const std::wstring mac = GetLocalMAC(ip);
    const std::wstring port = Utf8ToWide(CMongooseServer::Instance()->GetPort());
    WDocument record;
    record.SetObject();
    auto& allocator = record.GetAllocator();
    record.AddMember(L"Ip", WValue(ip.c_str(), allocator), allocator);
    record.AddMember(L"Port", WValue(port.c_str(), allocator), allocator);
    record.AddMember(L"Macaddress", WValue(mac.c_str(), allocator), allocator);
    if (uniqueId)
        record.AddMember(L"UniqueId", WValue(uniqueId->c_str(), allocator), allocator);
    record.AddMember(L"Os", WValue(OS_KEYWORD, allocator), allocator);
    record.AddMember(L"Ssl", false, allocator);
    return JsonToWideString(record);
}

bool CIotConfig::FindServerInfo()
{
    const std::string locationUrl = GetLocationUrl();
    if (locationUrl.empty())
        return false;
    std::unique_ptr<CCorvCURL> client = CreateAgentClient(false);
    client->SetURL(Utf8ToWide(locationUrl), L"", EXTERNAL_IP_PATH);
    client->SetLowSpeedTimeOut(1, 5);
    CResponseData answer("UTF-8", false, nullptr, nullptr);
    AttachAnswer(*client, answer);
    const int code = client->Perform(false, nullptr, nullptr);
    if (code != 0 || !answer.IsResponseOK()) {
        WriteRequestFailureLog(L"FindServerInfo", code, answer);
        return false;
    }
    WDocument document;
    if (ParseWideJson(document, answer.GetResponseData()).HasParseError())
        return false;
    // The texts go unescaped into answers of the receiving module: only numbers are kept.
    const std::wstring latitude = NumericOrZero(corvjson::Text(document, L"lat"));
    const std::wstring longitude = NumericOrZero(corvjson::Text(document, L"long"));
    std::lock_guard<std::mutex> values(m_valueLock);
    m_latitude = latitude;
    m_longitude = longitude;
    return true;
}

// ---- Location text ---------------------------------------------------------------------------

std::wstring CIotConfig::NumericOrZero(const std::wstring& text)
{
    size_t i = 0;
    const size_t n = text.size();
    auto digits = [&]() {
        size_t begin = i;
        while (i < n && text[i] >= L'0' && text[i] <= L'9')
            ++i;
        return i > begin;
    };
    if (i < n && (text[i] == L'+' || text[i] == L'-'))
        ++i;
    bool ok = digits();
    if (ok && i < n && text[i] == L'.') {
        ++i;
        ok = digits();
    }
    if (ok && i < n && (text[i] == L'e' || text[i] == L'E')) {
        ++i;
        if (i < n && (text[i] == L'+' || text[i] == L'-'))
            ++i;
        ok = digits();
    }
    return (ok && i == n) ? text : std::wstring(L"0");
}
