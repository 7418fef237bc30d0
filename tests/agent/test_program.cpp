// The agent program corvaneas.bin as a process: command line, daemon life cycle, pid
// file, signals, server failures, and the router's answers over its real server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <set>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "agent/core/AgentAnswers.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"

using testutil::AgentOptions;
using testutil::AgentProcess;
using testutil::HttpGet;
using testutil::ReadFile;

namespace {

const std::string kFailure = FailureAnswerText();
const std::string kEmptyResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";

class ProgramTest : public testutil::AgentProgramTest {
protected:
    void TearDown() override
    {
        EndAgent();
        m_fixture.reset();
        testutil::AgentProgramTest::TearDown();
    }
    AgentProcess& Agent(const AgentOptions& options = AgentOptions())
    {
        if (!m_agent)
            m_agent.reset(new AgentProcess(*m_ns, options));
        return *m_agent;
    }
    testutil::HttpAnswer Get(const std::string& path, const std::vector<std::string>& headers = {})
    {
        return HttpGet("127.0.0.1", AgentProcess::kPort, path, headers);
    }
    testutil::HttpAnswer Post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                              const std::string& address = "127.0.0.1", const std::vector<std::string>& headers = {})
    {
        return testutil::HttpPostForm(address, AgentProcess::kPort, path, fields, headers);
    }
    // A request from the namespace's own non-loopback address.
    testutil::HttpAnswer FromOtherMachine(const std::string& request)
    {
        return testutil::HttpExchange(testutil::NetNamespace::kAddress, AgentProcess::kPort, request, 10000,
                                      testutil::NetNamespace::kAddress);
    }
    static std::string GetRequest(const std::string& path)
    {
        return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    }

    std::unique_ptr<testutil::DispatchFixture> m_fixture;
};

// Holds TCP ports on every interface of the namespace.
class PortHolder {
public:
    void Hold(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << port;
        ASSERT_EQ(listen(fd, 4), 0);
        m_fds.push_back(fd);
    }
    ~PortHolder()
    {
        for (int fd : m_fds)
            close(fd);
    }

private:
    std::vector<int> m_fds;
};

TEST_F(ProgramTest, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {{{}, "Command Error\n"},
                 {{"start", "now"}, "Command Error\n"},
                 {{"restart"}, "restart\n"},
                 {{"START"}, "START\n"},
                 {{"stop"}, ""}};
    for (const Case& c : cases) {
        AgentProcess::Result result = Agent().Run(c.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, c.output);
    }
    EXPECT_EQ(Agent().Pid(), 0);
}

TEST_F(ProgramTest, DaemonLifeCycle)
{
    AgentProcess::Result started = Agent().Run({"start"});
    ASSERT_EQ(started.status, 0);
    const pid_t daemon = Agent().Pid();
    ASSERT_GT(daemon, 0);
    EXPECT_NE(started.output.find("child process : [" + std::to_string(daemon) + "] - parent process : ["),
              std::string::npos)
        << started.output;
    EXPECT_NE(started.output.find("process : [" + std::to_string(daemon) + "]\n"), std::string::npos);
    // Ready: the pid file is the id alone, and the server answers.
    EXPECT_TRUE(
        testutil::Eventually([&]() { return ReadFile(Agent().Path("corvaneas.pid")) == std::to_string(daemon); }));
    EXPECT_EQ(ReadFile(Agent().Path("corvaneas.pid")), std::to_string(daemon));
    EXPECT_EQ(testutil::FileMode(Agent().Path("corvaneas.pid")) & 0111, 0);
    EXPECT_EQ(Get("/info").status, 200);

    // Detached: standard descriptors on the null device, own session, folder "/".
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(testutil::ShellOutput("readlink /proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)),
                  "/dev/null\n");
    EXPECT_EQ(testutil::ShellOutput("readlink /proc/" + std::to_string(daemon) + "/cwd"), "/\n");
    EXPECT_EQ(getsid(daemon), daemon);

    // A second start is refused and leaves the agent alone.
    AgentProcess::Result again = Agent().Run({"start"});
    EXPECT_EQ(again.output, "corvaneas : [" + std::to_string(daemon) + "] unable to execute corvaneas\n");
    EXPECT_EQ(ReadFile(Agent().Path("corvaneas.pid")), std::to_string(daemon));

    // SIGINT, SIGQUIT and SIGHUP keep it running.
    for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP}) {
        kill(daemon, signalNumber);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(kill(daemon, 0), 0) << signalNumber;
        EXPECT_EQ(Get("/info").status, 200) << signalNumber;
    }

    AgentProcess::Result stopped = Agent().Run({"stop"});
    EXPECT_EQ(stopped.output, "corvaneas : [" + std::to_string(daemon) + "] Stop\n");
    ASSERT_TRUE(Agent().WaitForExit(60000));
    EXPECT_EQ(testutil::FileMode(Agent().Path("corvaneas.pid")), -1);
    EXPECT_EQ(Agent().ErrorLog(), "");
    // Nothing to stop now.
    EXPECT_EQ(Agent().Run({"stop"}).output, "");
}

