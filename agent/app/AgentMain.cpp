#include "agent/app/AgentMain.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>
#include <curl/curl.h>

#include "agent/app/AgentNeighbours.h"
#include "agent/core/AgentConstants.h"
#include "agent/core/AgentFiles.h"
#include "agent/core/CIotConfig.h"
#include "agent/core/CMongooseServer.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/core/ServerTls.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace {

// How long start waits for the daemon to say how its start went.
constexpr int kStartAnswerSeconds = 120;
// What the daemon says once its server runs and the pid file is written.
constexpr const char* kStartedWord = "ready\n";

void SetPathLocale()
{
    try {
        boost::filesystem::path::imbue(boost::locale::generator()(""));
    } catch (const std::exception&) {
        // The classic locale stays.
    }
}

std::string PidFilePath(const std::string& agentFolder)
{
    return AppendPathToString(agentFolder, std::string(CORVANEAS_PID_FILE_NAME));
}

std::string PidFilePath() { return PidFilePath(CIotConfig::Instance()->GetCorvIotPath()); }

std::string UnreadableConfigMessage(const std::string& problem)
{
    return "corvaneas : the configuration cannot be read: " + problem + "\n";
}

// The configuration names the log path; without it the line goes to the installation's
// default log folder.
void LogUnreadableConfig(const std::string& problem)
{
    CCorvLog::SetLogPath(CORVIOT_DEFAULT_LOG_PATH);
    CCorvLog().Write(LOG_LEVEL_ERROR, "iotConfig.Parse error - " + problem + "\r\n", LOG_LAYOUT_TIME);
}

bool PathExists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The id in the pid file; false when the file cannot be read or holds no decimal number.
bool ReadPidFile(const std::string& path, int& pid)
{
    std::string text;
    int32_t value = 0;
    if (!ReadWholeFile(path, text) || !DecimalTextToInt32(text, value))
        return false;
    pid = value;
    return true;
}

// A live agent other than this process, named by the pid file.
bool RecordedAgent(const std::string& path, int& pid)
{
    return PathExists(path) && ReadPidFile(path, pid) && pid > 1 && pid != getpid() && IsCorvaneasPid(pid);
}

// Exit status 1 when the configuration cannot be read; the agent that the pid file names is
// stopped all the same, the file then looked for where a fresh installation keeps it.
int StopAgent()
{
    std::string problem;
    const bool readable = CIotConfig::Instance()->Parse(&problem);
    if (!readable) {
        std::fputs(UnreadableConfigMessage(problem).c_str(), stderr);
        LogUnreadableConfig(problem);
    }
    const int status = readable ? 0 : 1;
    int pid = 0;
    const std::string pidPath = readable ? PidFilePath() : PidFilePath(CORVIOT_INSTALL_PATH);
    // Only a live agent is signalled; a stale or foreign pid is left alone.
    if (!RecordedAgent(pidPath, pid)) {
        if (PathExists(pidPath) && pid > 1 && pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM) &&
            !IsCorvaneasPid(pid))
            std::fprintf(stderr,
                         "corvaneas : %s names process [%d], which is not corvaneas; nothing was stopped "
                         "and the pid file was left alone\n",
                         pidPath.c_str(), pid);
        return status;
    }
    kill(pid, SIGTERM);
    std::printf("corvaneas : [%d] Stop\n", pid);
    return status;
}

// The daemon's one word to the invoking start (kStartedWord, or the line it prints); closes
// the channel.
void ReportStart(int& fd, const std::string& text)
{
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    fd = -1;
}

// In the invoking start: waits, within a bound, for the daemon's word or its end (the
// channel closes); the exit status of start.
int AwaitStartReport(int fd, pid_t daemon)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartAnswerSeconds);
    std::string text;
    bool timedOut = false;
    while (true) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{fd, POLLIN, 0};
        const int polled = poll(&readable, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            break;
        if (polled == 0)
            continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (text == kStartedWord)
        return 0;
    if (timedOut)
        std::fprintf(stderr, "corvaneas : [%d] has not answered within %d s; it may still be starting\n",
                     static_cast<int>(daemon), kStartAnswerSeconds);
    else if (text.empty())
        std::fprintf(stderr, "corvaneas : [%d] ended before it answered; the agent has not started\n",
                     static_cast<int>(daemon));
    else
        std::fputs(text.c_str(), stderr);
    return 1;
}

void ReopenStandardDescriptors()
{
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    // The lowest free numbers: 0, 1 and 2 go to the null device, so nothing the daemon
    // prints lands in a file or socket opened later.
    for (int fd = 0; fd < 3; ++fd) {
        if (open("/dev/null", O_RDWR) < 0)
            break;
    }
}

// Shut-down steps that follow the tray supervisor and the local server.
void ReleaseManagers()
{
    agent_neighbours::FreeDailyBackupManager();
    agent_neighbours::FreeUpdateManager();
    agent_neighbours::FreeScheduleManager();
    agent_neighbours::FreeRetryManager();
    agent_neighbours::FreeJobManager();
    CTransferInfoDBManager::FreeInstance();
    agent_neighbours::StopMftReporter();
    CIotConfig::FreeInstance();
}

