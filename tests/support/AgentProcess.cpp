/*
 * Runs the agent's binary in a test's network namespace, with a test folder bound onto the
 * installation path, and follows the daemon that "start" leaves behind. The constructor fills the
 * folder, Run forks one process for each command line, and the daemon's process id is read from
 * the output of "start". IsRunning, WaitForExit, Signal and Stop all work on that id and on the
 * flag that tells whether it has ended. Logs and sanitizer reports are read from the test folder
 * by its own path, since the bind exists only in the child's mount namespace.
 */
#include "tests/support/AgentProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TestUtil.h"

#ifndef CORVANEAS_BIN_PATH
#define CORVANEAS_BIN_PATH "corvaneas.bin"
#endif
#ifndef CORVANE_PROJECT_DIR
#define CORVANE_PROJECT_DIR "."
#endif

namespace testutil {

namespace {

// Extends the options a test gave, or else those of this process, with the report path:
// "halt_on_error=1" becomes "halt_on_error=1:log_path=<folder>/sanitizer". A variable the test set
// to an empty text hides the process's own value and yields the log path alone.
std::string Sanitizer(const std::string& variable, const std::string& logPath,
                      const std::map<std::string, std::string>& environment)
{
    const auto given = environment.find(variable);
    const char* current = given != environment.end() ? given->second.c_str() : std::getenv(variable.c_str());
    std::string value = current ? current : "";
    if (!value.empty())
        value += ":";
    return value + "log_path=" + logPath;
}

// Names in the order readdir gives them, which is not sorted, without those that begin with a dot.
// A folder that cannot be opened counts as empty, so logs can be asked for before the agent has
// made any.
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Refuses this process and what it runs a sock_diag netlink socket, as a kernel without
// that interface does (EPROTONOSUPPORT); every other call is allowed.
bool RefuseSockDiag()
{
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // The four tests check architecture, call number, socket family and protocol in turn. A
    // mismatch jumps to the last instruction, ALLOW: from the first test at index 1 that is 1 + 1
    // + 7 = 9. Adding or removing an instruction means recounting the jumps. The architecture
    // comes first because call numbers have a meaning only within one.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NETLINK_SOCK_DIAG, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPROTONOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // Installing a filter without no_new_privs needs CAP_SYS_ADMIN. The filter survives execv and
    // passes on to the processes the agent forks, the daemon included.
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

std::string AgentProcess::BinaryPath() { return CORVANEAS_BIN_PATH; }

// Adds each list the caller has not named itself, so a test can replace one and keep the other:
// with "pageOrigins" among the extra members only managementOrigins is added. The search is
// textual, for the name in double quotes. The result begins with a comma, so it has to follow a
// member, and the caller adds the closing brace.
std::string TestPageLists(const std::string& extraMembers)
{
    std::string lists;
    for (const char* name : {"pageOrigins", "managementOrigins"}) {
        if (extraMembers.find(std::string("\"") + name + "\"") == std::string::npos)
            lists += std::string(", \"") + name + "\": [\"" + kTestPageOrigin + "\"]";
    }
    return lists;
}

std::string AgentProcess::Conf(const std::string& extraMembers)
{
    std::string text = "{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"/opt/corvane-agent/log\"";
    if (!extraMembers.empty())
        text += ", " + extraMembers;
    return text + TestPageLists(extraMembers) + "}";
}

AgentProcess::AgentProcess(NetNamespace& ns, const AgentOptions& options)
    : m_ns(ns),
      m_dir(new TempDir()),
      m_environment(options.environment),
      m_port(options.port),
      m_noSockDiag(options.noSockDiag)
{
    // Makes this process the parent of daemons whose own parent has exited, so that IsRunning can
    // collect their wait status with waitpid.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Lets processes of other users enter and list the folder.
    chmod(m_dir->path().c_str(), 0755);
    WriteFile(Path("corvaneas.conf"), options.corvaneasConf.empty() ? Conf() : options.corvaneasConf);
    if (!options.hostConf.empty())
        WriteFile(Path("host.conf"), options.hostConf);
    if (!options.serverConf.empty())
        WriteFile(Path("server.conf"), options.serverConf);
    if (options.certificate &&
        Shell("sh " + SourceDir() + "/scripts/make-cert.sh " + Path("ssl") + " >/dev/null 2>&1") != 0)
        throw std::runtime_error("make-cert.sh failed");
}

// Asks with SIGTERM first, so that the daemon can end in its own way, and kills it only after 20
// seconds. Each wait also reaps the daemon, so no zombie stays with the test process.
AgentProcess::~AgentProcess()
{
    if (m_daemon > 0 && IsRunning()) {
        Signal(SIGTERM);
        if (!WaitForExit(20000)) {
            Signal(SIGKILL);
            WaitForExit(5000);
        }
    }
}

const std::string& AgentProcess::Folder() const { return m_dir->path(); }

std::string AgentProcess::Path(const std::string& name) const { return m_dir->file(name); }

// Forks, isolates the child, executes the binary and collects its standard output through a pipe
// until the command has ended and the output is closed, or the time is up. A command that outlives
// the timeout is killed, and its result carries the output read so far but no exit status or error
// text.
AgentProcess::Result AgentProcess::Run(const std::vector<std::string>& args, int timeoutMs, bool noReader)
{
    std::vector<std::string> all = {BinaryPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of "all", which must not change before execv.
    for (auto& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string folder = Folder();
    const std::string asan = Sanitizer("ASAN_OPTIONS", Path("sanitizer"), m_environment);
    const std::string ubsan = Sanitizer("UBSAN_OPTIONS", Path("sanitizer"), m_environment);
    const std::string lsan = Sanitizer("LSAN_OPTIONS", Path("sanitizer"), m_environment);
    const std::string tsan = Sanitizer("TSAN_OPTIONS", Path("sanitizer"), m_environment);

    // Standard error goes to a file, so only one pipe has to be drained while the command runs.
    // The leading dot keeps the file out of ListFolder.
    const std::string errorPath = Path(".run-stderr");
    int out[2];
    // Close-on-exec keeps both pipe ends out of the executed agent; the copy that dup2 makes on
    // standard output does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The network namespace is joined through the descriptor and the folder bound in this
        // child alone, so the test process stays where it is. The exit codes tell the failures
        // apart: 126 for isolation, 125 for the filter, 127 for execv.
        if (setns(m_ns.Fd(), CLONE_NEWNET) != 0 || !BindInstallFolderInChild(folder.c_str()))
            _exit(126);
        int unread[2];
        // A pipe whose reading end is already closed: writing to it raises SIGPIPE or fails with
        // EPIPE, as when the reader of the agent's output has gone.
        if (noReader && pipe(unread) == 0) {
            close(unread[0]);
            dup2(unread[1], STDOUT_FILENO);
            close(unread[1]);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        for (const auto& entry : m_environment)
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
        // Set after the test's own variables, whose sanitizer options are already merged into
        // these values; the other order would lose the report path.
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
        setenv("TSAN_OPTIONS", tsan.c_str(), 1);
        if (m_noSockDiag && !RefuseSockDiag())
            _exit(125);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Without this the parent would hold a writing end itself and read would never report the end
    // of the output.
    close(out[1]);
    Result result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    int status = 0;
    char buffer[4096];
    bool open = true;
    while (true) {
        if (!ended && waitpid(child, &status, WNOHANG) == child)
            ended = true;
        if (ended && !open)
            break;
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        if (open) {
            pollfd p{out[0], POLLIN, 0};
            // Waits at most 20 ms at a time, so that the end of the child is noticed even while a
            // daemon holds the pipe open in silence.
            if (poll(&p, 1, std::min(left, 20)) > 0) {
                ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n > 0)
                    result.output.append(buffer, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    open = false;
            }
            // The invoking process has ended and a daemon may keep the pipe open: take
            // what is there and stop reading.
            if (ended && open) {
                pollfd q{out[0], POLLIN, 0};
                // Reading stops after 200 ms without new output, at the end of the pipe or on an
                // error.
                while (poll(&q, 1, 200) > 0) {
                    ssize_t n = read(out[0], buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    result.output.append(buffer, static_cast<size_t>(n));
                }
                open = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    close(out[0]);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return result;
    }
    // A death by signal is reported the way a shell does it: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.error = ReadFile(errorPath);
    if (!args.empty() && args[0] == "start") {
        size_t at = result.output.find("child process : [");
        if (at != std::string::npos) {
            // atoi stops at the first character that is not a digit, so "child process : [4321]"
            // gives 4321. Clearing the flag lets the same object follow a new daemon after an
            // earlier one has ended.
            m_daemon = std::atoi(result.output.c_str() + at + std::strlen("child process : ["));
            m_daemonEnded = false;
        }
    }
    return result;
}

// setns changes only the calling thread, so a short-lived thread enters the namespace and the
// caller's own stays as it was. When entering fails fn is not called, so callers preset their
// result. An exception must not leave fn, since it would end the whole program.
void AgentProcess::InNamespace(const std::function<void()>& fn) const
{
    const int fd = m_ns.Fd();
    std::thread worker([fd, &fn]() {
        if (setns(fd, CLONE_NEWNET) == 0)
            fn();
    });
    worker.join();
}

// Ready means three things in order: the daemon is alive, the pid file holds exactly its process
// id, and /info answers 200 on the port. The comparison keeps a pid file left by an earlier daemon
// from counting. The command and the wait for the answer each get the full timeout, so a failure
// can take about twice as long.
bool AgentProcess::Start(int timeoutMs)
{
    Result result = Run({"start"}, timeoutMs);
    if (result.status != 0 || m_daemon <= 0)
        return StartFailed("\"start\" ended with " + std::to_string(result.status), result);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string expected = std::to_string(m_daemon);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!IsRunning())
            return StartFailed("the daemon ended (wait status " + std::to_string(m_daemonStatus) + ")", result);
        if (ReadFile(Path("corvaneas.pid")) == expected) {
            int status = 0;
            // Status stays 0 when the namespace cannot be entered, and the loop then tries again.
            const int port = m_port;
            // Asked as setup asks, by no page.
            InNamespace([&status, port]() { status = HttpGet("127.0.0.1", port, "/info", {kNoPage}, 2000).status; });
            if (status == 200)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return StartFailed("no answer on the port in time", result);
}

// Prints all that helps to explain the failure, and returns false so that Start can return the
// call itself.
bool AgentProcess::StartFailed(const std::string& why, const Result& start) const
{
    std::fprintf(stderr,
                 "agent start failed: %s\n--- start output\n%s\n--- start errors\n%s\n--- error log\n%s\n"
                 "--- sanitizer reports\n%s\n---\n",
                 why.c_str(), start.output.c_str(), start.error.c_str(), ErrorLog().c_str(),
                 SanitizerReports().c_str());
    return false;
}

// Also reaps: waitpid hands out the wait status only once, so it is stored and the flag answers
// later calls. A daemon that was never started counts as not running.
bool AgentProcess::IsRunning()
{
    if (m_daemon <= 0 || m_daemonEnded)
        return false;
    int status = 0;
    pid_t got = waitpid(m_daemon, &status, WNOHANG);
    if (got == m_daemon) {
        m_daemonStatus = status;
        m_daemonEnded = true;
        return false;
    }
    if (got < 0 && errno == ECHILD) {
        // Not our child (no subreaper): look at the process itself.
        if (kill(m_daemon, 0) != 0) {
            m_daemonEnded = true;
            return false;
        }
    }
    return true;
}

bool AgentProcess::WaitForExit(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IsRunning()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gives the milliseconds from issuing "stop" to the end of the daemon, the command's own run
// included, or -1 when the daemon is still there. The exit status of "stop" is not looked at.
long AgentProcess::Stop(int timeoutMs)
{
    auto start = std::chrono::steady_clock::now();
    Run({"stop"}, timeoutMs);
    if (!WaitForExit(timeoutMs))
        return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Applies to later runs; a daemon already started keeps its environment. An empty value drops the
// entry, after which the child inherits whatever this process has under that name.
void AgentProcess::SetEnvironment(const std::string& name, const std::string& value)
{
    if (value.empty())
        m_environment.erase(name);
    else
        m_environment[name] = value;
}

void AgentProcess::Signal(int signalNumber)
{
    // Once the daemon has been reaped its id may belong to another process, so nothing is sent
    // after that.
    if (m_daemon > 0 && !m_daemonEnded)
        kill(m_daemon, signalNumber);
}

std::string AgentProcess::ErrorLog() const { return Log("ERROR"); }

std::string AgentProcess::Log(const std::string& kind) const
{
    std::string text;
    const std::string folder = Path("log/CORVANE");
    const std::string end = "_" + kind + ".LOG";
    for (const std::string& name : ListFolder(folder)) {
        // Takes names that end in the kind and have something before it: for "ERROR",
        // "a_ERROR.LOG" matches and a bare "_ERROR.LOG" does not. Several files are joined in
        // folder order, which need not be the order of time.
        if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
            text += ReadFile(folder + "/" + name);
    }
    return text;
}

std::string AgentProcess::SanitizerReports() const
{
    std::string text;
    for (const std::string& name : ListFolder(Folder())) {
        // The sanitizers add a dot and the process id to log_path, so each process that reports
        // has its own file; the prefix compared is the 10 characters of "sanitizer.".
        if (name.compare(0, 10, "sanitizer.") == 0)
            text += ReadFile(Path(name));
    }
    return text;
}

}  // namespace testutil