// A caller may stop reading the start's output once the start has ended, before the daemon
// has written its own line: the daemon goes on all the same. Here nobody reads at all.
TEST_F(ProgramTest, AStartWhoseOutputNobodyReadsLeavesTheDaemonRunning)
{
    AgentProcess::Result started = Agent().Run({"start"}, 60000, true);
    EXPECT_EQ(started.status, 0);
    pid_t daemon = 0;
    ASSERT_TRUE(testutil::Eventually([&]() {
        daemon = std::atoi(ReadFile(Agent().Path("corvaneas.pid")).c_str());
        return daemon > 0 && Get("/info").status == 200;
    })) << "no daemon answers";
    EXPECT_EQ(kill(daemon, 0), 0);
    EXPECT_EQ(Agent().Run({"stop"}).output, "corvaneas : [" + std::to_string(daemon) + "] Stop\n");
    EXPECT_TRUE(testutil::Eventually([&]() { return testutil::FileMode(Agent().Path("corvaneas.pid")) == -1; }));
}

TEST_F(ProgramTest, StalePidFiles)
{
    // A pid file naming another program: start goes ahead, stop signals nothing.
    pid_t other = fork();
    if (other == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(other, 0);
    testutil::WriteFile(Agent().Path("corvaneas.pid"), std::to_string(other));
    AgentProcess::Result foreign = Agent().Run({"stop"});
    EXPECT_EQ(foreign.status, 0);
    EXPECT_EQ(foreign.output, "");
    // One line says why nothing stopped.
    EXPECT_EQ(foreign.error, "corvaneas : /opt/corvane-agent/corvaneas.pid names process [" + std::to_string(other) +
                                 "], which is not corvaneas; nothing was stopped and the pid file was left alone\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);
    EXPECT_EQ(ReadFile(Agent().Path("corvaneas.pid")), std::to_string(other));

    // Nothing live behind the pid: silent.
    for (const char* text : {"", "garbage", "1", "99999999999", "999999"}) {
        testutil::WriteFile(Agent().Path("corvaneas.pid"), text);
        AgentProcess::Result stale = Agent().Run({"stop"});
        EXPECT_EQ(stale.output, "") << text;
        EXPECT_EQ(stale.error, "") << text;
    }
    testutil::WriteFile(Agent().Path("corvaneas.pid"), std::to_string(other));
    ASSERT_TRUE(Agent().Start());
    EXPECT_EQ(ReadFile(Agent().Path("corvaneas.pid")), std::to_string(Agent().Pid()));
    EXPECT_GE(Agent().Stop(), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// A corvaneas.conf that cannot be read: start and stop say so on standard error, naming the
// file, and end with a non-zero status; the line goes to the error log of the installation's
// default log folder (the file that would name another cannot be read). stop still stops the
// agent that the pid file names.
TEST_F(ProgramTest, UnreadableConfigurationIsSaid)
{
    const std::string conf = "/opt/corvane-agent/corvaneas.conf";
    struct Case {
        const char* text;
        std::string problem;  // what the line says after the file's name
    } cases[] = {{"", "is empty"},
                 {"corvaneas_path = /opt/corvane-agent\n", "is not JSON at byte 0: Invalid value."},
                 {"{\"corvaneas_path\": ", "is not JSON at byte 19: Invalid value."},
                 {"[{\"corvaneas_path\": \"/opt/corvane-agent\"}]", "holds no JSON object"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string said = "corvaneas : the configuration cannot be read: " + conf + " " + c.problem + "\n";
        const std::string logged = "\tiotConfig.Parse error - " + conf + " " + c.problem + "\r\n";
        auto expectSaid = [&](const AgentProcess::Result& result) {
            EXPECT_NE(result.status, 0);
            EXPECT_EQ(result.error, said);
            EXPECT_NE(Agent().ErrorLog().find(logged), std::string::npos) << Agent().ErrorLog();
            testutil::Shell("rm -rf " + Agent().Path("log"));
        };
        testutil::WriteFile(Agent().Path("corvaneas.conf"), AgentProcess::Conf());
        ASSERT_TRUE(Agent().Start());
        const pid_t daemon = Agent().Pid();
        testutil::WriteFile(Agent().Path("corvaneas.conf"), c.text);

        AgentProcess::Result stopped = Agent().Run({"stop"});
        expectSaid(stopped);
        EXPECT_EQ(stopped.output, "corvaneas : [" + std::to_string(daemon) + "] Stop\n");
        ASSERT_TRUE(Agent().WaitForExit(60000));

        // The daemon that start made ends at once: start reports the failed start.
        expectSaid(Agent().Run({"start"}));
        EXPECT_NE(Agent().Pid(), daemon);
        EXPECT_TRUE(Agent().WaitForExit(60000));
        EXPECT_EQ(testutil::FileMode(Agent().Path("corvaneas.pid")), -1);

        // Nothing to stop.
        AgentProcess::Result idle = Agent().Run({"stop"});
        expectSaid(idle);
        EXPECT_EQ(idle.output, "");
    }
    // Neither the file nor its .bak.
    unlink(Agent().Path("corvaneas.conf").c_str());
    AgentProcess::Result missing = Agent().Run({"stop"});
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.error,
              "corvaneas : the configuration cannot be read: " + conf + " does not exist, nor does its .bak\n");

    // A readable file, one without a setting too: as before.
    for (const std::string& text :
         {AgentProcess::Conf(),
          std::string("{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"/opt/corvane-agent/log\"}")}) {
        testutil::WriteFile(Agent().Path("corvaneas.conf"), text);
        AgentProcess::Result started = Agent().Run({"start"});
        EXPECT_EQ(started.status, 0) << text;
        EXPECT_EQ(started.error, "") << text;
        ASSERT_TRUE(Agent().IsRunning()) << text;
        AgentProcess::Result stopped = Agent().Run({"stop"});
        EXPECT_EQ(stopped.status, 0);
        EXPECT_EQ(stopped.error, "");
        EXPECT_TRUE(Agent().WaitForExit(60000));
    }
}

TEST_F(ProgramTest, SigtermDuringStartUpIsNotLost)
{
    m_fixture.reset(
        new testutil::DispatchFixture(R"({"rules": [{"path": "/dispatch/iot/os/register", "delay_ms": 1500}]})"));
    AgentOptions options;
    options.hostConf = "{\"host\": \"" + m_fixture->BaseUrl() + "\"}";
    Agent(options).Run({"start"});
    const pid_t daemon = Agent().Pid();
    ASSERT_GT(daemon, 0);
    // The pid file comes just before the registration, which the fixture holds.
    testutil::Eventually([&]() { return ReadFile(Agent().Path("corvaneas.pid")) == std::to_string(daemon); });
    ASSERT_TRUE(m_fixture->WaitForRequests("/dispatch/iot/os/register", 1, 60000));
    Agent().Signal(SIGTERM);
    EXPECT_TRUE(Agent().WaitForExit(60000));
    EXPECT_EQ(testutil::FileMode(Agent().Path("corvaneas.pid")), -1);
}

TEST_F(ProgramTest, ServerThatCannotStart)
{
    PortHolder ports;
    for (int port : {38080, 4033, 4044, 4045, 4046, 36039, 4523, 4524, 4525, 4526, 36523})
        ports.Hold(port);
    AgentProcess::Result started = Agent().Run({"start"});
    ASSERT_GT(Agent().Pid(), 0);
    // start waits for the daemon and reports the failed start.
    EXPECT_NE(started.status, 0);
    EXPECT_EQ(started.error, "corvaneas : /opt/corvane-agent - Server Error; the agent has not started\n");
    EXPECT_TRUE(Agent().WaitForExit(60000));
    EXPECT_NE(Agent().ErrorLog().find("\t/opt/corvane-agent - Server Error\r\n"), std::string::npos)
        << Agent().ErrorLog();
    EXPECT_EQ(testutil::FileMode(Agent().Path("corvaneas.pid")), -1);
}

TEST_F(ProgramTest, CertificateThatFailsToLoadFailsTheStart)
{
    AgentOptions options;
    options.certificate = false;
    EXPECT_NE(Agent(options).Run({"start"}).status, 0);
    ASSERT_GT(Agent().Pid(), 0);
    EXPECT_TRUE(Agent().WaitForExit(60000));
    EXPECT_NE(Agent().ErrorLog().find("/opt/corvane-agent - Server Error\r\n"), std::string::npos);
    EXPECT_EQ(testutil::FileMode(Agent().Path("corvaneas.pid")), -1);
}

TEST_F(ProgramTest, RouterAnswers)
{
    // A tray that stays silent: the test speaks for it, with the secret the agent gave it.
    testutil::StandInTray::Install(Agent().Folder());
    testutil::StandInTray tray(Agent().Folder());
    tray.SetOptions(R"({"announce": false, "trayport": false})");
    ASSERT_TRUE(Agent().Start());
    ASSERT_TRUE(tray.WaitForStarts(1));
    const std::vector<std::string> asTray = {tray.SecretHeader()};
    // Before registration /deviceId is the success block with an empty body.
    EXPECT_EQ(Get("/deviceId").raw, SuccessAnswerText(""));
    testutil::HttpAnswer info = Get("/info");
    EXPECT_EQ(info.raw, SuccessAnswerText("{\n"
                                          "    \"corvaneas_version\": \"1.1.3.357\",\n"
                                          "    \"corvanest_path\": \"/opt/corvane-agent/corvanest.bin\",\n"
                                          "    \"corvanest_port\": \"0\",\n"
                                          "    \"corvanest_version\": \"\",\n"
                                          "    \"corvanest_error\": \"\",\n"
                                          "    \"corvanest_connection\": \"Failed\"\n"
                                          "}"));
    // Whole, case-sensitive paths; the query string is not part of the path.
    EXPECT_EQ(Get("/info/").status, 404);
    EXPECT_EQ(Get("/INFO").status, 404);
    EXPECT_EQ(Get("/command/x").status, 404);
    // /upload with a query string is /upload: a GET has no fields and gets the empty answer.
    EXPECT_EQ(Get("/upload?x=1").raw, kEmptyResponse);
    for (const char* path :
         {"/command", "/send", "/schedule", "/webpage", "/update", "/speedcheck", "/trayTransferResult"})
        EXPECT_EQ(Get(path).raw, kFailure) << path;
    // /viatransfer is the relay: a GET of no known transfer is its own "0010" answer.
    EXPECT_NE(Get("/viatransfer").body.find("<file_code>0010</file_code>"), std::string::npos);

    // /response: 200 without CORS lines and empty, whatever the action; "Port" stores
    // nothing.
    EXPECT_EQ(Post("/response", {{"_action", "Port"}, {"_port", "4000"}}, "127.0.0.1", asTray).raw, kEmptyResponse);
    EXPECT_NE(Get("/info").body.find("\"corvanest_port\": \"0\""), std::string::npos);
    EXPECT_EQ(Post("/response", {{"_action", "nothing"}}, "127.0.0.1", asTray).raw, kEmptyResponse);
    EXPECT_EQ(Get("/response", asTray).raw, kEmptyResponse);
    struct PortCase {
        const char* text;
        const char* stored;
    } ports[] = {{"4000", "4000"}, {"abc", "0"}, {"+4033", "4033"}, {"-1", "0"}, {"65536", "0"}, {"1 ", "0"}};
    for (const PortCase& c : ports) {
        EXPECT_EQ(Post("/response", {{"_action", "port"}, {"_port", c.text}}, "127.0.0.1", asTray).raw, kEmptyResponse);
        EXPECT_NE(Get("/info").body.find(std::string("\"corvanest_port\": \"") + c.stored + "\""), std::string::npos)
            << c.text;
    }
    // A port is held but nothing answers on it: still "Failed".
    EXPECT_NE(Get("/info").body.find("\"corvanest_connection\": \"Failed\""), std::string::npos);
    EXPECT_EQ(Post("/response", {{"_action", "exitTray"}}, "127.0.0.1", asTray).raw, kEmptyResponse);
    // A malformed form is the failure block.
    EXPECT_EQ(testutil::HttpExchange("127.0.0.1", AgentProcess::kPort,
                                     "POST /response HTTP/1.1\r\nHost: 127.0.0.1\r\n" + asTray[0] +
                                         "\r\nConnection: close\r\nContent-Type: "
                                         "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b")
                  .raw,
              kFailure);
    // The error log says why, once per request.
    const std::string urlEncoded = testutil::ShellOutput(
        "curl -sS -o /dev/null -w '%{http_code}' --max-time 8 -H 'Origin: " + std::string(testutil::kTestPageOrigin) +
        "' -d _action=info -d _param=x http://127.0.0.1:38080/command 2>&1");
    EXPECT_EQ(urlEncoded, "500");
    const std::string log = Agent().ErrorLog();
    auto count = [&log](const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("/response - not a multipart form\r\n"), 1u) << log;
    EXPECT_EQ(count("/command - not a multipart form\r\n"), 1u) << log;
    EXPECT_EQ(count("not a multipart form"), 2u) << log;

    // A sender that waits for leave to send its body gets "100 Continue" at once (curl would
    // wait 20 s here).
    const std::string asked = testutil::ShellOutput(
        "curl -sS -i --max-time 8 --expect100-timeout 20 -H 'Expect: 100-continue' -H '" + asTray[0] +
        "' -F _action=fileinfo -F _id=none "
        "http://127.0.0.1:38080/response 2>&1");
    EXPECT_EQ(asked.find("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"), 0u) << asked;

    // Keep-alive: two requests on one connection.
    testutil::HttpAnswer both = testutil::HttpExchange(
        "127.0.0.1", AgentProcess::kPort,
        "GET /deviceId HTTP/1.1\r\nHost: x\r\n\r\nGET /deviceId HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(both.raw, SuccessAnswerText("") + SuccessAnswerText(""));

    // OPTIONS: an unknown path is the embedded server's; a routed one is routed.
    testutil::HttpAnswer options = testutil::HttpExchange(
        "127.0.0.1", AgentProcess::kPort, "OPTIONS /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(options.status, 500);
    EXPECT_EQ(testutil::HttpExchange("127.0.0.1", AgentProcess::kPort,
                                     "OPTIONS /webpage HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .raw,
              kFailure);
    EXPECT_GE(Agent().Stop(), 0);
}

TEST_F(ProgramTest, OtherMachinesReachOnlyTheirModules)
{
    ASSERT_TRUE(Agent().Start());
    EXPECT_EQ(FromOtherMachine(GetRequest("/deviceId")).raw, SuccessAnswerText(""));
    EXPECT_EQ(FromOtherMachine(GetRequest("/info")).raw, kFailure);
    EXPECT_EQ(FromOtherMachine(GetRequest("/webpage")).raw, kFailure);
    EXPECT_EQ(FromOtherMachine(GetRequest("/command")).raw, kFailure);
    EXPECT_EQ(FromOtherMachine(GetRequest("/response")).status, 404);
    // A port announced from elsewhere is never taken.
    const std::string body = testutil::MultipartBody({{"_action", "port"}, {"_port", "4444"}}, "b0undary");
    FromOtherMachine("POST /response HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: multipart/form-data; "
                     "boundary=b0undary\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(Get("/info").body.find("\"corvanest_port\": \"0\""), std::string::npos);
    EXPECT_GE(Agent().Stop(), 0);
}

TEST_F(ProgramTest, TlsPortWithTheInstallationCertificate)
{
    AgentOptions options;
    options.serverConf = "{\"ssl_port\": \"38443\"}";
    ASSERT_TRUE(Agent(options).Start());
    const std::string curl = "curl -sS --max-time 10 --cacert " + Agent().Path("ssl/server.crt") + " ";
    EXPECT_EQ(testutil::ShellOutput(curl + "https://127.0.0.1:38443/deviceId -o /dev/null -w '%{http_code}'"), "200");
    EXPECT_NE(testutil::ShellOutput(curl + "https://127.0.0.1:38443/info").find("\"corvaneas_version\": \"1.1.3.357\""),
              std::string::npos);
    // The alternates are served too, plain and TLS.
    EXPECT_EQ(HttpGet("127.0.0.1", 4033, "/deviceId").status, 200);
    EXPECT_EQ(testutil::ShellOutput(curl + "https://127.0.0.1:4523/deviceId -o /dev/null -w '%{http_code}'"), "200");
    EXPECT_GE(Agent().Stop(), 0);
}

TEST_F(ProgramTest, RegistersPollsAndStopsWithAPollHeldOpen)
{
    m_fixture.reset(new testutil::DispatchFixture());
    const std::string poll = m_fixture->Url("/poll");
    m_fixture->SetScript(R"({"rules": [
        {"path": "/dispatch/iot/os/register", "json": {"syncUrl": ")" +
                         poll + R"(", "uniqueId": "dev-42"}},
        {"path": "/private/get_schedule_info/", "json": {"items": []}},
        {"path": "/poll", "from": 3, "delay_ms": 60000}]})");
    AgentOptions options;
    options.hostConf = "{\"host\": \"" + m_fixture->BaseUrl() + "\", \"syncCommandDelay\": 100}";
    ASSERT_TRUE(Agent(options).Start());
    // Registration follows the server's start; polls follow the registration.
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 3, 60000));
    EXPECT_EQ(Get("/deviceId").body, "dev-42");
    const std::string saved = ReadFile(Agent().Path("host.conf"));
    EXPECT_NE(saved.find("\"uniqueId\": \"dev-42\""), std::string::npos);
    EXPECT_NE(saved.find("\"syncCommandUrl\": \"" + poll + "\""), std::string::npos);
    EXPECT_EQ(testutil::FileMode(Agent().Path("host.conf")), 0600);
    // The third poll is held open by the server for 60 s: shut-down does not wait for it
    // (about 1.5 s here, more on a loaded machine; waiting for the poll would take 60 s).
    const long took = Agent().Stop();
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 50000);
    EXPECT_EQ(Agent().ErrorLog(), "");
    // Registered: the next start sends no registration.
    m_fixture->ClearLog();
    m_fixture->SetScript("{}");
    ASSERT_TRUE(Agent().Start());
    EXPECT_TRUE(m_fixture->Requests("/dispatch/iot/os/register").empty());
    EXPECT_GE(Agent().Stop(), 0);
}

// A listed page reads /info and /deviceId with fetch (a page of an origin that is not
// listed reads neither: test_foreignpage.cpp).
TEST_F(ProgramTest, BrowserPageReadsInfoAndDeviceId)
{
    if (!testutil::HeadlessChromium::Available())
        GTEST_SKIP() << "chromium is not installed";
    m_fixture.reset(new testutil::DispatchFixture(
        R"({"rules": [{"path": "/dispatch/iot/os/register", "json": {"syncUrl": "", "uniqueId": "dev-page"}}]})"));
    testutil::RawHttpServer origin;
    AgentOptions options;
    options.hostConf = "{\"host\": \"" + m_fixture->BaseUrl() + "\"}";
    options.corvaneasConf = AgentProcess::Conf("\"pageOrigins\": [\"" + origin.Url("") + "\"]");
    ASSERT_TRUE(Agent(options).Start());
    testutil::Eventually([&]() { return Get("/deviceId").body == "dev-page"; });

    const std::string page = R"(<!doctype html><html><body><script>
async function run() {
  const out = {};
  try { const r = await fetch('http://127.0.0.1:38080/info'); out.infoStatus = r.status; out.info = await r.json(); }
  catch (e) { out.infoError = String(e); }
  try { const r = await fetch('http://127.0.0.1:38080/deviceId'); out.deviceStatus = r.status; out.device = await r.text(); }
  catch (e) { out.deviceError = String(e); }
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
}
run();
</script></body></html>)";
    origin.SetDefaultResponse(testutil::RawHttpServer::Response(200, page, {"Content-Type: text/html"}));
    testutil::HeadlessChromium chromium(origin.Url("/page.html"));
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result.empty() && std::chrono::steady_clock::now() < deadline) {
        result = origin.PostedBody("/result");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    chromium.Stop();
    ASSERT_FALSE(result.empty()) << chromium.Log();
    EXPECT_NE(result.find("\"infoStatus\":200"), std::string::npos) << result;
    EXPECT_NE(result.find("\"corvaneas_version\":\"1.1.3.357\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"deviceStatus\":200,\"device\":\"dev-page\""), std::string::npos) << result;
    EXPECT_GE(Agent().Stop(), 0);
}