// reportFd: the channel to the invoking start, told once the server runs or the start fails.
int RunDaemon(const sigset_t& waitSet, int reportFd)
{
    CCorvLog errorLog;
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    std::string problem;
    if (!config->Parse(&problem)) {
        LogUnreadableConfig(problem);
        ReportStart(reportFd, UnreadableConfigMessage(problem));
        config.reset();
        CIotConfig::FreeInstance();
        return 0;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    // Calls into the tray verify its certificate: the installation's own.
    CCorvCURL::SetTrustedCertificates(GetServerCertificateFile(), true);

    // The tray supervisor sends the daily-backup schedules as their manager lists them.
    CCorvIotTrayManager::Instance()->SetDailyBackupScheduleSource(agent_neighbours::GetDailyBackupScheduleText);
    CTransferInfoDBManager::Instance()->CreateTable(config->GetSqliteDbPath());
    agent_neighbours::CreateScheduleManager(config->GetSqliteDbPath());

    const std::string agentPath = config->GetCorvIotPath();
    std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
    if (!server->Start(AppendPathToString(agentPath, std::string(MONGOOSE_CONFIG_FILE_NAME)))) {
        errorLog.Write(LOG_LEVEL_ERROR, agentPath + " - Server Error\r\n", LOG_LAYOUT_TIME);
        ReportStart(reportFd, "corvaneas : " + agentPath + " - Server Error; the agent has not started\n");
        server.reset();
        CMongooseServerBase::FreeInstance();
        config.reset();
        ReleaseManagers();
        curl_global_cleanup();
        return 0;
    }

    const std::string pidPath = PidFilePath();
    if (!WriteFileAtomically(pidPath, std::to_string(getpid()), 0666))
        errorLog.Write(LOG_LEVEL_ERROR, pidPath + " - Pid File Error\r\n", LOG_LAYOUT_TIME);
    ReportStart(reportFd, kStartedWord);

    config->SendRegister();
    agent_neighbours::ResumeMftReports();
    // A running tray is found and asked who is signed in; otherwise it is started
    // (without waiting for its port).
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    if (tray->IsExistProcess()) {
        tray->AdoptRunningTraySecret();
        tray->SetCorvIotTrayPort(tray->GetCorvIotTrayPortFromFile());
        tray->SendGetLoginId();
    } else {
        tray->ExecuteWithStartValues();
    }
    tray.reset();
    agent_neighbours::ReceiveSchedules(Utf8ToWide(config->GetHost()));
    agent_neighbours::LoadLocalSchedules();
    agent_neighbours::ReloadTransfersForRetry();
    agent_neighbours::RunScheduleManager();
    config->RunSyncCommandThread();

    // SIGTERM ends the wait; the others are reported and the agent goes on. Signals that
    // came during start-up are pending and are taken here.
    while (true) {
        int signalNumber = 0;
        if (sigwait(&waitSet, &signalNumber) != 0)
            continue;
        if (signalNumber == SIGTERM)
            break;
        signal_handler(signalNumber);
    }

    CCorvIotTrayManager::FreeInstance();
    server.reset();
    CMongooseServerBase::FreeInstance();
    config.reset();
    ReleaseManagers();
    if (PathExists(pidPath))
        unlink(pidPath.c_str());
    curl_global_cleanup();
    return 0;
}

int StartAgent()
{
    if (CIotConfig::Instance()->Parse()) {
        int pid = 0;
        if (RecordedAgent(PidFilePath(), pid)) {
            std::printf("corvaneas : [%d] unable to execute corvaneas\n", pid);
            return 0;
        }
    }
    CIotConfig::FreeInstance();
    // A caller that has stopped reading (it may stop once this process has ended) makes a
    // write to stdout fail, not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    // The daemon says through it whether it came up; close-on-exec, so the programs it
    // starts do not hold it open.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        std::perror("corvaneas : pipe error ");
        return 1;
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        std::printf("fork Error... : return is [%d] \n", static_cast<int>(child));
        std::fflush(stdout);
        std::perror("fork error ");
        return 0;
    }
    if (child > 0) {
        close(report[1]);
        std::printf("child process : [%d] - parent process : [%d] \n", static_cast<int>(child),
                    static_cast<int>(getpid()));
        std::fflush(stdout);
        return AwaitStartReport(report[0], child);
    }
    close(report[0]);
    int reportFd = report[1];
    // Above the standard descriptors, which are reopened below.
    if (reportFd < 3) {
        reportFd = fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        close(report[1]);
    }

    std::printf("process : [%d]\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    SetPathLocale();
    ReopenStandardDescriptors();
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGTSTP, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    // Before any thread: every thread inherits the mask, and only the main thread's wait
    // takes these signals.
    sigset_t waitSet;
    sigemptyset(&waitSet);
    sigaddset(&waitSet, SIGTERM);
    sigaddset(&waitSet, SIGINT);
    sigaddset(&waitSet, SIGQUIT);
    sigaddset(&waitSet, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &waitSet, nullptr);
    if (chdir("/") != 0) {
        // Stays where it was; nothing depends on the working folder.
    }
    setsid();
    return RunDaemon(waitSet, reportFd);
}

}  // namespace

void signal_handler(int signalNumber)
{
    std::printf("signal %d\n", signalNumber);
    std::fflush(stdout);
}

bool IsCorvaneasPid(int pid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/cmdline", pid);
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    const std::wstring program = Utf8ToWide(text.substr(0, text.find('\0')));
    return !program.empty() && program.find(CORVANEAS_PROCESS_NAME) != std::wstring::npos;
}

int CorvaneasMain(int argc, char** argv)
{
    SetPathLocale();
    if (argc != 2) {
        std::printf("Command Error\n");
        return 0;
    }
    const std::string word = argv[1];
    if (word == "start")
        return StartAgent();
    if (word == "stop")
        return StopAgent();
    std::printf("%s\n", argv[1]);
    return 0;
}
