// The tray supervisor's finding and starting of the tray, in-process and with the agent as a
// process, against the stand-in tray.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "agent/traylink/CCorvIotTrayManager.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayLibraryTest.h"

using Clock = std::chrono::steady_clock;

namespace {

class SupervisorTest : public testutil::TrayLibraryTest {
protected:
    // A process whose argument vector is as given (the program is sleep).
    pid_t Spawn(const std::vector<std::string>& args)
    {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv("/bin/sleep", argv.data());
            _exit(127);
        }
        m_spawned.push_back(pid);
        return pid;
    }
    void TearDown() override
    {
        for (pid_t pid : m_spawned) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        TrayLibraryTest::TearDown();
    }
    std::vector<pid_t> m_spawned;
};

TEST_F(SupervisorTest, StartsTheTrayWithTheNineValues)
{
    testutil::WriteFile(Path("host.conf"),
                        "{\"url\": \"http://send.example\", \"dailyBackupUrl\": \"http://backup.example\","
                        " \"serviceName\": \"svc\"}");
    WriteConf("\"showTrayIcon\": false");
    ASSERT_TRUE(CIotConfig::Instance()->Parse());
    EXPECT_FALSE(Tray()->IsExistProcess());
    ASSERT_TRUE(StartTray());
    auto starts = StandIn().Starts();
    ASSERT_EQ(starts.size(), 1u);
    const auto& argv = starts[0];
    ASSERT_EQ(argv.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 9),
              (std::vector<std::string>{"corvanest.bin", "/opt/corvane-agent", "/opt/corvane-agent",
                                        "http://send.example", "http://backup.example", "svc", "38080", "", "false"}));
    EXPECT_EQ(argv[9].size(), 36u);
    EXPECT_EQ(Tray()->GetCorvIotTrayPort(), StandIn().PortFromFile());
    EXPECT_TRUE(Tray()->IsExistProcess());
    // A second start makes a new id.
    StandIn().KillAll();
    ASSERT_TRUE(StartTray());
    starts = StandIn().Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1][9], starts[0][9]);
}

TEST_F(SupervisorTest, ARunningTrayIsFoundAndItsPortReadFromItsFile)
{
    StandIn().SetOptions(R"({"announce": false})");
    StandIn().Launch("/opt/corvane-agent", "38080", "");
    ASSERT_TRUE(StandIn().WaitForPortFile());
    Tray()->RunCorvanest();
    EXPECT_EQ(Tray()->GetCorvIotTrayPort(), StandIn().PortFromFile());
    EXPECT_EQ(StandIn().Starts().size(), 1u);
    // A known port is kept: the file is not read.
    Tray()->SetCorvIotTrayPort(4444);
    Tray()->RunCorvanest();
    EXPECT_EQ(Tray()->GetCorvIotTrayPort(), 4444);
    // Running, port 0 and no file: the port stays 0 and nothing is started.
    unlink(Path("trayport").c_str());
    Tray()->SetCorvIotTrayPort(0);
    Tray()->RunCorvanest();
    EXPECT_EQ(Tray()->GetCorvIotTrayPort(), 0);
    EXPECT_EQ(StandIn().Starts().size(), 1u);
}

TEST_F(SupervisorTest, TheAnnouncementWaitIsBoundedAndLosesNothing)
{
    // An announcement that came before the wait is seen by it, without waiting out the bound.
    Tray()->SetRunTrayTimeout(60000);
    const uint64_t since = Tray()->GetAnnouncementCount();
    Tray()->NotifyRunTrayCondition();
    auto start = Clock::now();
    EXPECT_TRUE(Tray()->WaitRunTrayCondition(since));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    Tray()->SetRunTrayTimeout(300);
    EXPECT_FALSE(Tray()->WaitRunTrayCondition(Tray()->GetAnnouncementCount()));

    // A tray that never announces frees the waiter, and the locks it holds, after the bound.
    StandIn().SetOptions(R"({"announce": false, "trayport": false})");
    Tray()->SetRunTrayTimeout(1000);
    start = Clock::now();
    EXPECT_EQ(Tray()->SendGetFileCount(L"/d"), 0);  // takes the tray-call lock, starts the tray
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::minutes(1));
    EXPECT_EQ(Tray()->GetCorvIotTrayPort(), 0);
    // The calls after it do not wait again (a wait would now take a minute).
    Tray()->SetRunTrayTimeout(60000);
    start = Clock::now();
    EXPECT_FALSE(Tray()->SendOpenFolder(L"/d"));
    Tray()->RunCorvanest();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SupervisorTest, TwoThreadsStartTheTrayOnce)
{
    std::thread other([this] { Tray()->RunCorvanest(); });
    Tray()->RunCorvanest();
    other.join();
    EXPECT_EQ(StandIn().Starts().size(), 1u);
    EXPECT_NE(Tray()->GetCorvIotTrayPort(), 0);
}

