#include "tray/shell/CTrayTaskBarState.h"

#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <system_error>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"
#include "shared/schedule/CDailyBackupScheduleInfo.h"
#include "shared/schedule/CDailyBackupScheduleInfoList.h"
#include "tray/shell/CTimedWait.h"
#include "tray/shell/CTraySettings.h"
#include "tray/shell/TrayFiles.h"
#include "tray/shell/TrayPost.h"
#include "tray/shell/TrayStrings.h"

extern char** environ;

namespace {

const char* const DOWNLOAD_PATH_FILE = "DownloadPath.dat";
const char* const DEFAULT_PATH_FILE = "DefaultPath.dat";
const char* const LAST_OPEN_FOLDER_FILE = "LastOpenFolderPath.dat";

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// path with links, "." and ".." resolved; path itself when it does not resolve.
std::string Resolved(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The user's download folder: the one the desktop defines, else "Downloads" in the home
// folder (the xdg-user-dirs default), made when missing. Never the home folder itself: a
// desktop folder that is the home folder (xdg-user-dirs' way to leave one out) counts as none.
// Empty when there is no home folder or "Downloads" cannot be made.
std::string UserDownloadFolder()
{
    const std::string home = GetHomeDir();
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (desktop && *desktop && (home.empty() || Resolved(desktop) != Resolved(home)))
        return desktop;
    if (home.empty() || home[0] != '/')
        return std::string();
    const std::string folder = AppendPathToString(home, std::string("Downloads"));
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        CCorvLog().Write(
            LOG_LEVEL_ERROR,
            "download folder " + folder + " cannot be made: " + std::generic_category().message(error) + "\r\n",
            LOG_LAYOUT_TIME);
        return std::string();
    }
    if (!IsDirectory(folder)) {
        CCorvLog().Write(LOG_LEVEL_ERROR, "download folder " + folder + " is no folder\r\n", LOG_LAYOUT_TIME);
        return std::string();
    }
    return folder;
}

// Starts argv[0] from the search path with the given arguments; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int WaitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

bool ParseWholeInt(const std::wstring& text, int& value)
{
    if (text.empty())
        return false;
    std::size_t i = 0;
    if (text[0] == L'+' || text[0] == L'-')
        i = 1;
    if (i == text.size())
        return false;
    long long result = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < L'0' || text[k] > L'9')
            return false;
        result = result * 10 + (text[k] - L'0');
        if (result > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (text[0] == L'-')
        result = -result;
    if (result < INT_MIN || result > INT_MAX)
        return false;
    value = static_cast<int>(result);
    return true;
}

}  // namespace

bool OpenURL(const std::wstring& url)
{
    if (url.compare(0, 7, L"http://") != 0 && url.compare(0, 8, L"https://") != 0)
        return false;
    const pid_t pid = Spawn({"xdg-open", WideToUtf8(url)});
    if (pid < 0) {
        CCorvLog().Write(LOG_LEVEL_ERROR, std::string("OpenURL: xdg-open cannot be started\r\n"), LOG_LAYOUT_TIME);
        return false;
    }
    const int status = WaitChild(pid);
    // 127: the child could not run the opener.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

bool OpenFolder(const std::wstring& folder)
{
    const std::string path = WideToUtf8(folder);
    if (!IsDirectory(path))
        return false;
    const pid_t pid = Spawn({"xdg-open", path});
    if (pid < 0) {
        CCorvLog().Write(LOG_LEVEL_ERROR, "OpenFolder: xdg-open cannot be started for " + path + "\r\n",
                         LOG_LAYOUT_TIME);
        return false;
    }
    // The opener is not waited for; a detached thread collects it.
    std::thread([pid]() { WaitChild(pid); }).detach();
    return true;
}

CTrayTaskBarState::CTrayTaskBarState() : m_dailyBackupList(new CDailyBackupScheduleInfoList()) {}

CTrayTaskBarState::~CTrayTaskBarState() = default;

void CTrayTaskBarState::SetLoginId(const std::wstring& id)
{
    {
        std::lock_guard<std::mutex> guard(m_signInLock);
        m_loginId = id;
    }
    const std::wstring url = CTraySettings::Get().AgentUrl(CORVIOT_SERVER_HTTP_URL, CORVIOT_SERVER_HTTPS_URL);
    // The id travels as UTF-8 whatever the locale.
    TrayPostForm(url, {{L"_action", "loginId"}, {L"_loginId", WideToUtf8(id)}}, 5);
}

std::wstring CTrayTaskBarState::GetLoginId() const
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    return m_loginId;
}

