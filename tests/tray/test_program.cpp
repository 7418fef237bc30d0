// The tray program as a process under Xvfb: start-up, announcement, router, icon,
// sign-in, notifications, the upload receiver and its exits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/RawHttpServer.h"
#include "common/core/Sanitizers.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

namespace {

using testutil::RawHttpServer;
using testutil::ShellQuote;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

const char* const FAILURE_ANSWER =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";

const char* const GREY = "#727272";
const char* const BLUE = "#1490CD";
const char* const GREEN = "#87BD43";
const char* const TEAL = "#189F96";

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

// The colours of the tray host's panel, where the icon is drawn.
std::map<std::string, int> PanelColours(const TrayDesktop& desktop)
{
    int x = 0, y = 0, w = 0, h = 0;
    std::sscanf(desktop.WindowGeometry("panel").c_str(), "%d %d %d %d", &x, &y, &w, &h);
    if (w == 0)
        return {};
    return desktop.Colours(x, y, w, h);
}

bool PanelShows(const TrayDesktop& desktop, const char* colour) { return PanelColours(desktop).count(colour) > 0; }

bool Requested(const RawHttpServer& agent, const std::string& needle)
{
    for (const std::string& request : agent.Requests())
        if (request.find(needle) != std::string::npos)
            return true;
    return false;
}

// Thread stacks of the process of a given size: private anonymous writable mappings of that
// size, less their guard page, right above a guard page.
int ThreadStacksOfSize(pid_t pid, unsigned long size, std::string& seen)
{
    std::istringstream maps(testutil::ReadFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    unsigned long guardEnd = 0;
    int count = 0;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0, inode = 1;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %lu", &start, &end, perms, &inode) != 4)
            continue;
        const bool anonymous = line.find('/') == std::string::npos && line.find('[') == std::string::npos;
        if (anonymous && std::string(perms) == "rw-p" && inode == 0 && start == guardEnd) {
            seen += std::to_string(end - start) + " ";
            if (end - start == size - 4096 || end - start == size)
                ++count;
        }
        guardEnd = std::string(perms) == "---p" && end - start == 4096 ? end : 0;
    }
    return count;
}

#if defined(CORVANE_ASAN) || defined(CORVANE_TSAN)
constexpr unsigned long SERVER_STACK_SIZE = 16 * 65536;  // sanitizer builds give 16 times the room
#else
constexpr unsigned long SERVER_STACK_SIZE = 65536;
#endif

TEST(TrayProgram, StartsServesSignsInAnimatesAndEndsOnTerminate)
{
    RawHttpServer agent;
    agent.SetDefaultResponse(RawHttpServer::Response(200));
    TrayDesktop desktop;
    TrayOptions options;
    options.agentHttpPort = agent.Port();
    TrayProcess tray(desktop, options);
    ASSERT_TRUE(tray.Start()) << tray.Output();
    const std::string port = testutil::ReadFile(tray.AgentDirectory() + "/trayport");
    EXPECT_TRUE(std::regex_match(port, std::regex("[0-9]+"))) << port;
    ASSERT_TRUE(Eventually([&]() { return Requested(agent, "name=\"_port\"\r\n\r\n" + port + "\r\n"); }));
    EXPECT_TRUE(Requested(agent, "name=\"_action\"\r\n\r\nport\r\n"));

    // The version over HTTPS (verified with the installation's certificate) and HTTP.
    const std::string version = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 21\r\n\r\n"
                                "{\"value\":\"1.1.3.357\"}";
    EXPECT_EQ(tray.Curl("/version", {}, true, "-i"), version);
    EXPECT_EQ(tray.Curl("/version", {}, false, "-i"), version);
    // The server's listener and its ten workers run on the server stack size.
    std::string stacks;
    EXPECT_GE(ThreadStacksOfSize(tray.Pid(), SERVER_STACK_SIZE, stacks), 11) << stacks;
    // Exact paths only.
    for (const char* path : {"/Command", "/command/", "/nothing", "/fileHandle"})
        EXPECT_EQ(tray.Curl(path, {"_action=getLoginId"}, false, "-i"), FAILURE_ANSWER) << path;
    EXPECT_EQ(tray.Curl("/command?x=1", {"_action=getLoginId"}, false, "-i"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");

    // Signed out: the grey icon.
    ASSERT_TRUE(Eventually([&]() { return PanelShows(desktop, GREY); })) << tray.Output();
    EXPECT_FALSE(PanelShows(desktop, BLUE));

    // Sign-in: answered after the tray reported the id, in UTF-8.
    EXPECT_EQ(tray.Curl("/command", {"_action=setLoginId", "_loginId=사용자1", "_serviceName=Svc", "_stringTable="}),
              "true");
    EXPECT_TRUE(Requested(agent, "name=\"_loginId\"\r\n\r\n사용자1\r\n"));
    EXPECT_EQ(tray.Curl("/webpage", {"_action=getLoginId"}), "사용자1");
    ASSERT_TRUE(Eventually([&]() { return PanelShows(desktop, BLUE); }));
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() == 1; }));
    EXPECT_NE(desktop.Notifications()[0].find("\"summary\": \"사용자1\", \"body\": \"Login\""), std::string::npos)
        << desktop.Notifications()[0];
    // The same id and URL again: no second notification.
    EXPECT_EQ(tray.Curl("/command", {"_action=setLoginId", "_loginId=사용자1", "_serviceName=Svc"}), "true");

