// The agent as a program against another machine that means harm: nested JSON texts
// that would recurse a worker's stack away, and idle or trickling connections that would
// take every worker; another user's connections from many loopback addresses, and a long
// socket table where the owner of a connection comes from /proc/net. After each attack the
// agent lives and loopback /info answers within a second.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/FrameInjection.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/PeerLoads.h"
#include "tests/support/PeerMachine.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using testutil::PeerMachine;

// More addresses of the peer: several machines' worth of connections.
const std::vector<std::string> kMoreAddresses = {"10.78.0.10", "10.78.0.11", "10.78.0.12", "10.78.0.13",
                                                 "10.78.0.14", "10.78.0.15", "10.78.0.16", "10.78.0.17"};
// Machines that load the workers, a few for each load.
const std::vector<std::string> kLoadAddresses = {"10.78.0.20", "10.78.0.21", "10.78.0.22", "10.78.0.23",
                                                 "10.78.0.24", "10.78.0.25", "10.78.0.26", "10.78.0.27",
                                                 "10.78.0.28", "10.78.0.29", "10.78.0.30"};

std::vector<std::string> Addresses(size_t from, size_t count)
{
    return std::vector<std::string>(kLoadAddresses.begin() + from, kLoadAddresses.begin() + from + count);
}

std::string FormRequest(const std::string& path, const Fields& fields, const std::string& host)
{
    const std::string boundary = "----corvHostileBoundary";
    const std::string body = testutil::MultipartBody(fields, boundary);
    return "POST " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: close\r\nContent-Type: "
           "multipart/form-data; boundary=" +
           boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        m_ns.reset(new testutil::NetNamespace());
        m_ns->Enter();
        std::vector<std::string> addresses = kMoreAddresses;
        addresses.insert(addresses.end(), kLoadAddresses.begin(), kLoadAddresses.end());
        m_peer.reset(new PeerMachine(*m_ns, addresses));
        if (!m_peer->Ready())
            GTEST_SKIP() << "no veth pair between namespaces here";
        m_agent.reset(new testutil::AgentProcess(*m_ns, Options()));
        ASSERT_TRUE(m_agent->Start());
    }
    virtual testutil::AgentOptions Options() const { return testutil::AgentOptions(); }
    void TearDown() override
    {
        if (m_agent) {
            EXPECT_TRUE(m_agent->IsRunning());
            m_agent->Stop();
            EXPECT_EQ(m_agent->SanitizerReports(), "");
            m_agent.reset();
        }
        m_peer.reset();
        m_ns.reset();
    }
    // Milliseconds until loopback /info answered (its answer checked).
    long InfoMs(int timeoutMs = 5000)
    {
        const auto start = std::chrono::steady_clock::now();
        const testutil::HttpAnswer answer = testutil::HttpGet("127.0.0.1", 38080, "/info", {}, timeoutMs);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(answer.status, 200) << answer.raw;
        return ms;
    }
    // After an exchange has ended: the agent still runs and answers (how fast is the
    // machine's load, not the agent's).
    void ExpectAliveAndAnswering()
    {
        EXPECT_TRUE(m_agent->IsRunning());
        InfoMs(60000);
    }

    std::unique_ptr<testutil::NetNamespace> m_ns;
    std::unique_ptr<PeerMachine> m_peer;
    std::unique_ptr<testutil::AgentProcess> m_agent;
};

