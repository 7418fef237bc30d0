// The tray's request server: the random port pair is drawn again while busy, at most 32
// times; and another machine, on the far end of a veth pair, reaches /upload only.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "common/core/ServerTls.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/FrameInjection.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/PeerLoads.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tests/support/TrayPeerTest.h"
#include "tests/support/StandInTray.h"
#include "tray/server/CMongooseServer.h"

namespace {

using testutil::ShellQuote;

const char* const FAILURE_ANSWER =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";

// A listening socket on every address of the calling thread's namespace; -1 on failure.
int Listen(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

struct ServerPortFixture : ::testing::Test {
    std::unique_ptr<testutil::NetNamespace> ns;
    testutil::TempDir dir;
    std::vector<int> held;

    void SetUp() override
    {
        // A namespace of its own: every port of the range is free but the ones held here.
        if (!testutil::NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        ns.reset(new testutil::NetNamespace());
        ns->Enter();
        ASSERT_EQ(testutil::Shell(testutil::SourceDir() + "/scripts/make-cert.sh " + ShellQuote(dir.path()) +
                                  " >/dev/null 2>&1"),
                  0);
        SetServerTlsFiles(dir.file("server.crt"), dir.file("server.key"));
    }
    void TearDown() override
    {
        CMongooseServer::FreeInstance();
        CMongooseServer::SetPortDraw(nullptr);
        for (int fd : held)
            close(fd);
        if (ns)
            ns->Leave();
        ns.reset();
    }
    void Hold(int port)
    {
        const int fd = Listen(port);
        ASSERT_GE(fd, 0) << port;
        held.push_back(fd);
    }
};

TEST_F(ServerPortFixture, ABusyRandomPairIsDrawnAgainAtMost32Times)
{
    // 7000 is taken, and of 7100 the second port; 7200 and 7201 are free.
    Hold(7000);
    Hold(7101);
    const std::vector<int> draws = {7000, 7100, 7200, 7300};
    std::atomic<int> drawn{0};
    CMongooseServer::SetPortDraw([&]() { return draws[std::min<size_t>(drawn++, draws.size() - 1)]; });
    std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
    ASSERT_TRUE(server->Start(dir.file("server.conf")));
    EXPECT_EQ(server->GetPort(), "7200");
    EXPECT_EQ(drawn.load(), 3);
    EXPECT_TRUE(testutil::LoopbackPortOpen(7200));
    EXPECT_TRUE(testutil::LoopbackPortOpen(7201));
    server.reset();
    CMongooseServer::FreeInstance();
    EXPECT_FALSE(testutil::LoopbackPortOpen(7200));

    // Always busy: 32 draws, then the start fails and nothing listens.
    drawn = 0;
    CMongooseServer::SetPortDraw([&]() {
        ++drawn;
        return 7100;
    });
    EXPECT_FALSE(CMongooseServer::Instance()->Start(dir.file("server.conf")));
    EXPECT_EQ(drawn.load(), CMongooseServer::RANDOM_PORT_ATTEMPTS);
    EXPECT_EQ(CMongooseServer::RANDOM_PORT_ATTEMPTS, 32);
    EXPECT_FALSE(CMongooseServer::Instance()->IsRunning());
    EXPECT_FALSE(testutil::LoopbackPortOpen(7100));
}

using TrayServerPeers = testutil::TrayPeerTest;

// The trays above run in a network namespace of their own, on a desktop made outside it: they
// reach its display through the socket file in /tmp/.X11-unix, which every namespace shares,
// while each namespace has its own abstract sockets. A desktop made in another namespace (as
// the real-tray tests make theirs) must not take that display's number: it would take the
// socket file and remove it at its end.
TEST(TrayDesktops, DesktopsOfOtherNamespacesKeepEachDisplayReachable)
{
    if (!testutil::NamespacesAvailable())
        GTEST_SKIP() << "needs root and ip(8) for namespaces";
    testutil::NetNamespace first, second, client;
    first.Enter();
    testutil::TrayDesktop kept;
    first.Leave();
    second.Enter();
    {
        testutil::TrayDesktop other;
        EXPECT_NE(other.Display(), kept.Display());
    }
    second.Leave();
    client.Enter();
    const int reached = testutil::Shell("xdpyinfo -display " + kept.Display() + " >/dev/null 2>&1");
    client.Leave();
    EXPECT_EQ(reached, 0) << kept.Display();
}

TEST_F(TrayServerPeers, AnotherMachineReachesOnlyTheUploadModule)
{
    StartTray(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    testutil::PeerMachine& peer = *m_peer;
    testutil::TrayProcess& tray = *m_tray;
    const std::string host = testutil::PeerMachine::kHostAddress;
    const std::string http = "http://" + host + ":" + std::to_string(tray.Port() + 1);
    const std::string https = "https://" + host + ":" + std::to_string(tray.Port());
    for (const char* path : {"/command", "/webpage", "/fileHandle", "/trayTransferCommand", "/info", "/version"}) {
        EXPECT_EQ(peer.Curl(http + path, "getLoginId"), FAILURE_ANSWER) << path;
        EXPECT_EQ(peer.Curl(https + path, "getLoginId"), FAILURE_ANSWER) << path;
    }
    // Nothing reached the tray's state: it still answers its own user from loopback.
    EXPECT_EQ(tray.Curl("/command", {"_action=getLoginId"}, false, "-i"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    // The receiver serves other machines (and checks the sign-in).
    const std::string upload = peer.Curl(http + "/upload", "attachFileCompleted");
    EXPECT_EQ(upload.find("HTTP/1.1 200 OK"), 0u) << upload;
    EXPECT_NE(upload.find("<file_code>1002</file_code>"), std::string::npos) << upload;
}

// Milliseconds until the tray's loopback /version answered (its answer checked).
long VersionMs(int httpPort)
{
    const auto start = std::chrono::steady_clock::now();
    const testutil::HttpAnswer answer = testutil::HttpGet("127.0.0.1", httpPort, "/version", {}, 5000);
    EXPECT_EQ(answer.status, 200) << answer.raw;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

TEST_F(TrayServerPeers, AnotherMachineNeverTakesTheLoopbackWorkers)
{
    StartTray(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    testutil::PeerMachine& peer = *m_peer;
    testutil::TrayProcess& tray = *m_tray;
    const int httpPort = tray.Port() + 1;

    // 200 connections from the other machine (its 10 workers twenty times over): half
    // trickle a request to /upload, half stay silent on the TLS port.
    std::vector<int> trickling = peer.Connect(httpPort, 100, {});
    std::vector<int> silent = peer.Connect(tray.Port(), 100, {});
    ASSERT_EQ(trickling.size() + silent.size(), 200u);
    testutil::PeerMachine::SendOnEach(trickling, "POST /upload HTTP/1.1\r\nHost: x\r\n");
    for (int i = 0;
         i < 100 && testutil::PeerMachine::StillOpen(trickling) + testutil::PeerMachine::StillOpen(silent) > 32; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int held = testutil::PeerMachine::StillOpen(trickling) + testutil::PeerMachine::StillOpen(silent);
    std::vector<long> polls;
    for (int i = 0; i < 12; ++i) {
        testutil::PeerMachine::SendOnEach(trickling, "X");
        polls.push_back(VersionMs(httpPort));
    }
    std::sort(polls.begin(), polls.end());
    std::printf("[ figures  ] tray: connections held: %d of 200; loopback /version under them: median %ld ms, "
                "max %ld ms (%zu polls)\n",
                held, polls[polls.size() / 2], polls.back(), polls.size());
    EXPECT_LT(polls.back(), 1000);
    EXPECT_LE(held, 32);
    testutil::PeerMachine::CloseAll(trickling);
    testutil::PeerMachine::CloseAll(silent);
    EXPECT_TRUE(tray.Running());
}

// Another user of this machine holds loopback connections to both ports as another machine
// would: they count against one address's share, and the desktop user's /version is
// answered while they are held.
TEST_F(TrayServerPeers, AnotherUsersLoopbackConnectionsNeverTakeTheDesktopUsersWorkers)
{
    StartTray(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    testutil::TrayProcess& tray = *m_tray;
    const int httpPort = tray.Port() + 1;
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        const int fd = testutil::ConnectAsUser(65534, i % 2 ? tray.Port() : httpPort);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    std::vector<long> polls;
    int heldAfterFirstPoll = 0;
    for (int i = 0; i < 12; ++i) {
        polls.push_back(VersionMs(httpPort));
        if (i == 0)
            heldAfterFirstPoll = testutil::PeerMachine::StillOpen(held);
    }
    std::sort(polls.begin(), polls.end());
    for (int i = 0; i < 100 && testutil::PeerMachine::StillOpen(held) > 32; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("[ figures  ] tray: another user's loopback connections held: %d of 200; the desktop user's /version "
                "under them: median %ld ms, max %ld ms (%zu polls)\n",
                testutil::PeerMachine::StillOpen(held), polls[polls.size() / 2], polls.back(), polls.size());
    EXPECT_GT(heldAfterFirstPoll, 0);
    EXPECT_LE(testutil::PeerMachine::StillOpen(held), 32);
    testutil::PeerMachine::CloseAll(held);
    EXPECT_TRUE(tray.Running());
}

TEST_F(TrayServerPeers, NestedJsonGetsTheFailureAnswer)
{
    StartTray(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    testutil::TrayProcess& tray = *m_tray;
    const int httpPort = tray.Port() + 1;
    auto ask = [&](const std::string& param) {
        return testutil::HttpPostForm("127.0.0.1", httpPort, "/command",
                                      {{"_action", "openAskResumeDialog"}, {"_param", param}},
                                      {testutil::OwnSecretHeader()}, 20000);
    };
    // A text too deep to read is answered as one that is not JSON.
    const std::string failure = ask("not json").raw;
    const std::string open(1000000, '[');
    for (const std::string& text : {open.substr(0, 100000), open, open + std::string(1000000, ']')}) {
        const testutil::HttpAnswer answer = ask(text);
        EXPECT_NE(answer.status, 0);
        EXPECT_EQ(answer.raw, failure);
        EXPECT_TRUE(tray.Running());
        EXPECT_LT(VersionMs(httpPort), 1000);
    }
}

TEST_F(TrayServerPeers, AnswersCarryNoCallerTextInTheirFrame)
{
    StartTray(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const testutil::FrameCase& c : testutil::FrameInjectionCases("/upload", testutil::PeerMachine::kHostAddress)) {
        SCOPED_TRACE(c.label);
        testutil::ExpectNoCallerTextInFrame(c, m_peer->Exchange(m_tray->Port() + 1, c.request, 20000));
    }
    EXPECT_TRUE(m_tray->Running());
}

TEST_F(TrayServerPeers, ABodyBelowTheMinimumRateIsClosed)
{
    // 500 bytes/s after a grace of 2 s (20 s outside tests).
    StartTray(true, {{"CORVANE_BODY_MIN_RATE", "500"}, {"CORVANE_BODY_GRACE_MS", "2000"}});
    if (IsSkipped() || HasFatalFailure())
        return;
    const int httpPort = m_tray->Port() + 1;
    const std::string boundary = "corvTrayBoundary";
    const std::string body =
        testutil::MultipartBody({{"_action", "attachFileCompleted"}, {"_note", std::string(30000, 'n')}}, boundary);
    const std::string head = "POST /upload HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\nContent-Type: "
                             "multipart/form-data; boundary=" +
                             boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // A byte every 200 ms.
    std::vector<int> slow = m_peer->Connect(httpPort, 1, {});
    ASSERT_EQ(slow.size(), 1u);
    testutil::PeerMachine::SendOnEach(slow, head);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; testutil::PeerMachine::StillOpen(slow) > 0 && at < body.size() &&
                        std::chrono::steady_clock::now() - start < std::chrono::minutes(1);
         ++at) {
        testutil::PeerMachine::SendOnEach(slow, body.substr(at, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(testutil::PeerMachine::StillOpen(slow), 0);
    testutil::PeerMachine::CloseAll(slow);
    // The same body at 10 kB/s, twenty times the minimum and longer than the grace: served.
    testutil::HttpAnswer steady;
    m_peer->Run([&]() {
        steady = testutil::HttpExchangePaced(testutil::PeerMachine::kHostAddress, httpPort, head, body, 1000, 100);
    });
    EXPECT_EQ(steady.status, 200) << steady.raw;
    EXPECT_NE(steady.body.find("<file_code>1002</file_code>"), std::string::npos) << steady.raw;
    EXPECT_TRUE(m_tray->Running());
}

// Other machines' bodies at twice the minimum rate, 32 connections from each: one or two
// machines hold at most half of the workers for other machines, so a third machine is
// answered while they hold theirs. (The tray keeps no connection alive, so answers left
// unread or kept-alive requests hold no worker past one answer.)
TEST_F(TrayServerPeers, OneOrTwoMachinesNeverTakeEveryWorker)
{
    const std::vector<std::string> machines = {"10.78.0.20", "10.78.0.21", "10.78.0.22", "10.78.0.23"};
    StartTray(true, {{"CORVANE_BODY_MIN_RATE", "500"}, {"CORVANE_BODY_GRACE_MS", "2000"}}, machines);
    if (IsSkipped() || HasFatalFailure())
        return;
    const int httpPort = m_tray->Port() + 1;
    const std::string boundary = "corvTrayBoundary";
    const std::string body =
        testutil::MultipartBody({{"_action", "attachFileCompleted"}, {"_note", std::string(100000, 'n')}}, boundary);
    const testutil::PeerShapeRequests requests = {
        "",
        "POST /upload HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\nContent-Type: "
        "multipart/form-data; boundary=" +
            boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n",
        body, "GET /version HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n", machines[3]};
    const testutil::PeerShape shapes[] = {
        {"32 bodies at 1000 B/s from one machine", testutil::PeerLoad::Bodies, 32, {machines[0]}},
        {"64 bodies at 1000 B/s from two machines", testutil::PeerLoad::Bodies, 64, {machines[1], machines[2]}},
    };
    for (const testutil::PeerShape& shape : shapes) {
        SCOPED_TRACE(shape.label);
        const testutil::PeerShapeOutcome outcome = testutil::RunPeerShape(*m_peer, httpPort, shape, requests);
        std::printf("[ figures  ] tray: %s: a third machine answered after %ld ms, %d of %d held then\n", shape.label,
                    outcome.answeredAfterMs, outcome.heldWhenAnswered, outcome.connected);
        EXPECT_EQ(outcome.connected, shape.connections);
        EXPECT_EQ(outcome.third.raw, FAILURE_ANSWER);
        EXPECT_EQ(outcome.heldWhenAnswered, outcome.connected);
    }
    EXPECT_TRUE(m_tray->Running());
}

}  // namespace
