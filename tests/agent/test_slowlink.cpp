// The agent program and another machine behind a thin link (a tc-shaped veth pair): the
// other machine's steady readers are never cut by the minimum rate, however seldom the
// kernel lets the agent's writer put more bytes into its buffer, and an answer nobody reads
// still ends its connection after the grace and a window. The rate, grace and windows are
// the environment's (seconds, not the program's minutes); the links are as thin against
// them as the thin links of other machines are against the program's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::HttpAnswer;
using testutil::PeerMachine;
using Fields = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What one reader on the other machine got.
struct Read {
    int status = 0;
    size_t body = 0;
    bool intact = false;
    long ms = 0;
};

class SlowLinkTest : public testutil::AgentPeerTest {
protected:
    // 500 bytes/s over every 2 s of a body and every AnswerWindowMs of an answer, after 2 s.
    static constexpr int kGraceMs = 2000;
    // Longer than TCP's back-off after losses, as the program's 60 s are.
    virtual int AnswerWindowMs() const { return 20000; }

    void SetUp() override
    {
        testutil::AgentPeerTest::SetUp();
        if (IsSkipped())
            return;
        const std::string dest = m_work.file("relay");
        ASSERT_EQ(testutil::Shell("mkdir -p " + dest), 0);
        testutil::AgentOptions options;
        options.serverConf = "{\"dest_path\": \"" + dest + "\"}";
        options.environment = {{"CORVANE_BODY_MIN_RATE", "500"},
                               {"CORVANE_BODY_GRACE_MS", std::to_string(kGraceMs)},
                               {"CORVANE_BODY_WINDOW_MS", "2000"},
                               {"CORVANE_ANSWER_WINDOW_MS", std::to_string(AnswerWindowMs())}};
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        ASSERT_TRUE(m_agent->Start());
    }
    void TearDown() override
    {
        if (m_agent) {
            EXPECT_TRUE(m_agent->IsRunning());
        }
        EndAgent();
        testutil::AgentPeerTest::TearDown();
    }

    HttpAnswer Post(const Fields& fields, const std::string& file = std::string())
    {
        const std::string boundary = "----slowLinkBoundary";
        const std::string body = file.empty() ? testutil::MultipartBody(fields, boundary)
                                              : testutil::MultipartFileBody(fields, file, boundary);
        return testutil::HttpExchange("127.0.0.1", 38080,
                                      "POST /viatransfer HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                      "Content-Type: multipart/form-data; boundary=" +
                                          boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                          body,
                                      60000);
    }
    // A file held by the relay for a later download, in slices of sliceBytes (as its
    // uploader sent them): the GET of each slice, as its downloader asks for it.
    std::vector<std::string> Hold(const std::string& id, const std::string& data, size_t sliceBytes)
    {
        const std::string size = std::to_string(data.size());
        EXPECT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", id}}).status, 200);
        EXPECT_EQ(Post({{"_action", "downloadFileInfo"},
                        {"_transferId", id},
                        {"_fileName", "held.bin"},
                        {"_fileSize", size},
                        {"_resumeInfo", ""},
                        {"_isFolder", "0"}})
                      .status,
                  200);
        EXPECT_NE(
            Post({{"_action", "getFileInfo"}, {"_transferId", id}, {"_orig_filename", "held.bin"}, {"_filesize", size}})
                .body.find("<file_code>0000</file_code>"),
            std::string::npos);
        std::vector<std::string> gets;
        for (size_t start = 0; start < data.size(); start += sliceBytes) {
            const std::string first = std::to_string(start);
            const std::string last = std::to_string(std::min(data.size(), start + sliceBytes) - 1);
            EXPECT_NE(Post({{"_action", "attachFile"},
                            {"_transferId", id},
                            {"_orig_filename", "held.bin"},
                            {"_start_offset", first},
                            {"_end_offset", last},
                            {"_filesize", size},
                            {"_index", std::to_string(gets.size() + 1)},
                            {"_new_filename", "held.bin"},
                            {"_clientpath", "/c/held.bin"},
                            {"_serverpath", "/s/held.bin"}},
                           data.substr(start, sliceBytes))
                          .body.find("<file_code>0000</file_code>"),
                      std::string::npos);
            gets.push_back("GET /viatransfer?t=" + id + "&fileName=held.bin&_StartOffset=" + first +
                           "&_EndOffset=" + last + " HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n");
        }
        return gets;
    }
    // Connections of the agent to the other machine that are still established.
    static int Established()
    {
        return std::atoi(testutil::ShellOutput("ss -tnH state established '( sport = :38080 and dst " +
                                               std::string(PeerMachine::kPeerAddress) + " )' | wc -l")
                             .c_str());
    }