TEST_F(HostileTest, NestedJsonGetsTheFailureAnswer)
{
    const std::string open(1000000, '[');
    const std::string balanced = open + std::string(1000000, ']');
    const std::string deepObject = [] {
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(200000, '}');
    }();
    struct Case {
        const char* label;
        std::string text;
    } texts[] = {
        {"100,000 open brackets", open.substr(0, 100000)},
        {"1,000,000 open brackets", open},
        {"a balanced array 1,000,000 deep", balanced},
        {"objects 200,000 deep", deepObject},
    };
    // Each module answers a text too deep to read as it answers one that is not JSON.
    auto fromPeer = [&](const char* action, const std::string& param) {
        return m_peer->Exchange(
            38080, FormRequest("/send", {{"_action", action}, {"_param", param}}, PeerMachine::kHostAddress), 20000);
    };
    auto fromLoopback = [&](const std::string& path, const std::string& action, const std::string& param) {
        return testutil::HttpPostForm("127.0.0.1", 38080, path, {{"_action", action}, {"_param", param}}, {}, 20000);
    };
    const std::vector<std::pair<std::string, std::string>> local = {
        {"/webpage", "upload"}, {"/command", "upload"}, {"/schedule", "insert"}};
    std::map<std::string, std::string> failure;
    for (const char* action : {"message", "sendTransferEnd", "sendTransferStart"})
        failure[action] = fromPeer(action, "not json").raw;
    for (const auto& request : local)
        failure[request.first] = fromLoopback(request.first, request.second, "not json").raw;
    for (const Case& c : texts) {
        SCOPED_TRACE(c.label);
        // The actions that other agents post.
        for (const char* action : {"message", "sendTransferEnd", "sendTransferStart"}) {
            SCOPED_TRACE(action);
            const testutil::HttpAnswer answer = fromPeer(action, c.text);
            EXPECT_NE(answer.status, 0);
            EXPECT_EQ(answer.raw, failure[action]);
            ExpectAliveAndAnswering();
        }
        // Loopback modules that parse a page's or a manager's JSON.
        for (const auto& request : local) {
            SCOPED_TRACE(request.first);
            const testutil::HttpAnswer answer = fromLoopback(request.first, request.second, c.text);
            EXPECT_NE(answer.status, 0);
            EXPECT_EQ(answer.raw, failure[request.first]);
            ExpectAliveAndAnswering();
        }
    }
}