void CTrayTaskBarState::SetVekUrl(const std::wstring& url)
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    m_vekUrl = url;
}

std::wstring CTrayTaskBarState::GetVekUrl() const
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    return m_vekUrl;
}

void CTrayTaskBarState::SetDailyBackupUrl(const std::wstring& url)
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    m_dailyBackupUrl = url;
}

std::wstring CTrayTaskBarState::GetDailyBackupUrl() const
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    return m_dailyBackupUrl;
}

void CTrayTaskBarState::SetMessageUrl(const std::wstring& url)
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    m_messageUrl = url;
}

std::wstring CTrayTaskBarState::GetMessageUrl() const
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    return m_messageUrl;
}

void CTrayTaskBarState::SetServiceName(const std::wstring& name)
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    m_serviceName = name;
}

std::wstring CTrayTaskBarState::GetServiceName() const
{
    std::lock_guard<std::mutex> guard(m_signInLock);
    return m_serviceName;
}

void CTrayTaskBarState::PushTransferId(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_transferIdLock);
    if (std::find(m_transferIds.begin(), m_transferIds.end(), id) == m_transferIds.end())
        m_transferIds.push_back(id);
}

void CTrayTaskBarState::EraseTransferId(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_transferIdLock);
    auto found = std::find(m_transferIds.begin(), m_transferIds.end(), id);
    if (found != m_transferIds.end())
        m_transferIds.erase(found);
}

int CTrayTaskBarState::TransferIdCount() const
{
    std::lock_guard<std::mutex> guard(m_transferIdLock);
    return static_cast<int>(m_transferIds.size());
}

void CTrayTaskBarState::ClearTransferId()
{
    std::lock_guard<std::mutex> guard(m_transferIdLock);
    m_transferIds.clear();
}

void CTrayTaskBarState::SetMessageCount(int count)
{
    std::unique_lock<std::shared_mutex> guard(m_messageCountLock);
    m_messageCount = count;
}

void CTrayTaskBarState::SetMessageCountText(const std::wstring& text)
{
    int value = 0;
    if (!ParseWholeInt(text, value))
        value = 0;
    SetMessageCount(value);
}

void CTrayTaskBarState::SetMessageCountLeading(const std::wstring& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i]))
        ++i;
    std::size_t end = i;
    if (end < text.size() && (text[end] == L'+' || text[end] == L'-'))
        ++end;
    while (end < text.size() && text[end] >= L'0' && text[end] <= L'9')
        ++end;
    int value = 0;
    if (!ParseWholeInt(text.substr(i, end - i), value))
        value = 0;
    SetMessageCount(value);
}

int CTrayTaskBarState::GetMessageCount() const
{
    std::shared_lock<std::shared_mutex> guard(m_messageCountLock);
    return m_messageCount;
}

bool CTrayTaskBarState::SetStringTable(const std::wstring& json)
{
    const std::wstring text = json.empty() ? std::wstring(DEFAULT_STRING_TABLE) : json;
    WDocument parsed;
    ParseWideJson(parsed, text);
    if (parsed.HasParseError())
        return false;  // the previous table stays
    std::unique_lock<std::shared_mutex> guard(m_stringTableLock);
    m_stringTable.Swap(parsed);
    m_stringTableText = text;
    return true;
}

