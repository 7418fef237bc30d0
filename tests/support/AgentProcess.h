// Launcher of the real agent program (corvaneas.bin) for tests: each run of the program
// happens in the given network namespace and in a private mount namespace in which a
// fresh test folder is bound onto /opt/corvane-agent. The folder holds corvaneas.conf
// (agent folder "/opt/corvane-agent" itself, logs under "log/"), the installation's
// certificate and key ("ssl/", made with scripts/make-cert.sh), and any host.conf or
// server.conf the test gives. The test process becomes the subreaper of the daemon, so it
// can wait for the daemon's end; the destructor stops a running daemon (SIGTERM, then
// SIGKILL) and removes the folder.
//
// Sanitizer reports (ASan, UBSan, LSan, TSan) of the daemon (whose standard descriptors go
// to /dev/null) are written to "<folder>/sanitizer.<pid>"; SanitizerReports() returns them.
// Agent test programs run in their own PID namespace (tests/agentmain), so pids and the
// agent's /proc scans concern this test's processes only.
//
// Typical use (the test's thread in the namespace, so it reaches 127.0.0.1:38080):
//     testutil::NetNamespace ns;
//     ns.Enter();
//     testutil::AgentProcess agent(ns, options);
//     ASSERT_TRUE(agent.Start());
//     auto answer = testutil::HttpGet("127.0.0.1", 38080, "/info");
//     EXPECT_GE(agent.Stop(), 0);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

class NetNamespace;
class TempDir;

struct AgentOptions {
    std::string corvaneasConf;  // corvaneas.conf text; empty: AgentProcess::Conf()
    std::string hostConf;       // host.conf text, written when not empty
    std::string serverConf;     // server.conf text, written when not empty
    bool certificate = true;    // make ssl/server.crt and ssl/server.key
    int port = 38080;           // HTTP port Start waits on (set "listening_ports" to match)
    // Set in the program's environment (and so in the tray's it starts); ASAN_OPTIONS and
    // the other sanitizer options given here still get the report path.
    std::map<std::string, std::string> environment;
    // The program cannot use the kernel's sock_diag interface (a seccomp filter refuses its
    // socket as a kernel without it does), so it learns connections' owners from /proc/net.
    bool noSockDiag = false;
};

// ", \"pageOrigins\": [kTestPageOrigin]" and the same for "managementOrigins", each unless
// the extra members (JSON text) give that list themselves.
std::string TestPageLists(const std::string& extraMembers);

class AgentProcess {
public:
    // The agent folder as the agent sees it.
    static constexpr const char* kAgentFolder = "/opt/corvane-agent";
    static constexpr int kPort = 38080;

    static std::string BinaryPath();
    // corvaneas.conf text: agent folder, log path, then the extra members (JSON text
    // without braces, for example "\"locationUrl\":\"http://127.0.0.2:8\""), and
    // TestPageLists(extraMembers).
    static std::string Conf(const std::string& extraMembers = std::string());

    explicit AgentProcess(NetNamespace& ns, const AgentOptions& options = AgentOptions());
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // The host path of the folder bound onto /opt/corvane-agent, and a file in it.
    const std::string& Folder() const;
    std::string Path(const std::string& name) const;

    struct Result {
        int status = -1;     // exit status, -1 when it did not end in time
        std::string output;  // standard output
        std::string error;   // standard error
    };
    // Runs corvaneas.bin with the arguments in the namespaces; waits for it (not for a
    // daemon it leaves behind). The bounds of Run, Start and Stop are a minute: a start or
    // a stop of a sanitizer build among many tests on two cores takes well over 30 s.
    // noReader: the program's standard output is a pipe that nobody reads.
    Result Run(const std::vector<std::string>& args, int timeoutMs = 60000, bool noReader = false);

    // "start", then waits until the pid file names the daemon and /info answers on 38080.
    bool Start(int timeoutMs = 60000);
    // The daemon of the last "start" (from its "child process" line), 0 when none.
    pid_t Pid() const { return m_daemon; }
    // True while the daemon lives (an ended one is reaped).
    bool IsRunning();
    // Waits for the daemon to end; false on time-out.
    bool WaitForExit(int timeoutMs);
    // "stop", then waits for the daemon; milliseconds until it ended, -1 on time-out.
    long Stop(int timeoutMs = 60000);
    void Signal(int signalNumber);
    // Sets (or, with an empty value, removes) a variable of the environment of later runs.
    void SetEnvironment(const std::string& name, const std::string& value);

    // Text of the error log files (log/CORVANE/*_ERROR.LOG).
    std::string ErrorLog() const;
    // Text of the log files of one kind (log/CORVANE/*_<kind>.LOG), "BASIC" for example.
    std::string Log(const std::string& kind) const;
    // Sanitizer reports of the programs run here; empty when there are none.
    std::string SanitizerReports() const;

    // Runs fn on a thread inside the namespace (for checks from a thread outside it).
    void InNamespace(const std::function<void()>& fn) const;

private:
    // Prints why a start failed, with what the agent wrote; returns false.
    bool StartFailed(const std::string& why, const Result& start) const;

    NetNamespace& m_ns;
    std::unique_ptr<TempDir> m_dir;
    std::map<std::string, std::string> m_environment;
    pid_t m_daemon = 0;
    bool m_daemonEnded = false;
    int m_daemonStatus = -1;  // its wait status once reaped here
    int m_port = kPort;
    bool m_noSockDiag = false;
};

}  // namespace testutil