    // A running transfer: the two transfer colours in turn, then blue again.
    EXPECT_EQ(tray.Curl("/command", {"_action=transferStart", "_transferId=T1"}), "true");
    bool green = false;
    bool teal = false;
    ASSERT_TRUE(Eventually([&]() {
        const auto colours = PanelColours(desktop);
        green = green || colours.count(GREEN);
        teal = teal || colours.count(TEAL);
        return green && teal;
    }));
    EXPECT_EQ(tray.Curl("/command", {"_action=transferEnd", "_transferId=T1"}), "true");
    ASSERT_TRUE(Eventually([&]() { return PanelShows(desktop, BLUE) && !PanelShows(desktop, GREEN); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(PanelShows(desktop, TEAL));
    EXPECT_EQ(desktop.Notifications().size(), 1u);

    // Many threads at once end in one consistent icon.
    std::vector<std::thread> hammers;
    for (int i = 0; i < 8; ++i)
        hammers.emplace_back([&tray, i]() {
            const std::string id = "_transferId=H" + std::to_string(i);
            for (int k = 0; k < 5; ++k) {
                tray.Curl("/command", {"_action=transferStart", id});
                tray.Curl("/command", {"_action=transferEnd", id});
            }
        });
    for (std::thread& hammer : hammers)
        hammer.join();
    ASSERT_TRUE(Eventually([&]() {
        const auto colours = PanelColours(desktop);
        return colours.count(BLUE) && !colours.count(GREEN) && !colours.count(TEAL);
    }));

    // Terminate: the answer, then the exit in order and bounded time.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(tray.Curl("/command", {"_action=terminate"}, false, "-i"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    const int status = tray.WaitExit(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << tray.Output();
    EXPECT_EQ(testutil::FileMode(tray.AgentDirectory() + "/trayport"), -1);
    EXPECT_FALSE(testutil::LoopbackPortOpen(std::stoi(port)));
}

// The tray's threads on one processor, its server's workers in the idle class there and a
// busy loop beside them: a worker gets the processor only when nothing else of that core
// wants it, as on a busy machine, and the main thread's exit runs ahead of it.
class StarvedWorkers {
public:
    explicit StarvedWorkers(pid_t tray)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
            ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        const std::string tasks = "/proc/" + std::to_string(tray) + "/task";
        if (DIR* folder = opendir(tasks.c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
                if (thread <= 0)
                    continue;
                sched_setaffinity(thread, sizeof one, &one);
                if (testutil::ReadFile(tasks + "/" + entry->d_name + "/comm").rfind("civetweb-worker", 0) == 0) {
                    const sched_param none{};
                    m_workers += sched_setscheduler(thread, SCHED_IDLE, &none) == 0;
                }
            }
            closedir(folder);
        }
        m_busy = std::thread([this, one]() {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (!m_stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~StarvedWorkers()
    {
        m_stop = true;
        m_busy.join();
    }
    int Workers() const { return m_workers; }

private:
    int m_workers = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_busy;
};

// Terminate ends the tray once its answer is written: the server's stop drops answers not
// yet written, and a tray whose exit came first closed the agent's request without one.
// Five trays in a row with starved workers: before the mend, a third to a half of such exits
// won that race on a quiet processor.
TEST(TrayProgram, TerminateIsAnsweredBeforeTheTrayEnds)
{
    RawHttpServer agent;
    agent.SetDefaultResponse(RawHttpServer::Response(200));
    TrayDesktop desktop;
    TrayOptions options;
    options.agentHttpPort = agent.Port();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TrayProcess tray(desktop, options);
        ASSERT_TRUE(tray.Start()) << tray.Output();
        {
            StarvedWorkers starved(tray.Pid());
            ASSERT_GT(starved.Workers(), 0);
            // The starved workers answer slowly on a busy machine.
            EXPECT_EQ(tray.Curl("/command", {"_action=terminate"}, false, "-i --max-time 120"),
                      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
        }
        const int status = tray.WaitExit(60000);
        ASSERT_NE(status, -1) << tray.Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(TrayProgram, StartUpRefusals)
{
    TrayDesktop desktop;
    {
        // Eight or eleven arguments with the program name (nine are taken from position 0).
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"a", "b", "c", "d", "e", "1", "", "true"},
              std::vector<std::string>{"a", "b", "c", "d", "e", "1", "", "true", "u", "x", "y"}}) {
            TrayOptions options;
            options.arguments = arguments;
            options.arguments.erase(options.arguments.begin());
            TrayProcess tray(desktop, options);
            EXPECT_FALSE(tray.Start());
            const int status = tray.WaitExit(10000);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        }
    }
    {
        // A configured port that is taken, and one out of range.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        listen(fd, 1);
        for (const int port : {static_cast<int>(ntohs(address.sin_port)), 65535}) {
            TrayOptions options;
            options.serverConf = "{\"corvanest_port\":" + std::to_string(port) + "}";
            TrayProcess tray(desktop, options);
            EXPECT_FALSE(tray.Start()) << port;
            EXPECT_EQ(testutil::FileMode(tray.AgentDirectory() + "/trayport"), -1);
            const int status = tray.WaitExit(10000);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        }
        close(fd);
    }
    {
        // A certificate that does not load fails the start.
        testutil::TempDir bad;
        testutil::WriteFile(bad.file("server.crt"), "not a certificate");
        testutil::WriteFile(bad.file("server.key"), "not a key");
        TrayOptions options;
        options.certificate = bad.file("server.crt");
        options.key = bad.file("server.key");
        TrayProcess tray(desktop, options);
        EXPECT_FALSE(tray.Start());
        EXPECT_EQ(testutil::FileMode(tray.AgentDirectory() + "/trayport"), -1);
    }
    {
        // A second tray of the same user ends without touching anything.
        TrayProcess first(desktop);
        ASSERT_TRUE(first.Start()) << first.Output();
        const std::string port = testutil::ReadFile(first.AgentDirectory() + "/trayport");
        TrayOptions options;
        options.environment["HOME"] = first.Home();
        TrayProcess second(desktop, options);
        EXPECT_FALSE(second.Start());
        const int status = second.WaitExit(10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        EXPECT_EQ(testutil::FileMode(second.AgentDirectory() + "/trayport"), -1);
        EXPECT_EQ(testutil::ReadFile(first.AgentDirectory() + "/trayport"), port);
    }
}

// A free pair of ports below the random pairs (7000 to 7999) that other trays draw from, the
// search starting at a place of this process's own: the tray tests share the machine's network
// with every other tray test, and with the same test of another run on a busy machine.
int FreeSetPort()
{
    auto bindable = [](int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (fd >= 0)
            ::close(fd);
        return free;
    };
    // Pairs start at even ports, so two searches never take overlapping pairs.
    const int first = 6000, pairs = 499;
    const int start = static_cast<int>(::getpid() * 37L % pairs);
    for (int i = 0; i < pairs; ++i) {
        const int port = first + 2 * ((start + i) % pairs);
        if (bindable(port) && bindable(port + 1))
            return port;
    }
    return 0;
}

TEST(TrayProgram, ExitMenuReportsExitTrayAndQuits)
{
    RawHttpServer agent;
    agent.SetDefaultResponse(RawHttpServer::Response(200));
    TrayDesktop desktop;
    TrayOptions options;
    options.agentHttpPort = agent.Port();
    const int setPort = FreeSetPort();
    ASSERT_NE(setPort, 0);
    options.serverConf = "{\"corvanest_port\":" + std::to_string(setPort) + "}";
    TrayProcess tray(desktop, options);
    ASSERT_TRUE(tray.Start()) << tray.Output();
    EXPECT_EQ(tray.Port(), setPort);
    EXPECT_TRUE(testutil::LoopbackPortOpen(setPort + 1));
    ASSERT_TRUE(Eventually([&]() { return PanelShows(desktop, GREY); }));
    int x = 0, y = 0, w = 0, h = 0;
    std::sscanf(desktop.WindowGeometry("panel").c_str(), "%d %d %d %d", &x, &y, &w, &h);
    // A left click does nothing; the right button opens the menu with its one item.
    desktop.Run("xdotool mousemove " + std::to_string(x + 9) + " " + std::to_string(y + h / 2) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(tray.Running());
    desktop.Run("xdotool click 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string shot = tray.Root() + "/menu.png";
    EXPECT_TRUE(desktop.Screenshot(shot, 0, 0, 200, 120));
    desktop.Run("xdotool key Down Return");
    const int status = tray.WaitExit(60000);
    ASSERT_NE(status, -1) << tray.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Requested(agent, "name=\"_action\"\r\n\r\nexitTray\r\n"));
    EXPECT_EQ(testutil::FileMode(tray.AgentDirectory() + "/trayport"), -1);
    EXPECT_FALSE(testutil::LoopbackPortOpen(setPort));
}

TEST(TrayProgram, HttpsAgentIsVerifiedAndPeersAreChecked)
{
    testutil::TempDir certs;
    testutil::TempDir other;
    ASSERT_EQ(testutil::Shell(testutil::SourceDir() + "/scripts/make-cert.sh " + certs.path() + " >/dev/null && " +
                              testutil::SourceDir() + "/scripts/make-cert.sh " + other.path() + " >/dev/null"),
              0);
    RawHttpServer agent(certs.file("server.crt"), certs.file("server.key"));
    agent.SetDefaultResponse(RawHttpServer::Response(200));
    RawHttpServer stranger(other.file("server.crt"), other.file("server.key"));
    stranger.SetDefaultResponse(RawHttpServer::Response(200));
    TrayDesktop desktop;
    TrayOptions options;
    options.agentHttpPort = 1;
    options.agentHttpsPort = agent.Port();
    options.certificate = certs.file("server.crt");
    options.key = certs.file("server.key");
    TrayProcess tray(desktop, options);
    ASSERT_TRUE(tray.Start()) << tray.Output();
    ASSERT_TRUE(Eventually([&]() { return Requested(agent, "name=\"_action\"\r\n\r\nport\r\n"); }));
    EXPECT_EQ(agent.LastRequest().find("POST /response HTTP/1.1"), 0u);

    // Only 127.0.0.1 may use the local modules; /upload serves everyone.
    const std::string from2 = "--interface 127.0.0.2 -i";
    for (const char* path : {"/command", "/webpage", "/trayTransferCommand", "/version", "/info", "/fileHandle"})
        EXPECT_EQ(tray.Curl(path, {"_action=getLoginId"}, false, from2), FAILURE_ANSWER) << path;
    const std::string upload = tray.Curl("/upload", {"_action=attachFileCompleted", "_receiverId=x"}, false, from2);
    EXPECT_EQ(upload.find("HTTP/1.1 200 OK"), 0u) << upload;
    EXPECT_NE(upload.find("<file_code>1002</file_code>\n<file_custommsg>Invalid sign-in ID</file_custommsg>\n"
                          "<file_customdetail></file_customdetail>\n<file_confirm>false</file_confirm>\n"
                          "<file_cancel>true</file_cancel>\n"),
              std::string::npos);
    // The /info relay passes the agent's body on; an agent with another certificate is refused.
    agent.AddResponse(RawHttpServer::Response(200, "{\"agent\":1}"));
    EXPECT_EQ(tray.Curl("/info", {}, true, "-i"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 11\r\n\r\n{\"agent\":1}");
    TrayOptions strangerOptions = options;
    strangerOptions.agentHttpsPort = stranger.Port();
    TrayProcess misled(desktop, strangerOptions);
    ASSERT_TRUE(misled.Start()) << misled.Output();
    ASSERT_TRUE(Eventually([&]() { return stranger.ConnectionCount() >= 5; }));
    EXPECT_EQ(stranger.Requests().size(), 0u);
}

}  // namespace