std::wstring CTrayTaskBarState::GetStringFromStringTable(const std::wstring& key) const
{
    std::shared_lock<std::shared_mutex> guard(m_stringTableLock);
    if (!m_stringTable.IsObject())
        return L"";
    for (auto member = m_stringTable.MemberBegin(); member != m_stringTable.MemberEnd(); ++member) {
        if (std::wstring(member->name.GetString(), member->name.GetStringLength()) == key)
            return JsonValueToWideString(member->value, L"");
    }
    return L"";
}

std::wstring CTrayTaskBarState::GetStringTableText() const
{
    std::shared_lock<std::shared_mutex> guard(m_stringTableLock);
    return m_stringTableText;
}

void CTrayTaskBarState::PushDialogId(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_dialogIdLock);
    m_dialogIds.push_back(id);
}

bool CTrayTaskBarState::HaveDialogId(const std::wstring& id) const
{
    std::lock_guard<std::mutex> guard(m_dialogIdLock);
    return std::find(m_dialogIds.begin(), m_dialogIds.end(), id) != m_dialogIds.end();
}

void CTrayTaskBarState::EraseDialogId(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_dialogIdLock);
    auto found = std::find(m_dialogIds.begin(), m_dialogIds.end(), id);
    if (found != m_dialogIds.end())
        m_dialogIds.erase(found);
}

void CTrayTaskBarState::ClearDialogIds()
{
    std::lock_guard<std::mutex> guard(m_dialogIdLock);
    m_dialogIds.clear();
}

void CTrayTaskBarState::WaitDropZone(const std::wstring& id, int timeoutMs)
{
    auto wait = std::make_shared<CTimedWait>(static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs));
    {
        std::lock_guard<std::mutex> guard(m_dropZoneWaitLock);
        auto found = m_dropZoneWaits.find(id);
        if (found != m_dropZoneWaits.end())
            found->second->NotifyAll();
        m_dropZoneWaits[id] = wait;
    }
    wait->Wait();
    std::lock_guard<std::mutex> guard(m_dropZoneWaitLock);
    auto found = m_dropZoneWaits.find(id);
    if (found != m_dropZoneWaits.end() && found->second == wait)
        m_dropZoneWaits.erase(found);
}

void CTrayTaskBarState::NotifyDropZone(const std::wstring& id)
{
    std::lock_guard<std::mutex> guard(m_dropZoneWaitLock);
    auto found = m_dropZoneWaits.find(id);
    if (found != m_dropZoneWaits.end())
        found->second->NotifyAll();
}

void CTrayTaskBarState::ClearDailyBackupScheduleInfo() { m_dailyBackupList->Clear(); }

std::wstring CTrayTaskBarState::GetDailyBackupShceduleInfo() { return m_dailyBackupList->GetScheduleInfoToString(); }

bool CTrayTaskBarState::InsertDailyBackupScheduleInfo(WValue& value)
{
    if (!value.IsObject())
        return false;
    auto schedule = std::make_shared<CDailyBackupScheduleInfo>();
    if (!schedule->LoadFromJson(value))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_backupRunLock);
        const auto run = m_backupRuns.find(schedule->GetScheduleId());
        if (run != m_backupRuns.end() &&
            CDailyBackupScheduleInfo::EpochFromLocalTime(schedule->GetLastTransferTime()) < run->second)
            schedule->SetLastTransferTime(CDailyBackupScheduleInfo::LocalTimeFromEpoch(run->second));
    }
    m_dailyBackupList->PushBack(schedule);
    return true;
}

void CTrayTaskBarState::UpdatelastTransferTime(const std::wstring& scheduleId, long seconds)
{
    {
        std::lock_guard<std::mutex> lock(m_backupRunLock);
        m_backupRuns[scheduleId] = seconds;
    }
    // Schedule times are local, as the list reads and writes them; set under the list's
    // lock, which a page reading the list holds.
    m_dailyBackupList->SetLastTransferTime(scheduleId, CDailyBackupScheduleInfo::LocalTimeFromEpoch(seconds));
}

void CTrayTaskBarState::SendFileInfo(const std::wstring& id, const std::wstring& json)
{
    SendDialogAnswer("fileinfo", id, L"_fileinfo", json);
}

