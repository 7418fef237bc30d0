/*
 * Loads the tray's settings from two files and serves them through one shared object. Parse
 * settles the folder, ParseIotConfig reads the JSON settings there, and LoadHostConf then looks
 * for the host file in the agent directory those settings named, so the order matters. For the
 * service name and the two page URLs, a value set at run time wins over the default taken from the
 * host file. The callback URLs and the two access lists have their own locks, so other threads can
 * read them while a reload runs.
 */
#include "tray/shell/CCorvaneasConfig.h"

#include <sys/stat.h>

#include <utility>

#include <rapidjson/document.h>

#include "common/core/CCorvLog.h"
#include "common/core/CorvFileNames.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/core/LocalCallers.h"
#include "tray/shell/TrayFiles.h"

std::shared_ptr<CCorvaneasConfig> CCorvaneasConfig::s_instance;

namespace {

// A dangling symbolic link counts as absent, because stat follows links; a directory counts as
// present.
bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

std::shared_ptr<CCorvaneasConfig> CCorvaneasConfig::Instance()
{
    // The constructor is private, so std::make_shared could not reach it; hence the plain new.
    if (!s_instance)
        s_instance.reset(new CCorvaneasConfig());
    return s_instance;
}

// Drops only the static reference. A caller that still holds the pointer keeps the old object, and
// the next Instance() starts again with unparsed defaults.
void CCorvaneasConfig::FreeInstance() { s_instance.reset(); }

bool CCorvaneasConfig::Parse()
{
    // Held over both reads. The mutex is not recursive, so neither ParseIotConfig nor LoadHostConf
    // may take it.
    std::lock_guard<std::mutex> guard(m_mainLock);
    m_installFolder = m_testInstallFolder.empty() ? CORVANEAS_INSTALL_FOLDER : m_testInstallFolder;
    if (!ParseIotConfig())
        return false;
    // The result is ignored on purpose of the return value: without a readable host file the
    // earlier defaults stay and Parse still succeeds.
    LoadHostConf();
    return true;
}

// Relies on m_installFolder, which Parse fills in beforehand.
bool CCorvaneasConfig::ParseIotConfig()
{
    std::string path = AppendPathToString(m_installFolder, std::string(IOTCONFIG_FILE_NAME));
    // The backup is used only when the main file is absent. A main file that exists but cannot be
    // read or parsed ends in false without trying the backup.
    if (!Exists(path)) {
        path += ".bak";
        if (!Exists(path))
            return false;
    }
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    rapidjson::Document document;
    ParseUtf8Json(document, text);
    if (document.HasParseError())
        return false;
    // An empty value keeps the directory of an earlier parse; the log path below follows the same
    // rule.
    const std::string agentDirectory = corvjson::Utf8(document, CORVIOT_PATH_KEYWORD);
    if (!agentDirectory.empty())
        m_agentDirectory = agentDirectory;
    const std::string logPath = corvjson::Utf8(document, LOG_KEYWORD);
    if (!logPath.empty())
        CCorvLog::SetLogPath(logPath);
    m_showTrayIcon = corvjson::Bool(document, SHOW_TRAY_ICON_KEYWORD, true);
    m_sliceTransfer = corvjson::Bool(document, SLICE_TRANSFER_KEYWORD);
    std::vector<std::string> pageOrigins = corvjson::Utf8List(document, PAGE_ORIGINS_KEYWORD);
    std::vector<std::string> localUsers = corvjson::Utf8List(document, LOCAL_USERS_KEYWORD);
    // Taken only after both lists have been read, so readers wait just for the two moves. The
    // lists are replaced whole, so an entry deleted from the file is gone after a reload.
    std::lock_guard<std::mutex> origins(m_pageOriginLock);
    m_pageOrigins = std::move(pageOrigins);
    m_localUsers = std::move(localUsers);
    return true;
}

bool CCorvaneasConfig::IsPageOrigin(const std::string& pageUrl) const
{
    std::lock_guard<std::mutex> origins(m_pageOriginLock);
    return local_callers::IsListedOrigin(pageUrl, m_pageOrigins);
}

// The copy is made under the lock, so a caller can walk the list while a reload replaces the
// original.
std::vector<std::string> CCorvaneasConfig::GetLocalUsers() const
{
    std::lock_guard<std::mutex> origins(m_pageOriginLock);
    return m_localUsers;
}

// Accepts a JSON document or, when the text does not parse as JSON, fields separated by bars.
// False means only that the file could not be read.
bool CCorvaneasConfig::LoadHostConf()
{
    std::lock_guard<std::mutex> guard(m_hostLock);
    const std::string path = AppendPathToString(GetCorvIotPath(), std::string(HOST_FILE_NAME));
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    rapidjson::Document document;
    ParseUtf8Json(document, text);
    if (!document.HasParseError()) {
        m_host = corvjson::Utf8(document, "host");
        m_syncCommandUrl = Utf8ToWide(corvjson::Utf8(document, "syncCommandUrl"));
        m_syncCommandDelay = corvjson::Int(document, "syncCommandDelay", 200);
        // An empty URL leaves the former default in place.
        const std::wstring url = Utf8ToWide(corvjson::Utf8(document, "url"));
        if (!url.empty())
            m_defaultVekUrl = url;
        m_defaultDailyBackupUrl = Utf8ToWide(corvjson::Utf8(document, "dailyBackupUrl"));
        m_defaultServiceName = Utf8ToWide(corvjson::Utf8(document, "serviceName"));
        // The setters take their own locks inside m_hostLock, so a setter must never take
        // m_hostLock itself.
        SetOriginCallbackUrl(corvjson::Text(document, "origCallbackUrl"));
        SetDestinationCallbackUrl(corvjson::Text(document, "destCallbackUrl"));
        m_uniqueId = corvjson::Utf8(document, "uniqueId");
        return true;
    }
    // An empty file changes nothing and still counts as loaded.
    if (text.empty())
        return true;
    // The older form: fields separated by "|".
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // Empty fields are kept so that positions stay fixed: "h|u||s" gives "h", "u", "" and "s". A
    // bar at the very end yields one last empty piece.
    for (;;) {
        const std::string::size_type bar = text.find('|', start);
        pieces.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // Without this the line end of the file would become part of its last field.
    for (std::string& piece : pieces)
        if (!piece.empty() && piece.back() == '\n')
            piece.pop_back();
    // The first and fourth fields are taken even when empty; the second and third replace the
    // default only when filled. "h|u||s" thus keeps the former daily backup URL.
    if (pieces.size() > 0)
        m_host = pieces[0];
    if (pieces.size() > 1 && !pieces[1].empty())
        m_defaultVekUrl = Utf8ToWide(pieces[1]);
    if (pieces.size() > 2 && !pieces[2].empty())
        m_defaultDailyBackupUrl = Utf8ToWide(pieces[2]);
    if (pieces.size() > 3)
        m_defaultServiceName = Utf8ToWide(pieces[3]);
    return true;
}

// Only a leading "~" is replaced: with the home directory "/home/u", "~/x" becomes "/home/u/x".
std::string CCorvaneasConfig::ExpandHome(const std::string& path)
{
    if (!path.empty() && path[0] == '~')
        return GetHomeDir() + path.substr(1);
    return path;
}

std::string CCorvaneasConfig::GetCorvIotPath() const { return ExpandHome(m_agentDirectory); }

std::string CCorvaneasConfig::GetSqliteDbPath() const
{
    return ExpandHome(m_databaseFolder.empty() ? m_agentDirectory : m_databaseFolder);
}

// Readers share the lock and get a copy; the setter takes it exclusively.
std::wstring CCorvaneasConfig::GetOriginCallbackUrl() const
{
    std::shared_lock<std::shared_mutex> guard(m_originLock);
    return m_originCallbackUrl;
}

std::wstring CCorvaneasConfig::GetDestinationCallbackUrl() const
{
    std::shared_lock<std::shared_mutex> guard(m_destinationLock);
    return m_destinationCallbackUrl;
}

void CCorvaneasConfig::SetOriginCallbackUrl(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> guard(m_originLock);
    m_originCallbackUrl = url;
}

void CCorvaneasConfig::SetDestinationCallbackUrl(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> guard(m_destinationLock);
    m_destinationCallbackUrl = url;
}

// Setting an empty name brings the default back; the two URL getters below work the same way.
std::wstring CCorvaneasConfig::GetServiceName() const
{
    return m_serviceName.empty() ? m_defaultServiceName : m_serviceName;
}

std::wstring CCorvaneasConfig::GetVekUrl() const { return m_vekUrl.empty() ? m_defaultVekUrl : m_vekUrl; }

std::wstring CCorvaneasConfig::GetDailyBackupUrl() const
{
    return m_dailyBackupUrl.empty() ? m_defaultDailyBackupUrl : m_dailyBackupUrl;
}