TEST_F(SupervisorTest, AMissingOrUnrunnableTrayFailsAtOnce)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"missing", [this] { unlink(Path("corvanest.bin").c_str()); }},
        {"not executable",
         [this] {
             testutil::StandInTray::Install("/opt/corvane-agent");
             chmod(Path("corvanest.bin").c_str(), 0644);
         }},
        {"not a program",
         [this] {
             testutil::WriteFile(Path("corvanest.bin"), "just text");
             chmod(Path("corvanest.bin").c_str(), 0755);
         }},
    };
    // A wait for the tray's announcement would take a minute.
    Tray()->SetRunTrayTimeout(60000);
    for (const Case& c : cases) {
        c.prepare();
        auto start = Clock::now();
        EXPECT_FALSE(Tray()->ExecuteWithStartValues()) << c.name;
        Tray()->RunCorvanest();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << c.name << ": no wait";
        EXPECT_EQ(Tray()->GetCorvIotTrayPort(), 0) << c.name;
    }
    EXPECT_TRUE(StandIn().Starts().empty());
}

TEST_F(SupervisorTest, TheProcessScanMatchesTheProgramBaseName)
{
    struct Case {
        std::vector<std::string> argv;
        bool tray;
    } cases[] = {
        {{"/usr/local/bin/corvanest.bin", "30"}, true},
        {{"corvanest.bin", "30"}, true},
        {{"corvanest", "30"}, false},
        {{"corvanest.bin.old", "30"}, false},
        {{"sleep", "30", "corvanest.bin"}, false},
    };
    for (const Case& c : cases) {
        pid_t pid = Spawn(c.argv);
        // Wait until the process shows its new argument vector.
        auto deadline = Clock::now() + std::chrono::minutes(1);
        while (testutil::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(c.argv[0]) != 0 &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(Tray()->IsExistProcess(), c.tray) << c.argv[0];
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        m_spawned.pop_back();
    }
}

TEST(TrayPortRule, FileAndAnnouncedTexts)
{
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"38081", 38081}, {"38081\n", 0}, {"+4033", 4033}, {"-1", 0},  {"0", 0},   {"65535", 65535},
                 {"65536", 0},     {"", 0},        {" 1", 0},       {"1e3", 0}, {"abc", 0}, {"99999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CCorvIotTrayManager::PortFromText(c.text), c.port) << c.text;
}

TEST(TrayFileWrite, HandsOutTheBufferInOrderOnce)
{
    std::shared_ptr<unsigned char[]> buffer(new unsigned char[100000]);
    for (int i = 0; i < 100000; ++i)
        buffer[i] = static_cast<unsigned char>(i % 251);
    CFileWriteData data(buffer, 100000);
    std::vector<size_t> blocks;
    std::string out;
    char chunk[16384];
    while (size_t n = CCorvIotTrayManager::FileWrite(chunk, 1, sizeof(chunk), &data)) {
        blocks.push_back(n);
        out.append(chunk, n);
    }
    EXPECT_EQ(blocks, (std::vector<size_t>{16384, 16384, 16384, 16384, 16384, 16384, 1696}));
    EXPECT_EQ(out, std::string(reinterpret_cast<char*>(buffer.get()), 100000));
    EXPECT_EQ(data.GetSentSize(), 100000);
    EXPECT_EQ(CCorvIotTrayManager::FileWrite(chunk, 0, 10, &data), 0u);
    CFileWriteData empty(buffer, 0);
    EXPECT_EQ(CCorvIotTrayManager::FileWrite(chunk, 1, 10, &empty), 0u);
}

// ---- The agent as a process ------------------------------------------------------------------

class TrayProgramTest : public testutil::AgentProgramTest {
protected:
    void TearDown() override
    {
        if (m_standIn)
            m_standIn->KillAll();
        testutil::AgentProgramTest::TearDown();
    }
    testutil::AgentProcess& Agent(const testutil::AgentOptions& options = testutil::AgentOptions())
    {
        if (!m_agent) {
            m_agent.reset(new testutil::AgentProcess(*m_ns, options));
            testutil::StandInTray::Install(m_agent->Folder());
            m_standIn.reset(new testutil::StandInTray(m_agent->Folder()));
        }
        return *m_agent;
    }
    testutil::StandInTray& StandIn() { return *m_standIn; }
    std::string Info() { return testutil::HttpGet("127.0.0.1", 38080, "/info").body; }
    bool WaitForInfo(const std::string& part)
    {
        auto deadline = Clock::now() + std::chrono::minutes(1);
        while (Info().find(part) == std::string::npos) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::unique_ptr<testutil::StandInTray> m_standIn;
};

// Start-up and shut-down with the real tray: tests/agent/test_realtray.cpp.

TEST_F(TrayProgramTest, ARunningTrayIsFoundAndAskedForItsSignIn)
{
    Agent();
    // A tray that runs before the agent (its own view of the agent folder).
    StandIn().SetOptions("{\"announce\": false, \"cert\": \"" + Agent().Path("ssl/server.crt") + "\", \"key\": \"" +
                         Agent().Path("ssl/server.key") + "\"}");
    StandIn().SetScript(R"({"rules": [{"action": "getLoginId", "body": "user-5"}]})");
    StandIn().Launch(Agent().Folder(), "38080", "");
    ASSERT_TRUE(StandIn().WaitForPortFile());
    ASSERT_TRUE(Agent().Start());
    ASSERT_TRUE(StandIn().WaitForRequests("getLoginId", 1));
    EXPECT_EQ(StandIn().Starts().size(), 1u);
    EXPECT_NE(Info().find("\"corvanest_port\": \"" + std::to_string(StandIn().PortFromFile()) + "\""),
              std::string::npos);
    EXPECT_GE(Agent().Stop(), 0);
}

TEST_F(TrayProgramTest, NoTrayProgram)
{
    Agent();
    unlink(Agent().Path("corvanest.bin").c_str());
    ASSERT_TRUE(Agent().Start());
    EXPECT_NE(Info().find("\"corvanest_port\": \"0\""), std::string::npos);
    EXPECT_GE(Agent().Stop(), 0);
}

TEST_F(TrayProgramTest, TheTrayInheritsNoAgentDescriptor)
{
    Agent();
    // This tray stays when told to quit.
    StandIn().SetScript(R"({"rules": [{"action": "terminate", "quit": false}]})");
    ASSERT_TRUE(Agent().Start());
    ASSERT_TRUE(StandIn().WaitForStarts(1));
    ASSERT_TRUE(StandIn().WaitForPortFile());
    const pid_t tray = StandIn().StartPids()[0];
    EXPECT_GE(Agent().Stop(), 0);
    ASSERT_EQ(kill(tray, 0), 0);
    // Only its standard descriptors and its own.
    const std::string fds = testutil::ShellOutput("ls -l /proc/" + std::to_string(tray) + "/fd");
    EXPECT_EQ(fds.find("transferInfo"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("CORVANE"), std::string::npos) << fds;
    // A new agent binds 38080 while the old tray still runs, and finds that tray.
    ASSERT_TRUE(Agent().Start());
    EXPECT_EQ(StandIn().Starts().size(), 1u);
    EXPECT_GE(Agent().Stop(), 0);
}

// A tray of another local user is not the agent's (the agent could neither take its secret
// nor hand it one): the agent starts its own tray and talks to that one.
TEST_F(TrayProgramTest, AnotherUsersTrayIsNotTakenForTheAgentsOwn)
{
    Agent();
    testutil::TempDir otherFolder;
    testutil::StandInTray::Install(otherFolder.path());
    ASSERT_EQ(testutil::Shell("cp '" + Agent().Path("ssl/server.crt") + "' '" + Agent().Path("ssl/server.key") + "' '" +
                              otherFolder.path() + "' && chown -R 65534:65534 '" + otherFolder.path() +
                              "' && chmod 0755 '" + otherFolder.path() + "'"),
              0);
    testutil::StandInTray other(otherFolder.path());
    other.SetOptions("{\"announce\": false, \"cert\": \"" + otherFolder.file("server.crt") + "\", \"key\": \"" +
                     otherFolder.file("server.key") + "\"}");
    other.Launch(otherFolder.path(), "38080", "", 65534);
    ASSERT_TRUE(other.WaitForPortFile());
    StandIn().SetScript(R"({"rules": [{"path": "/version", "json": {"value": "2.0.1"}}]})");
    ASSERT_TRUE(Agent().Start());
    ASSERT_TRUE(StandIn().WaitForStarts(1));
    // Its version answered the agent's call with this start's secret.
    ASSERT_TRUE(WaitForInfo("\"corvanest_connection\": \"Succeeded\"")) << Info();
    EXPECT_NE(Info().find("\"corvanest_port\": \"" + std::to_string(StandIn().PortFromFile()) + "\""),
              std::string::npos);
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_GE(Agent().Stop(), 0);
}

}  // namespace