// Binds `count` loopback sockets on port 0; their ports go into `taken`.
std::vector<int> TakePorts(size_t count, std::set<int>& taken)
{
    std::vector<int> sockets;
    while (sockets.size() < count) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(fd);
            break;
        }
        sockets.push_back(fd);
        taken.insert(ntohs(address.sin_port));
    }
    return sockets;
}

// The tests' fixtures and clients take ports the kernel picks in the agent's network
// namespace. Were one of them a port the agent listens on, the agent could not start
// ("Server Error"). The kernel picks them from the namespace's ip_local_port_range: the
// range leaves out every port of the agent, and the ports it hands out come from it. (Taking
// every port it hands out showed the same, but took minutes of kernel time on a busy machine.)
TEST(TestNamespace, PortsTheKernelPicksLeaveTheAgentsPortsFree)
{
    if (!testutil::NamespacesAvailable())
        GTEST_SKIP() << "needs root and ip(8) for namespaces";
    testutil::NetNamespace ns;
    ns.Enter();
    // The net sysctls are those of the reading thread's namespace.
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    file >> low >> high;
    std::set<int> taken;
    const std::vector<int> sockets = TakePorts(2000, taken);
    for (const int fd : sockets)
        close(fd);
    ns.Leave();
    ASSERT_GT(high, low);
    for (const int port : {38080, 38443, 36039, 36523, 38090})
        EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
    EXPECT_EQ(sockets.size(), 2000u);
    for (const int port : taken)
        EXPECT_TRUE(port >= low && port <= high) << port;
}

}  // namespace
