#include "tests/support/StandInTray.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <rapidjson/document.h>

#include "common/core/LocalSecret.h"
#include "tests/support/TestUtil.h"

#ifndef STANDIN_TRAY_PATH
#define STANDIN_TRAY_PATH "standin_tray"
#endif

namespace testutil {

std::string StandInTray::BinaryPath() { return STANDIN_TRAY_PATH; }

void StandInTray::Install(const std::string& folder)
{
    const std::string target = folder + "/corvanest.bin";
    if (Shell("cp '" + BinaryPath() + "' '" + target + "' && chmod 0755 '" + target + "'") != 0)
        throw std::runtime_error("cannot install the stand-in tray in " + folder);
}

StandInTray::StandInTray(const std::string& folder) : m_folder(folder) {}

StandInTray::~StandInTray() { KillAll(); }

void StandInTray::SetOptions(const std::string& json) { WriteFile(m_folder + "/standin.json", json); }

void StandInTray::SetScript(const std::string& json)
{
    const std::string path = m_folder + "/standin-script.json";
    WriteFile(path + ".tmp", json);
    if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write the stand-in script");
}

std::vector<ScriptedRequest> StandInTray::Requests() const { return ReadScriptedLog(m_folder + "/standin.log"); }

std::vector<ScriptedRequest> StandInTray::Requests(const std::string& action) const
{
    std::vector<ScriptedRequest> out;
    for (auto& r : Requests())
        if (r.action == action)
            out.push_back(std::move(r));
    return out;
}

bool StandInTray::WaitForRequests(const std::string& action, size_t count, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Requests(action).size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void StandInTray::ClearLog()
{
    if (truncate((m_folder + "/standin.log").c_str(), 0) != 0) {
        // Nothing logged yet.
    }
}

std::vector<std::vector<std::string>> StandInTray::Starts() const
{
    std::vector<std::vector<std::string>> starts;
    std::istringstream in(ReadFile(m_folder + "/standin-argv.log"));
    std::string line;
    while (std::getline(in, line)) {
        rapidjson::Document d;
        d.Parse(line.c_str());
        if (d.HasParseError() || !d.IsObject() || !d.HasMember("argv") || !d["argv"].IsArray())
            continue;
        std::vector<std::string> argv;
        for (const auto& a : d["argv"].GetArray())
            argv.push_back(a.IsString() ? a.GetString() : "");
        starts.push_back(argv);
    }
    return starts;
}

std::vector<pid_t> StandInTray::StartPids() const
{
    std::vector<pid_t> pids;
    std::istringstream in(ReadFile(m_folder + "/standin-argv.log"));
    std::string line;
    while (std::getline(in, line)) {
        rapidjson::Document d;
        d.Parse(line.c_str());
        if (!d.HasParseError() && d.IsObject() && d.HasMember("pid") && d["pid"].IsInt())
            pids.push_back(d["pid"].GetInt());
    }
    return pids;
}

bool StandInTray::WaitForStarts(size_t count, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Starts().size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int StandInTray::PortFromFile() const { return std::atoi(ReadFile(m_folder + "/trayport").c_str()); }

bool StandInTray::WaitForPortFile(int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (PortFromFile() == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

pid_t StandInTray::Launch(const std::string& agentDir, const std::string& httpPort, const std::string& httpsPort,
                          int user)
{
    const std::string program = m_folder + "/corvanest.bin";
    std::vector<std::string> args = {"corvanest.bin", agentDir, agentDir,          "", "", "", httpPort,
                                     httpsPort,       "true",   "launched-by-test"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // This process's secret, as an agent of this process would hand it over (an agent
    // program that finds the launched tray takes it from the tray's environment).
    const std::string secret = std::string(local_secret::SECRET_VARIABLE) + "=" + local_secret::Secret();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        putenv(const_cast<char*>(secret.c_str()));
        if (user != -1 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 ||
                           setuid(static_cast<uid_t>(user)) != 0))
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    m_launched.push_back(pid);
    return pid;
}

namespace {

// The secret in the environment a process started with; empty when none.
std::string SecretOf(const std::string& pid)
{
    const std::string prefix = std::string(local_secret::SECRET_VARIABLE) + "=";
    const std::string environment = ReadFile("/proc/" + pid + "/environ");
    for (size_t start = 0; start < environment.size();) {
        const size_t end = std::min(environment.find('\0', start), environment.size());
        if (environment.compare(start, prefix.size(), prefix) == 0)
            return environment.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return std::string();
}

}  // namespace

std::string StandInTray::SecretHeader() const
{
    std::string secret;
    for (pid_t pid : StartPids()) {
        const std::string found = SecretOf(std::to_string(pid));
        if (!found.empty())
            secret = found;
    }
    return std::string(local_secret::SECRET_HEADER) + ": " + secret;
}

std::string RunningTraySecret()
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return std::string();
    std::string secret;
    while (dirent* entry = readdir(proc)) {
        if (std::atoi(entry->d_name) <= 0 || !secret.empty())
            continue;
        const std::string command = ReadFile(std::string("/proc/") + entry->d_name + "/cmdline");
        const std::string first = command.substr(0, command.find('\0'));
        if (first.size() >= 13 && first.compare(first.size() - 13, 13, "corvanest.bin") == 0)
            secret = SecretOf(entry->d_name);
    }
    closedir(proc);
    return secret;
}

std::string RunningTraySecretHeader() { return std::string(local_secret::SECRET_HEADER) + ": " + RunningTraySecret(); }

std::string OwnSecretHeader() { return std::string(local_secret::SECRET_HEADER) + ": " + local_secret::Secret(); }

void StandInTray::KillAll()
{
    auto running = [](pid_t pid) {
        return ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("corvanest.bin") == 0;
    };
    std::vector<pid_t> killed;
    for (pid_t pid : StartPids()) {
        if (pid > 1 && running(pid)) {
            kill(pid, SIGKILL);
            killed.push_back(pid);
        }
    }
    // Gone (or a zombie without a command line) before this returns, so a scan of the
    // process list no longer finds them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : killed) {
        while (running(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (pid_t pid : m_launched) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    m_launched.clear();
}

}  // namespace testutil