void CTrayTaskBarState::SendDialogAnswer(const char* action, const std::wstring& id, const wchar_t* field,
                                         const std::wstring& json)
{
    const std::wstring url = CTraySettings::Get().AgentUrl(CORVIOT_SERVER_HTTP_URL, CORVIOT_SERVER_HTTPS_URL);
    TrayPostForm(url, {{L"_action", action}, {L"_id", WideToUtf8(id)}, {field, WideToUtf8(json)}}, 5);
}

void CTrayTaskBarState::SendExitTrayToCorvaneas()
{
    const std::wstring url = CTraySettings::Get().AgentUrl(CORVIOT_SERVER_HTTP_URL, CORVIOT_SERVER_HTTPS_URL);
    TrayPostForm(url, {{L"_action", "exitTray"}}, 5);
}

void CTrayTaskBarState::SendExitTrayToMessageUrl()
{
    const std::wstring id = GetLoginId();
    const std::wstring url = GetMessageUrl();
    if (id.empty() || url.empty())
        return;
    TrayPostForm(url, {{L"_id", WideToUtf8(id)}, {L"_status", "exit"}}, 1);
}

bool CTrayTaskBarState::ExecuteTempFile(const std::wstring& path) { return ExecuteFile(path, true); }

std::wstring CTrayTaskBarState::GetTempDirectoryPath() const
{
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return IsDirectory(value) ? Utf8ToWide(value) : std::wstring();
    }
    return L"/tmp";
}

bool CTrayTaskBarState::CreateUrlShortCut(const std::wstring&, const std::wstring&, const std::wstring&)
{
    return true;
}

bool CTrayTaskBarState::ExistShortCut(const std::wstring&, const std::wstring&) { return false; }

bool CTrayTaskBarState::CreateShortcut(const std::wstring&, const std::wstring&, const std::wstring&, int, int)
{
    return true;
}

bool CTrayTaskBarState::WriteRemembered(const char* fileName, const std::wstring& folder) const
{
    const std::string database = WideToUtf8(CTraySettings::Get().GetSqliteDbPath());
    if (database.empty())
        return false;
    if (!IsDirectory(database)) {
        boost::system::error_code ec;
        if (!boost::filesystem::create_directories(database, ec) || ec)
            return false;
    }
    return WriteFileAtomically(AppendPathToString(database, std::string(fileName)), WideToUtf8(folder));
}

std::wstring CTrayTaskBarState::ReadRemembered(const char* fileName) const
{
    const std::string database = WideToUtf8(CTraySettings::Get().GetSqliteDbPath());
    std::string text;
    if (!database.empty() && !ReadWholeFile(AppendPathToString(database, std::string(fileName)), text))
        text.clear();
    if (!IsDirectory(text))
        text = UserDownloadFolder();
    return Utf8ToWide(text);
}

void CTrayTaskBarState::SetLastDownloadPath(const std::wstring& folder) { WriteRemembered(DOWNLOAD_PATH_FILE, folder); }

std::wstring CTrayTaskBarState::GetLastDownloadPath() const { return ReadRemembered(DOWNLOAD_PATH_FILE); }

void CTrayTaskBarState::SetLastDefaultPath(const std::wstring& folder) { WriteRemembered(DEFAULT_PATH_FILE, folder); }

std::wstring CTrayTaskBarState::GetLastDefaultPath() const { return ReadRemembered(DEFAULT_PATH_FILE); }

bool CTrayTaskBarState::SetLastOpenFolderPath(const std::wstring& folder)
{
    std::lock_guard<std::mutex> guard(m_folderFileLock);
    return WriteRemembered(LAST_OPEN_FOLDER_FILE, folder);
}

std::wstring CTrayTaskBarState::GetLastOpenFolderPath() const
{
    std::lock_guard<std::mutex> guard(m_folderFileLock);
    return ReadRemembered(LAST_OPEN_FOLDER_FILE);
}