    testutil::TempDir m_work;
};

// A connection to the agent's port 38080 from the calling thread's namespace, with a small
// receive buffer (as a loaded machine's is), on which request was sent; -1 where the
// connection or the sending failed.
int SendWithSmallBuffer(const std::string& request)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 8192;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(38080);
    inet_pton(AF_INET, PeerMachine::kHostAddress, &agent.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof(agent)) != 0 || !testutil::SendAll(fd, request)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Readers that take every byte as it arrives, each with a small receive buffer (as a
// loaded machine's is), all at once on the other machine.
std::vector<Read> ReadAllAtOnce(const PeerMachine& peer, const std::vector<std::string>& requests,
                                const std::vector<std::string>& expected)
{
    const int readers = static_cast<int>(requests.size());
    std::vector<Read> reads(requests.size());
    peer.Run([&]() {
        std::vector<std::thread> threads;
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&, i]() {
                const auto start = Clock::now();
                const int fd = SendWithSmallBuffer(requests[static_cast<size_t>(i)]);
                if (fd < 0)
                    return;
                std::string raw;
                char buffer[4096];
                for (;;) {
                    pollfd ready{fd, POLLIN, 0};
                    if (poll(&ready, 1, 300000) != 1)
                        break;
                    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
                    if (n <= 0)
                        break;
                    raw.append(buffer, static_cast<size_t>(n));
                }
                close(fd);
                const HttpAnswer answer = testutil::ParseHttpAnswer(raw);
                Read& read = reads[static_cast<size_t>(i)];
                read.status = answer.status;
                read.body = answer.body.size();
                read.intact = answer.body == expected[static_cast<size_t>(i)];
                read.ms = MsSince(start);
            });
        for (std::thread& thread : threads)
            thread.join();
    });
    return reads;
}

// What another machine does over a thin link of the agent's side, and how much.
enum class LinkLoad {
    HeldSliceGets,  // parallel GETs of a held file's slices, one each, read as they arrive
    SameSliceGets,  // parallel GETs of one held slice (a retried GET beside the one it replaces)
};
struct SlowLinkCase {
    const char* label;
    const char* qdisc;  // of the agent's side of the link (none: not shaped)
    LinkLoad load;
    int connections;
    size_t bytes;  // of each answer
};
// As many GETs as a download's sessions (15 by default, 30 when its speed check measured
// less than 1 MB/s), each reader getting a few KB/s: more than the minimum rate, but in the
// seldom, large steps in which the kernel takes the agent's bytes into its buffer.
const SlowLinkCase kSlowLinkCases[] = {
    {"15 GETs over 384 kbit/s", "tbf rate 384kbit burst 3000 limit 1000000", LinkLoad::HeldSliceGets, 15, 96 * 1024},
    {"30 GETs over 768 kbit/s", "tbf rate 768kbit burst 3000 limit 1000000", LinkLoad::HeldSliceGets, 30, 96 * 1024},
    // Readers of one slice each get all of it, from its start, at their own pace.
    {"8 GETs of one slice", nullptr, LinkLoad::SameSliceGets, 8, 2 * 1024 * 1024},
    {"8 GETs of one slice over 768 kbit/s", "tbf rate 768kbit burst 3000 limit 1000000", LinkLoad::SameSliceGets, 8,
     96 * 1024},
};