TEST_F(HostileTest, RemotePeersNeverTakeTheLoopbackWorkers)
{
    // 200 idle connections from the peer's address, and 200 trickling ones from eight
    // more: far more than the 50 workers and the queue.
    std::vector<int> idle = m_peer->Connect(38080, 200, {PeerMachine::kPeerAddress});
    std::vector<int> trickling = m_peer->Connect(38080, 200, kMoreAddresses);
    ASSERT_EQ(idle.size(), 200u);
    ASSERT_EQ(trickling.size(), 200u);
    PeerMachine::SendOnEach(trickling, "POST /upload HTTP/1.1\r\nHost: x\r\n");
    // Connections past one address's share are closed as they are accepted.
    for (int i = 0; i < 100 && PeerMachine::StillOpen(idle) > 32; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A loopback request that waited for a worker would be answered only once the agent
    // closes the held connections (its header time-out): the first is answered while they
    // are still held.
    std::vector<long> polls;
    int heldAfterFirstPoll = 0;
    for (int i = 0; i < 12; ++i) {
        PeerMachine::SendOnEach(trickling, "X");
        polls.push_back(InfoMs());
        if (i == 0)
            heldAfterFirstPoll = PeerMachine::StillOpen(idle) + PeerMachine::StillOpen(trickling);
    }
    std::sort(polls.begin(), polls.end());
    const int idleHeld = PeerMachine::StillOpen(idle);
    const int tricklingHeld = PeerMachine::StillOpen(trickling);
    std::printf("[ figures  ] connections held: %d of 200 from one address, %d of 200 from eight; "
                "loopback /info under them: median %ld ms, max %ld ms (%zu polls)\n",
                idleHeld, tricklingHeld, polls[polls.size() / 2], polls.back(), polls.size());
    EXPECT_GT(heldAfterFirstPoll, 0);
    // One address holds a bounded share; none of the held ones blocks the loopback.
    EXPECT_LE(idleHeld, 32);
    EXPECT_GT(idleHeld, 0);

    // Connections that never finish their headers are closed after the header time-out.
    const auto start = std::chrono::steady_clock::now();
    while ((PeerMachine::StillOpen(idle) > 0 || PeerMachine::StillOpen(trickling) > 0) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        PeerMachine::SendOnEach(trickling, "X");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const long closedAfter = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::printf("[ figures  ] every held connection closed by the agent %ld ms later\n", closedAfter);
    EXPECT_EQ(PeerMachine::StillOpen(idle), 0);
    EXPECT_EQ(PeerMachine::StillOpen(trickling), 0);
    PeerMachine::CloseAll(idle);
    PeerMachine::CloseAll(trickling);

    // The peer is served again (its connections were all counted off).
    const testutil::HttpAnswer again =
        m_peer->Exchange(38080, "GET /deviceId HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(again.status, 200) << again.raw;
    ExpectAliveAndAnswering();
}

// Another user of this machine holds loopback connections as another machine would: they
// count against one address's share and the header time-out, and the desktop user's own
// connections keep their workers.
TEST_F(HostileTest, AnotherUsersLoopbackConnectionsNeverTakeTheDesktopUsersWorkers)
{
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        const int fd = testutil::ConnectAsUser(65534, 38080);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    PeerMachine::SendOnEach(std::vector<int>(held.begin(), held.begin() + 100),
                            "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Answered while they are held: a worker that one of them holds is freed only by the
    // header time-out, 5 s after it was accepted.
    std::vector<long> polls;
    int heldAfterFirstPoll = 0;
    for (int i = 0; i < 12; ++i) {
        polls.push_back(InfoMs());
        if (i == 0)
            heldAfterFirstPoll = PeerMachine::StillOpen(held);
    }
    std::sort(polls.begin(), polls.end());
    // Those past one address's share were closed as they were accepted.
    for (int i = 0; i < 100 && PeerMachine::StillOpen(held) > 32; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("[ figures  ] another user's loopback connections held: %d of 200; the desktop user's /info under "
                "them: median %ld ms, max %ld ms (%zu polls)\n",
                PeerMachine::StillOpen(held), polls[polls.size() / 2], polls.back(), polls.size());
    EXPECT_GT(heldAfterFirstPoll, 0);
    EXPECT_LE(PeerMachine::StillOpen(held), 32);
    // And closed by the header time-out, as another machine's.
    const auto start = std::chrono::steady_clock::now();
    while (PeerMachine::StillOpen(held) > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(PeerMachine::StillOpen(held), 0);
    PeerMachine::CloseAll(held);
    ExpectAliveAndAnswering();
}

TEST_F(HostileTest, AnswersCarryNoCallerTextInTheirFrame)
{
    for (const testutil::FrameCase& c : testutil::FrameInjectionCases("/send", PeerMachine::kHostAddress)) {
        SCOPED_TRACE(c.label);
        testutil::ExpectNoCallerTextInFrame(c, m_peer->Exchange(38080, c.request, 20000));
    }
    ExpectAliveAndAnswering();
}

// Other machines' bodies with the minimum rate of 500 bytes/s over every 2 s, and their
// answers over every 6 s, after a grace of 2 s (10 s, 60 s and 20 s outside tests).
class SlowBodyTest : public HostileTest {
protected:
    testutil::AgentOptions Options() const override
    {
        testutil::AgentOptions options;
        options.environment = {{"CORVANE_BODY_MIN_RATE", "500"},
                               {"CORVANE_BODY_GRACE_MS", "2000"},
                               {"CORVANE_BODY_WINDOW_MS", "2000"},
                               {"CORVANE_ANSWER_WINDOW_MS", "6000"}};
        return options;
    }
};

// A speedCheck upload of a file of that size: the head of the request and its body.
std::pair<std::string, std::string> SpeedCheck(size_t size, bool keepAlive = false)
{
    const std::string boundary = "corvSpeedBoundary";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\n"
                             "speedCheck\r\n--" +
                             boundary +
                             "\r\nContent-Disposition: form-data; name=\"_file\"; "
                             "filename=\"blob\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                             std::string(size, 's') + "\r\n--" + boundary + "--\r\n";
    return {std::string("POST /upload HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: ") +
                (keepAlive ? "keep-alive" : "close") + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n",
            body};
}

// A third machine that asks /deviceId until it is answered (see testutil::ThirdMachine).
class ThirdMachine : public testutil::ThirdMachine {
public:
    explicit ThirdMachine(const PeerMachine& peer)
        : testutil::ThirdMachine(peer, 38080, "GET /deviceId HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n",
                                 kMoreAddresses[2])
    {
    }
};

TEST_F(SlowBodyTest, BodiesBelowTheMinimumRateAreClosedFromOtherMachinesOnly)
{
    // The same slow body from the loopback and from another machine: a byte every 200 ms.
    const int local = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(38080);
    inet_pton(AF_INET, "127.0.0.1", &agent.sin_addr);
    ASSERT_EQ(connect(local, reinterpret_cast<sockaddr*>(&agent), sizeof agent), 0);
    std::vector<int> loopback = {local};
    std::vector<int> remote = m_peer->Connect(38080, 1, {});
    ASSERT_EQ(remote.size(), 1u);
    const std::string head = SpeedCheck(100000).first + "--corvSpeedBoundary\r\n";
    PeerMachine::SendOnEach(loopback, head);
    PeerMachine::SendOnEach(remote, head);
    const auto start = std::chrono::steady_clock::now();
    while (PeerMachine::StillOpen(remote) > 0 && std::chrono::steady_clock::now() - start < std::chrono::minutes(1)) {
        PeerMachine::SendOnEach(loopback, "x");
        PeerMachine::SendOnEach(remote, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf(
        "[ figures  ] a body at 5 bytes/s from another machine closed after %ld ms\n",
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    EXPECT_EQ(PeerMachine::StillOpen(remote), 0);
    EXPECT_EQ(PeerMachine::StillOpen(loopback), 1);
    PeerMachine::CloseAll(loopback);
    PeerMachine::CloseAll(remote);

    // 40 kB at 10 kB/s, twenty times the minimum and longer than the grace: served.
    const auto paced = SpeedCheck(40000);
    testutil::HttpAnswer steady;
    m_peer->Run([&]() {
        steady = testutil::HttpExchangePaced(PeerMachine::kHostAddress, 38080, paced.first, paced.second, 1000, 100);
    });
    EXPECT_EQ(steady.status, 200) << steady.raw;
    EXPECT_EQ(steady.body, "<file_code>0000</file_code>\n");
    // And a large body at full speed.
    const auto large = SpeedCheck(64u << 20);
    const testutil::HttpAnswer fast = m_peer->Exchange(38080, large.first + large.second, 60000);
    EXPECT_EQ(fast.status, 200) << fast.raw;
    EXPECT_EQ(fast.body, "<file_code>0000</file_code>\n");
    ExpectAliveAndAnswering();
}

// Two machines each send 60 kB of 32 bodies at once and then a byte a second: a burst buys
// no stall, so the agent closes them once a window passes without the minimum, and a third
// machine is answered meanwhile.
TEST_F(SlowBodyTest, ABurstBuysNoStall)
{
    std::vector<int> bursts = m_peer->Connect(38080, 64, {kMoreAddresses[0], kMoreAddresses[1]});
    ASSERT_EQ(bursts.size(), 64u);
    const auto request = SpeedCheck(100000);
    PeerMachine::SendOnEach(bursts, request.first + request.second.substr(0, 60000));
    ThirdMachine third(*m_peer);
    while (PeerMachine::StillOpen(bursts) > 0 && third.Since() < 60000) {
        PeerMachine::SendOnEach(bursts, "x");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const long closedAfter = third.Since();
    const testutil::HttpAnswer& answer = third.Answer();
    std::printf("[ figures  ] 64 bursts of 60 kB closed after %ld ms; a third machine answered after %ld ms\n",
                closedAfter, third.AnsweredAfter());
    EXPECT_EQ(PeerMachine::StillOpen(bursts), 0);
    EXPECT_EQ(answer.status, 200) << answer.raw;
    PeerMachine::CloseAll(bursts);
    ExpectAliveAndAnswering();
}

// Keep-alive connections of two machines that each send a small body just before the
// grace would end, request after request (the next head at once after each answer): the
// grace is spent once per connection, so they are closed within a window after it, and a
// third machine is answered. Keep-alive uploads that keep the rate are served, in bursts
// of a tenth of the window too.
TEST_F(SlowBodyTest, AConnectionSpendsTheGraceOnce)
{
    std::vector<int> slow = m_peer->Connect(38080, 64, {kMoreAddresses[0], kMoreAddresses[1]});
    ASSERT_EQ(slow.size(), 64u);
    const auto small = SpeedCheck(16, true);
    ThirdMachine third(*m_peer);
    // Each request waits 1.5 s for its body, less than the grace of 2 s; six of them.
    int requests = 0;
    for (; requests < 6 && PeerMachine::StillOpen(slow) > 0; ++requests) {
        PeerMachine::SendOnEach(slow, small.first);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        PeerMachine::SendOnEach(slow, small.second);
        for (int fd : slow) {
            char read[4096];
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 200) == 1)
                recv(fd, read, sizeof(read), MSG_DONTWAIT);
        }
    }
    const int stillOpen = PeerMachine::StillOpen(slow);
    const long closedAfter = third.Since();
    PeerMachine::CloseAll(slow);
    const testutil::HttpAnswer& answer = third.Answer();
    std::printf("[ figures  ] 64 keep-alive connections, a body 1.5 s after each head: %d open after %d requests "
                "(%ld ms); a third machine answered after %ld ms\n",
                stillOpen, requests, closedAfter, third.AnsweredAfter());
    EXPECT_EQ(stillOpen, 0);
    EXPECT_LE(requests, 3);
    EXPECT_EQ(answer.status, 200) << answer.raw;

    // Bodies of 1.5 kB on one kept-alive connection, three at 2 kB/s and two at 600 B/s in
    // bursts of a tenth of the window: more waiting than the grace, each window above the
    // minimum.
    struct Pace {
        size_t chunk;
        int pauseMs;
        int requests;
    };
    for (const Pace& pace : {Pace{200, 100, 3}, Pace{60, 100, 2}}) {
        SCOPED_TRACE(pace.chunk);
        std::vector<int> upload = m_peer->Connect(38080, 1, {});
        ASSERT_EQ(upload.size(), 1u);
        const auto request = SpeedCheck(1500, true);
        for (int i = 0; i < pace.requests; ++i) {
            ASSERT_TRUE(testutil::SendPaced(upload[0], request.first, request.second, pace.chunk, pace.pauseMs));
            const testutil::HttpAnswer answer = testutil::ParseHttpAnswer(testutil::ReadAnswer(upload[0]));
            EXPECT_EQ(answer.status, 200) << answer.raw;
            EXPECT_EQ(answer.body, "<file_code>0000</file_code>\n");
        }
        PeerMachine::CloseAll(upload);
    }
    ExpectAliveAndAnswering();
}

// Another user's upload bodies at 1000 B/s, twice the minimum, 32 from each of 127.0.0.1 to
// 127.0.0.4: the whole loopback is one address, so at most 32 of them are held, and a third
// machine is answered while they are.
TEST_F(HostileTest, TheWholeLoopbackIsOneAddress)
{
    const auto request = SpeedCheck(400000);
    std::vector<int> bodies;
    for (int i = 0; i < 128; ++i) {
        const int fd = testutil::ConnectAsUser(65534, 38080, "127.0.0." + std::to_string(1 + i % 4));
        ASSERT_GE(fd, 0);
        bodies.push_back(fd);
    }
    PeerMachine::SendOnEach(bodies, request.first);
    // 100 bytes on each every 100 ms, on a schedule of its own.
    std::atomic<bool> done{false};
    std::thread pacer([&] {
        auto next = std::chrono::steady_clock::now();
        for (size_t at = 0; !done && at + 100 <= request.second.size(); at += 100) {
            PeerMachine::SendOnEach(bodies, request.second.substr(at, 100));
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    });
    for (int i = 0; i < 100 && PeerMachine::StillOpen(bodies) > 32; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ThirdMachine third(*m_peer);
    const testutil::HttpAnswer& answer = third.Answer();
    const int held = PeerMachine::StillOpen(bodies);
    done = true;
    pacer.join();
    std::printf("[ figures  ] 128 bodies at 1000 B/s of another user from 127.0.0.1-4: %d held; a third machine "
                "answered after %ld ms\n",
                held, third.AnsweredAfter());
    EXPECT_EQ(answer.status, 200) << answer.raw;
    EXPECT_LE(held, 32);
    EXPECT_GT(held, 0);
    PeerMachine::CloseAll(bodies);
    ExpectAliveAndAnswering();
}

// The agent cannot use sock_diag, so the owner of each loopback connection comes from
// /proc/net/tcp and tcp6.
class ProcNetOwnerTest : public HostileTest {
protected:
    testutil::AgentOptions Options() const override
    {
        testutil::AgentOptions options;
        options.noSockDiag = true;
        options.environment = {
            {"CORVANE_OWNER_READINGS_FILE", std::string(testutil::AgentProcess::kAgentFolder) + "/readings"}};
        return options;
    }
    // Readings of the socket tables that the agent's reader has completed.
    unsigned long Readings() const
    {
        FILE* file = std::fopen(m_agent->Path("readings").c_str(), "re");
        unsigned long count = 0;
        if (file != nullptr) {
            if (std::fscanf(file, "%lu", &count) != 1)
                count = 0;
            std::fclose(file);
        }
        return count;
    }
};

// Rows of the socket table: listening sockets of uid 65534 on 127.0.1.x, held by child
// processes (as many as their descriptors allow each) until the object ends.
class Listeners {
public:
    explicit Listeners(int count)
    {
        for (int made = 0, child = 0; made < count && child < 16; ++child) {
            int report[2];
            int hold[2];
            if (pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
                return;
            const pid_t pid = fork();
            if (pid == 0) {
                // Only system calls here: the parent runs threads.
                close(report[0]);
                close(hold[1]);
                for (const auto& earlier : m_children)
                    close(earlier.second);
                int n = 0;
                if (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0) {
                    const int wanted = std::min(count - made, 15000);
                    for (uint32_t host = 1 + child * 16; n < wanted && host < 250; ++host) {
                        for (uint16_t port = 1024; n < wanted && port < 30000; ++port) {
                            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                            if (fd < 0)
                                break;
                            sockaddr_in address{};
                            address.sin_family = AF_INET;
                            address.sin_port = htons(port);
                            address.sin_addr.s_addr = htonl(0x7f000100u | host);
                            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                                listen(fd, 1) == 0)
                                ++n;
                            else
                                close(fd);
                        }
                    }
                }
                char byte;
                if (write(report[1], &n, sizeof(n)) == sizeof(n))
                    (void)read(hold[0], &byte, 1);
                _exit(0);
            }
            close(report[1]);
            close(hold[0]);
            int n = 0;
            if (pid < 0 || read(report[0], &n, sizeof(n)) != sizeof(n))
                n = 0;
            close(report[0]);
            m_children.push_back({pid, hold[1]});
            made += n;
            m_count += n;
            if (n == 0)
                break;
        }
    }
    ~Listeners()
    {
        for (const auto& child : m_children) {
            close(child.second);
            if (child.first > 0)
                waitpid(child.first, nullptr, 0);
        }
    }
    int Count() const { return m_count; }

private:
    std::vector<std::pair<pid_t, int>> m_children;
    int m_count = 0;
};

// A connection of uid to 127.0.0.1:port, not waited for; -1 on failure.
int StartConnectAsUser(uid_t uid, int port)
{
    const long before = syscall(SYS_setfsuid, uid);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    syscall(SYS_setfsuid, before);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// 50,000 rows of another user in the socket table, and 100 connections a second of that
// user: a reading of the table answers every connection accepted before it began and
// never holds the accepting thread, so the desktop user's /info waits for two readings at
// most. (Each connection read the whole table in the accepting thread before: the accept
// queue grew without end.) The agent stops cleanly with connections set aside.
TEST_F(ProcNetOwnerTest, ALongTableAndManyConnectionsOfAnotherUserLeaveTheDesktopUserAnswered)
{
    // The desktop user's connections are still its own: /info is a loopback row.
    EXPECT_EQ(testutil::HttpGet("127.0.0.1", 38080, "/info", {}, 60000).status, 200);
    // Its owner came from a reading of the reader thread, which counts it.
    EXPECT_GT(Readings(), 0u);
    Listeners rows(50000);
    ASSERT_EQ(rows.Count(), 50000);
    std::atomic<bool> done{false};
    std::thread connecting([&] {
        std::deque<std::pair<std::chrono::steady_clock::time_point, int>> open;
        auto next = std::chrono::steady_clock::now();
        while (!done) {
            const int fd = StartConnectAsUser(65534, 38080);
            if (fd >= 0)
                open.emplace_back(next, fd);
            while (!open.empty() && next - open.front().first > std::chrono::seconds(1)) {
                close(open.front().second);
                open.pop_front();
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        for (const auto& entry : open)
            close(entry.second);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // How long a reading takes is the kernel's (it grows with every socket of the machine,
    // other namespaces' too), so the wait for an answer is counted in readings: the one
    // under way when the connection is accepted and the next decide it; one more is
    // allowed for the accepting thread's turn after the connect, and one for the answer.
    constexpr unsigned long kAllowedReadings = 4;
    std::vector<long> polls;
    std::vector<unsigned long> waited;
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The connect is bounded too: a full accept queue drops its SYN.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
        sockaddr_in agent{};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(38080);
        agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof(agent)) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            const unsigned long before = Readings();
            unsigned long readings = before;
            // Until the answer's first bytes, or more readings than allowed (or the reader
            // stopped reading for minutes).
            pollfd ready{fd, POLLIN, 0};
            while (readings - before <= kAllowedReadings &&
                   std::chrono::steady_clock::now() - start < std::chrono::minutes(5) && poll(&ready, 1, 20) == 0)
                readings = Readings();
            waited.push_back(Readings() - before);
            if (ready.revents != 0 && readings - before <= kAllowedReadings &&
                testutil::ParseHttpAnswer(testutil::ReadAnswer(fd, 60000)).status == 200)
                ++answered;
        }
        close(fd);
        polls.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    // A stop while connections wait for a reading: they are decided or closed, and the
    // agent ends cleanly.
    const long stoppedAfter = m_agent->Stop();
    done = true;
    connecting.join();
    EXPECT_GE(stoppedAfter, 0);
    EXPECT_EQ(m_agent->SanitizerReports(), "");
    m_agent.reset();
    std::sort(polls.begin(), polls.end());
    const unsigned long most = waited.empty() ? 0 : *std::max_element(waited.begin(), waited.end());
    std::printf("[ figures  ] /proc/net owners, 50,000 rows and 100 connections/s of another user: the desktop "
                "user's /info answered %d of 3 after at most %lu readings, median %ld ms, max %ld ms; the agent "
                "stopped in %ld ms\n",
                answered, most, polls[polls.size() / 2], polls.back(), stoppedAfter);
    EXPECT_EQ(answered, 3);
    EXPECT_LE(most, kAllowedReadings);
}

// Other machines that keep every rule and hold what workers they can: one or two of them
// (32 connections each) hold at most half of the workers for other machines, so a third
// machine is answered while they hold theirs; answers left unread end their connections
// after the grace and a window; more kept-alive connections than workers give way to
// the waiting ones after their answers.
TEST_F(SlowBodyTest, OneOrTwoMachinesNeverTakeEveryWorker)
{
    using testutil::PeerLoad;
    auto body = SpeedCheck(100000);
    body.first.insert(body.first.size() - 2, "Expect: 100-continue\r\n");
    const testutil::PeerShapeRequests requests = {
        "GET /deviceId HTTP/1.1\r\nHost: 10.78.0.1\r\n\r\n", body.first, body.second,
        "GET /deviceId HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n", kMoreAddresses[2]};
    struct Case {
        testutil::PeerShape shape;
        bool answeredWhileHeld;
    } cases[] = {
        {{"64 connections of pipelined requests never read", PeerLoad::UnreadAnswers, 64, Addresses(0, 2)}, false},
        {{"64 kept-alive connections, a request every 0.4 s", PeerLoad::KeptAlive, 64, Addresses(2, 2)}, true},
        {{"64 bodies at 1000 B/s", PeerLoad::Bodies, 64, Addresses(4, 2)}, true},
        {{"160 kept-alive connections from five machines", PeerLoad::KeptAlive, 160, Addresses(6, 5)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.label);
        const testutil::PeerShapeOutcome outcome = testutil::RunPeerShape(*m_peer, 38080, c.shape, requests);
        std::printf("[ figures  ] %s: a third machine answered after %ld ms, %d of %d held then; %d open after "
                    "%ld ms\n",
                    c.shape.label, outcome.answeredAfterMs, outcome.heldWhenAnswered, outcome.connected,
                    outcome.openAtEnd, outcome.endedAfterMs);
        EXPECT_EQ(outcome.connected, c.shape.connections);
        EXPECT_EQ(outcome.third.status, 200) << outcome.third.raw;
        if (c.answeredWhileHeld) {
            EXPECT_EQ(outcome.heldWhenAnswered, outcome.connected);
        }
        if (c.shape.load == PeerLoad::UnreadAnswers) {
            EXPECT_EQ(outcome.openAtEnd, 0);
        }
        ExpectAliveAndAnswering();
    }
}

}  // namespace
