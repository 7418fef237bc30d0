// The tray process: the /proc scan, the start with the nine values, find-or-start, and the
// streamed-write source.
#include "agent/traylink/CCorvIotTrayManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/core/AgentConstants.h"
#include "agent/core/AgentFiles.h"
#include "agent/core/CIotConfig.h"
#include "agent/core/CMongooseServer.h"
#include "common/core/CorvUtility.h"
#include "common/core/LocalSecret.h"

extern char** environ;

CFileWriteData::CFileWriteData(std::shared_ptr<unsigned char[]> buffer, int64_t bufferSize)
    : m_bufferSize(bufferSize), m_sentSize(0), m_buffer(std::move(buffer))
{
}

size_t CCorvIotTrayManager::FileWrite(char* destination, size_t itemSize, size_t itemCount, void* record)
{
    CFileWriteData* data = static_cast<CFileWriteData*>(record);
    const size_t room = itemSize * itemCount;
    if (room == 0 || data == nullptr || data->m_bufferSize <= 0 || !data->m_buffer)
        return 0;
    const int64_t left = data->m_bufferSize - data->m_sentSize;
    const size_t n = left <= 0 ? 0 : (static_cast<uint64_t>(left) < room ? static_cast<size_t>(left) : room);
    if (n > 0) {
        std::memcpy(destination, data->m_buffer.get() + data->m_sentSize, n);
        data->m_sentSize += static_cast<int64_t>(n);
    }
    return n;
}

namespace {

// Hands visit the /proc folder of each running tray of this agent's own user (a process of
// the agent's effective user whose first argument's base name is the tray's), until visit
// answers true; whether one did. Another user's tray is not the agent's: the agent could
// neither take its secret nor hand it one.
bool VisitOwnTrays(const std::function<bool(const std::string& folder)>& visit)
{
    const std::string name = WideToUtf8(CORVANETRAY_PROCESS_NAME);
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool done = false;
    while (!done) {
        dirent* entry = readdir(proc);
        if (entry == nullptr)
            break;
        if (std::strtol(entry->d_name, nullptr, 10) <= 0)
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        struct stat owner;
        if (stat(folder.c_str(), &owner) != 0 || owner.st_uid != geteuid())
            continue;
        std::string command;
        if (!ReadWholeFile(folder + "/cmdline", command))
            continue;
        command = command.substr(0, command.find('\0'));
        const size_t slash = command.rfind('/');
        if ((slash == std::string::npos ? command : command.substr(slash + 1)) == name)
            done = visit(folder);
    }
    closedir(proc);
    return done;
}

}  // namespace

bool CCorvIotTrayManager::IsExistProcess() const
{
    return VisitOwnTrays([](const std::string&) { return true; });
}

bool CCorvIotTrayManager::AdoptRunningTraySecret() const
{
    const std::string prefix = std::string(local_secret::SECRET_VARIABLE) + "=";
    return VisitOwnTrays([&prefix](const std::string& folder) {
        // The environment the tray started with (its own later changes do not show).
        std::string environment;
        if (!ReadWholeFile(folder + "/environ", environment))
            return false;
        for (size_t start = 0; start < environment.size();) {
            const size_t end = std::min(environment.find('\0', start), environment.size());
            if (environment.compare(start, prefix.size(), prefix) == 0 &&
                local_secret::Use(environment.substr(start + prefix.size(), end - start - prefix.size())))
                return true;
            start = end + 1;
        }
        return false;
    });
}

bool CCorvIotTrayManager::Execute(const std::string& agentPath, const std::string& databasePath,
                                  const std::wstring& vekUrl, const std::wstring& dailyBackupUrl,
                                  const std::wstring& serviceName, const std::string& httpPort,
                                  const std::string& httpsPort, const std::wstring& startId, bool showTrayIcon)
{
    std::lock_guard<std::mutex> start(m_startLock);
    if (m_trayPath.empty())
        return false;
    const std::string program = WideToUtf8(m_trayPath);
    struct stat status {};
    if (stat(program.c_str(), &status) != 0)
        return false;

    std::vector<std::string> args = {WideToUtf8(CORVANETRAY_PROCESS_NAME),
                                     agentPath,
                                     databasePath,
                                     WideToUtf8(vekUrl),
                                     WideToUtf8(dailyBackupUrl),
                                     WideToUtf8(serviceName),
                                     httpPort,
                                     httpsPort,
                                     showTrayIcon ? "true" : "false",
                                     WideToUtf8(startId)};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    // Default signal handling and an empty mask in the tray (the agent ignores and blocks
    // several), and no descriptor of the agent beyond 0-2 (its listeners, stores, logs).
    // The agent's environment with this start's secret (local_secret).
    const std::string prefix = std::string(local_secret::SECRET_VARIABLE) + "=";
    std::string secret = prefix + local_secret::Secret();
    std::vector<char*> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            environment.push_back(*entry);
    }
    environment.push_back(&secret[0]);
    environment.push_back(nullptr);
    int child = -1;
    if (SpawnClean(program.c_str(), argv.data(), environment.data(), false, child) != 0)
        return false;
    // Once, without blocking: a tray that already failed. (The daemon ignores SIGCHLD, so
    // its children are reaped by the system and this finds nothing to wait for.)
    int childStatus = 0;
    if (waitpid(child, &childStatus, WNOHANG) == child && !(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0))
        return false;
    return true;
}

bool CCorvIotTrayManager::ExecuteWithStartValues()
{
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
    std::wstring startId;
    try {
        startId = CreateUUIDWideString();
    } catch (const std::exception&) {
        return false;
    }
    return Execute(config->GetCorvIotPath(), config->GetSqliteDbPath(), config->GetVekUrl(),
                   config->GetDailyBackupUrl(), config->GetServiceName(), server->GetPort(), server->GetSslPort(),
                   startId, config->IsShowTrayIcon());
}

bool CCorvIotTrayManager::StartTrayAndWait()
{
    SetCorvIotTrayPort(0);
    const uint64_t since = GetAnnouncementCount();
    if (!ExecuteWithStartValues())
        return false;
    return WaitRunTrayCondition(since);
}

void CCorvIotTrayManager::RunCorvanest()
{
    std::lock_guard<std::mutex> run(m_runLock);
    if (IsExistProcess()) {
        if (GetCorvIotTrayPort() == 0)
            SetCorvIotTrayPort(GetCorvIotTrayPortFromFile());
        return;
    }
    StartTrayAndWait();
}