class SlowLinkLoadTest : public SlowLinkTest, public ::testing::WithParamInterface<int> {};

// Every answer arrives whole.
TEST_P(SlowLinkLoadTest, SteadyReadersAreNeverCut)
{
    const SlowLinkCase& c = kSlowLinkCases[GetParam()];
    SCOPED_TRACE(c.label);
    std::string data(c.bytes * static_cast<size_t>(c.connections), '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    std::vector<Read> reads;
    switch (c.load) {
    case LinkLoad::HeldSliceGets: {
        std::vector<std::string> slices;
        for (int i = 0; i < c.connections; ++i)
            slices.push_back(data.substr(c.bytes * static_cast<size_t>(i), c.bytes));
        const std::vector<std::string> gets = Hold("thin", data, c.bytes);
        ASSERT_TRUE(m_peer->ShapeToPeer(c.qdisc));
        reads = ReadAllAtOnce(*m_peer, gets, slices);
        break;
    }
    case LinkLoad::SameSliceGets: {
        data.resize(c.bytes);
        const std::vector<std::string> gets(static_cast<size_t>(c.connections), Hold("same", data, c.bytes)[0]);
        if (c.qdisc) {
            ASSERT_TRUE(m_peer->ShapeToPeer(c.qdisc));
        }
        reads = ReadAllAtOnce(*m_peer, gets, std::vector<std::string>(gets.size(), data));
        break;
    }
    }
    int whole = 0;
    long slowest = 0;
    size_t least = c.bytes;
    for (const Read& read : reads) {
        whole += read.status == 200 && read.intact;
        slowest = std::max(slowest, read.ms);
        least = std::min(least, read.body);
    }
    std::printf("[ figures  ] %s: %d of %d answers whole (the shortest %zu of %zu bytes), the slowest after %ld ms "
                "(%.0f B/s)\n",
                c.label, whole, c.connections, least, c.bytes, slowest,
                slowest > 0 ? 1000.0 * static_cast<double>(c.bytes) / static_cast<double>(slowest) : 0.0);
    EXPECT_EQ(whole, c.connections);
}

INSTANTIATE_TEST_SUITE_P(Links, SlowLinkLoadTest, ::testing::Range(0, static_cast<int>(std::size(kSlowLinkCases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name;
                             for (const char* c = kSlowLinkCases[info.param].label; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// A GET whose answer the other machine never reads: once the peer's buffer is full it
// acknowledges nothing more, and the agent ends the connection after the grace and a window
// (of 4 s here).
class UnreadAnswerTest : public SlowLinkTest {
protected:
    int AnswerWindowMs() const override { return 4000; }
};

TEST_F(UnreadAnswerTest, EndsItsConnection)
{
    const std::string request = Hold("unread", std::string(4 << 20, 'u'), 4 << 20)[0];
    const auto start = Clock::now();
    std::vector<int> unread;
    m_peer->Run([&]() {
        const int fd = SendWithSmallBuffer(request);
        if (fd >= 0)
            unread.push_back(fd);
    });
    ASSERT_EQ(unread.size(), 1u);
    while (Established() > 0 && MsSince(start) < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long ended = MsSince(start);
    std::printf("[ figures  ] an unread answer ended its connection after %ld ms (grace %d ms, window %d ms)\n", ended,
                kGraceMs, AnswerWindowMs());
    EXPECT_EQ(Established(), 0);
    PeerMachine::CloseAll(unread);
    // The agent still answers the other machine.
    EXPECT_EQ(m_peer->Exchange(38080, "GET /deviceId HTTP/1.1\r\nHost: 10.78.0.1\r\nConnection: close\r\n\r\n").status,
              200);
}

}  // namespace
