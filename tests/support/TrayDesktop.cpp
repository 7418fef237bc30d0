#include "tests/support/TrayDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/core/LocalSecret.h"
#include "tests/support/HttpRaw.h"

extern char** environ;

namespace testutil {

namespace {

pid_t SpawnShell(const std::string& command, const std::map<std::string, std::string>& env, const std::string& log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        for (const auto& entry : env)
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void KillGroup(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool WaitFor(const std::string& path, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && info.st_size > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

// Display numbers of the tests' servers, each taken by a lock of its own. Xvfb's own choice
// (-displayfd alone) is free only among the servers of its network namespace, whose abstract
// sockets it probes, while the socket file in /tmp/.X11-unix, through which a client of
// another namespace connects, is shared: two desktops of different namespaces took the same
// number, and the second took the first's socket file and removed it at its end. The locks
// are on files of one folder in /tmp, which every test program sees, so a number is one
// desktop's at a time on the whole machine; the kernel lets a lock go with its process.
const int FIRST_TEST_DISPLAY = 400;
const int TEST_DISPLAYS = 600;
const char* const DISPLAY_LOCKS = "/tmp/corvane-test-displays";

// The first number from `from` on whose lock this process got; -1 when none. lockFd keeps it.
int TakeDisplayNumber(int from, int& lockFd)
{
    if (mkdir(DISPLAY_LOCKS, 01777) == 0)
        chmod(DISPLAY_LOCKS, 01777);
    for (int number = from; number < FIRST_TEST_DISPLAY + TEST_DISPLAYS; ++number) {
        const std::string path = std::string(DISPLAY_LOCKS) + "/" + std::to_string(number) + ".lock";
        // Read-only: a lock file made by another user serves every user.
        const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lockFd = fd;
            return number;
        }
        close(fd);
    }
    return -1;
}

}  // namespace

TrayDesktop::TrayDesktop()
{
    // Xvfb takes the locked number and writes it to the pipe once it accepts clients; a number
    // whose server cannot start (a server left over from a test that was killed) is passed
    // over. Xvfb never resets: a reset when its last client leaves (each probe below is one)
    // can lose a client that connects meanwhile, which then waits for ever.
    std::string number;
    int next = FIRST_TEST_DISPLAY;
    for (int attempt = 0; attempt < 8 && number.empty(); ++attempt) {
        int lockFd = -1;
        const int display = TakeDisplayNumber(next, lockFd);
        if (display < 0)
            break;
        next = display + 1;
        int fds[2];
        if (pipe(fds) != 0) {
            close(lockFd);
            throw std::runtime_error("pipe");
        }
        const std::string log = m_dir.file("xvfb.log");
        const std::string name = ":" + std::to_string(display);
        const pid_t xvfb = fork();
        if (xvfb == 0) {
            setpgid(0, 0);
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(null, 1);
            dup2(out >= 0 ? out : null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char c;
        pollfd ready{fds[0], POLLIN, 0};
        while (poll(&ready, 1, 60000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            KillGroup(xvfb);
            close(lockFd);
        } else {
            m_pids.push_back(xvfb);
            m_displayLock = lockFd;
        }
    }
    if (number.empty())
        throw std::runtime_error("Xvfb did not start: " + ReadFile(m_dir.file("xvfb.log")));
    m_display = ":" + number;

    const std::string busFile = m_dir.file("bus");
    const pid_t bus = SpawnShell("exec dbus-daemon --session --nofork --print-address=3 3>" + ShellQuote(busFile), {},
                                 m_dir.file("dbus.log"));
    m_pids.push_back(bus);
    if (!WaitFor(busFile, 60000))
        throw std::runtime_error("dbus-daemon did not start");
    m_bus = ReadFile(busFile);
    while (!m_bus.empty() && (m_bus.back() == '\n' || m_bus.back() == ' '))
        m_bus.pop_back();

    std::map<std::string, std::string> env = Environment();
    env["NOTIFYD_LOG"] = m_dir.file("notifications.log");
    env["NOTIFYD_READY"] = m_dir.file("notifyd.ready");
    m_pids.push_back(SpawnShell("exec /usr/bin/python3 " + ShellQuote(SourceDir() + "/tests/support/notifyd.py"), env,
                                m_dir.file("notifyd.log")));
    if (!WaitFor(m_dir.file("notifyd.ready"), 60000))
        throw std::runtime_error("notification stand-in did not start");
    m_pids.push_back(SpawnShell("exec trayer --edge top --align left --widthtype pixel --width 64 "
                                "--heighttype pixel --height 24 --expand false --SetDockType false",
                                Environment(), m_dir.file("trayer.log")));
    // A busy machine can take long to start the panel; the wait ends when it is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (WindowGeometry("panel").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TrayDesktop::~TrayDesktop()
{
    for (auto pid = m_pids.rbegin(); pid != m_pids.rend(); ++pid)
        KillGroup(*pid);
    // Xvfb has ended: its number is free again.
    if (m_displayLock >= 0)
        close(m_displayLock);
}

std::map<std::string, std::string> TrayDesktop::Environment() const
{
    return {{"DISPLAY", m_display}, {"DBUS_SESSION_BUS_ADDRESS", m_bus}, {"NO_AT_BRIDGE", "1"}};
}

std::string TrayDesktop::Run(const std::string& command) const
{
    std::string prefix;
    for (const auto& entry : Environment())
        prefix += entry.first + "=" + ShellQuote(entry.second) + " ";
    // Bounded, so that a display that stops answering fails the test instead of hanging it.
    return ShellOutput("timeout -k 5 60 env " + prefix + "sh -c " + ShellQuote(command));
}

std::string TrayDesktop::WindowGeometry(const std::string& name) const
{
    const std::string tree = Run("xwininfo -root -tree 2>/dev/null");
    std::istringstream lines(tree);
    std::string line;
    const std::string quoted = "\"" + name + "\"";
    while (std::getline(lines, line)) {
        const std::string::size_type at = line.find(quoted);
        if (at == std::string::npos || (at > 0 && line[at - 1] != ' '))
            continue;
        // "... WxH+x+y  +absX+absY"
        std::istringstream words(line);
        std::string word;
        std::string size;
        std::string absolute;
        while (words >> word) {
            if (word.find('x') != std::string::npos && word.find('+') != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(word[0])))
                size = word;
            else if (!size.empty() && word[0] == '+')
                absolute = word;
        }
        if (size.empty() || absolute.empty())
            continue;
        int w = 0, h = 0, x = 0, y = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || std::sscanf(absolute.c_str(), "+%d+%d", &x, &y) != 2)
            continue;
        return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h);
    }
    return "";
}

bool TrayDesktop::TypeInto(const std::string& namePattern, const std::string& commands, int timeoutMs) const
{
    // Without a window manager nothing activates a window: the focus is set directly, and
    // only once the window is mapped and the server confirms the focus are keys sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string search = "xdotool search --onlyvisible --name " + ShellQuote(namePattern) + " 2>/dev/null";
    while (std::chrono::steady_clock::now() < deadline) {
        std::string window = Run(search + " | tail -1");
        while (!window.empty() && (window.back() == '\n' || window.back() == ' '))
            window.pop_back();
        if (!window.empty()) {
            Run("xdotool windowraise " + window + " 2>/dev/null; xdotool windowfocus --sync " + window +
                " 2>/dev/null");
            std::string focused = Run("xdotool getwindowfocus 2>/dev/null");
            while (!focused.empty() && (focused.back() == '\n' || focused.back() == ' '))
                focused.pop_back();
            if (focused == window) {
                // The toolkit handles the focus change before the first key arrives.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                Run(commands);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool TrayDesktop::Screenshot(const std::string& path, int x, int y, int width, int height) const
{
    const std::string crop =
        std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    Run("import -window root -crop " + crop + " +repage " + ShellQuote(path) + " 2>/dev/null");
    struct stat info;
    return stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

std::map<std::string, int> TrayDesktop::Colours(int x, int y, int width, int height) const
{
    const std::string png = m_dir.file("colours.png");
    std::map<std::string, int> counts;
    if (!Screenshot(png, x, y, width, height))
        return counts;
    const std::string text = ShellOutput("convert " + ShellQuote(png) + " txt:- 2>/dev/null");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string::size_type hash = line.find('#');
        if (line.empty() || line[0] == '#' || hash == std::string::npos)
            continue;
        counts[line.substr(hash, 7)]++;
    }
    return counts;
}

std::vector<std::string> TrayDesktop::Notifications() const
{
    std::vector<std::string> records;
    std::ifstream log(m_dir.file("notifications.log"));
    std::string line;
    while (std::getline(log, line))
        if (!line.empty())
            records.push_back(line);
    return records;
}

void TrayDesktop::ClickNotification(int id, const std::string& action) const
{
    Run("dbus-send --session --type=method_call --dest=org.freedesktop.Notifications "
        "/org/freedesktop/Notifications org.corvane.TestNotifications.Click uint32:" +
        std::to_string(id) + " string:" + ShellQuote(action));
}

TrayProcess::TrayProcess(const TrayDesktop& desktop, const TrayOptions& options)
    : m_desktop(desktop), m_options(options)
{
    for (const char* folder : {"opt", "opt/ssl", "agent", "db", "home", "bin", "log"})
        mkdir(m_dir.file(folder).c_str(), 0755);
    if (m_options.certificate.empty()) {
        if (Shell(SourceDir() + "/scripts/make-cert.sh " + ShellQuote(m_dir.file("opt/ssl")) + " >/dev/null 2>&1") != 0)
            throw std::runtime_error("make-cert.sh failed");
    } else {
        WriteFile(m_dir.file("opt/ssl/server.crt"), ReadFile(m_options.certificate));
        WriteFile(m_dir.file("opt/ssl/server.key"), ReadFile(m_options.key));
    }
    WriteFile(m_dir.file("opt/corvaneas.conf"), "{\"corvaneas_path\":\"" + AgentDirectory() + "\",\"logPath\":\"" +
                                                    m_dir.file("log") + "\",\"pageOrigins\":[\"" + kTestPageOrigin +
                                                    "\"]}");
    if (!m_options.serverConf.empty())
        WriteFile(m_dir.file("agent/server.conf"), m_options.serverConf);
    // xdg-open records its arguments instead of opening anything.
    const std::string shim = m_dir.file("bin/xdg-open");
    WriteFile(shim, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + ShellQuote(m_dir.file("xdg-open.log")) + "\nexit 0\n");
    chmod(shim.c_str(), 0755);
}

TrayProcess::~TrayProcess()
{
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGTERM);
        if (WaitExit(15000) == -1) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
}

bool TrayProcess::Start(bool waitForPort)
{
    std::vector<std::string> args = m_options.arguments;
    if (args.empty()) {
        args = {AgentDirectory(),
                DatabaseDirectory(),
                "http://vek.example/",
                "http://daily.example/",
                m_options.serviceName,
                std::to_string(m_options.agentHttpPort),
                m_options.agentHttpsPort ? std::to_string(m_options.agentHttpsPort) : std::string(),
                m_options.showIcon ? "true" : "false",
                "0f0e0d0c-0000-4000-8000-000000000000"};
    }
    std::string command =
        "mount --make-rprivate / && mount -t tmpfs tmpfs /opt && mkdir /opt/corvane-agent && "
        "mount --bind " +
        ShellQuote(InstallFolder()) + " /opt/corvane-agent && exec " +
        (m_options.user.empty() ? std::string()
                                : "setpriv --reuid=" + ShellQuote(m_options.user) + " --regid=$(id -g " +
                                      ShellQuote(m_options.user) + ") --clear-groups ") +
        ShellQuote(CORVANEST_PATH);
    if (!m_options.user.empty() && Shell("chown -R " + ShellQuote(m_options.user) + ": " + ShellQuote(Root())) != 0)
        return false;
    for (const std::string& arg : args)
        command += " " + ShellQuote(arg);
    std::map<std::string, std::string> env = m_desktop.Environment();
    env["HOME"] = Home();
    env["XDG_CONFIG_HOME"] = Home() + "/.config";
    env["XDG_DATA_HOME"] = Home() + "/.local/share";
    env["XDG_CACHE_HOME"] = Home() + "/.cache";
    env["PATH"] = m_dir.file("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // The per-start secret, as the agent hands it over: this process's own.
    env[local_secret::SECRET_VARIABLE] = local_secret::Secret();
    for (const auto& entry : m_options.environment)
        env[entry.first] = entry.second;
    // A start after a killed run: its port file is stale.
    unlink(m_dir.file("agent/trayport").c_str());
    m_reaped = false;
    m_pid = fork();
    if (m_pid == 0) {
        for (const auto& entry : env)
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
        const int out = open(m_dir.file("tray.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execlp("unshare", "unshare", "--mount", "--", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!waitForPort)
        return m_pid > 0;
    // Ends on the port or the program's end; the bound only keeps a hung start from hanging
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TRAY_START_WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Port() > 0)
            return true;
        if (!Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Port() > 0;
}

int TrayProcess::Port() const
{
    struct stat info;
    const std::string path = m_dir.file("agent/trayport");
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return std::atoi(ReadFile(path).c_str());
}

bool TrayProcess::Running()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
    if (done == m_pid) {
        m_reaped = true;
        return false;
    }
    return true;
}

int TrayProcess::WaitExit(int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (!Running())
            return m_reaped ? m_status : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void TrayProcess::Terminate()
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, SIGTERM);
}

std::vector<std::string> TrayProcess::OpenedWithXdgOpen() const
{
    std::vector<std::string> lines;
    std::ifstream log(m_dir.file("xdg-open.log"));
    std::string line;
    while (std::getline(log, line))
        lines.push_back(line);
    return lines;
}

std::string TrayProcess::Output() const { return ReadFile(m_dir.file("tray.out")); }

std::string TrayProcess::Curl(const std::string& path, const std::vector<std::string>& fields, bool https,
                              const std::string& extra) const
{
    const int port = Port();
    std::string command = "curl -sS --max-time 30 " + extra + " ";
    // The page module answers the test page (HttpRaw.h); the others the agent, whose secret
    // goes with every other call.
    if (path == "/webpage") {
        if (extra.find("Origin") == std::string::npos)
            command += "-H " + ShellQuote(std::string("Origin: ") + kTestPageOrigin) + " ";
    } else if (extra.find(local_secret::SECRET_HEADER) == std::string::npos &&
               extra.find("Origin") == std::string::npos) {
        const auto given = m_options.environment.find(local_secret::SECRET_VARIABLE);
        const std::string secret = given != m_options.environment.end() ? given->second : local_secret::Secret();
        command += "-H " + ShellQuote(std::string(local_secret::SECRET_HEADER) + ": " + secret) + " ";
    }
    if (https)
        command += "--cacert " + ShellQuote(Certificate()) + " https://127.0.0.1:" + std::to_string(port) + path;
    else
        command += "http://127.0.0.1:" + std::to_string(port + 1) + path;
    // Values go as they are (-F would read ";type=" and the like from them); only a "_file"
    // part that names a file with "@" is a file upload.
    for (const std::string& field : fields)
        command += (field.rfind("_file=@", 0) == 0 ? " -F " : " --form-string ") + ShellQuote(field);
    return ShellOutput(command + " 2>&1");
}

}  // namespace testutil
