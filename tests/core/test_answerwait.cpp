// The wait of a request after its body's last byte (CCorvCURL::AwaitAnswerWithin): the
// low-speed rule holds over what the peer acknowledges, and the answer's time-out counts
// from when the peer has acknowledged every byte. The body fits in the client's socket
// buffer, so its last byte is handed over long before the peer has it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/core/CCorvCURL.h"
#include "common/core/CResponseData.h"
#include "common/core/CorvUtility.h"
#include "tests/support/TestUtil.h"

namespace {

const size_t kBody = 131072;

enum class Peer {
    Stalls,            // reads nothing: the acknowledgments stop at its small window
    ReadsSlowly,       // 8 KiB every 400 ms (about 6 s for the body), then answers
    ReadsAllSilently,  // reads everything at once and never answers
};

// A one-connection HTTP peer on 127.0.0.1 with a small receive buffer.
class SlowPeer {
public:
    explicit SlowPeer(Peer kind) : m_kind(kind)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this]() { Serve(); });
    }
    ~SlowPeer()
    {
        Stop();
        m_thread.join();
        ::close(m_listener);
    }
    // Closes the connection (a request still waiting then fails).
    void Stop()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/slice"; }

private:
    void Serve()
    {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        std::string head;
        size_t body = 0;
        char buffer[8192];
        while (!m_stop && m_kind != Peer::Stalls && body < kBody) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0) {
                head.append(buffer, static_cast<size_t>(n));
                const size_t end = head.find("\r\n\r\n");
                if (end != std::string::npos) {
                    body += head.size() - (end + 4);
                    head.resize(end + 4);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_kind == Peer::ReadsSlowly ? 400 : n < 0 ? 50 : 0));
        }
        if (m_kind == Peer::ReadsSlowly && body >= kBody) {
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(connection);
    }

    Peer m_kind;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Body {
    CCorvCURL* client = nullptr;
    size_t left = kBody;
    int answerSeconds = 0;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user)
{
    Body& body = *static_cast<Body*>(user);
    const size_t n = std::min(body.left, size * count);
    std::memset(buffer, 'b', n);
    body.left -= n;
    if (n > 0 && body.left == 0)
        body.client->AwaitAnswerWithin(body.answerSeconds);
    return n;
}

struct WaitCase {
    const char* name;
    Peer peer;
    int answerSeconds;
    int result;
};

const WaitCase kCases[] = {
    // The low-speed rule (4 s here) ends it, not the hour the answer may take.
    {"PeerStopsAcknowledging", Peer::Stalls, 3600, CURLE_OPERATION_TIMEDOUT},
    // Bytes on their way for about 6 s, past the 4 s rule and the 1 s answer wait.
    {"AcknowledgedSlowlyThenAnswered", Peer::ReadsSlowly, 1, CURLE_OK},
    {"AcknowledgedButNeverAnswered", Peer::ReadsAllSilently, 1, CURLE_OPERATION_TIMEDOUT},
};

class AnswerWaitTest : public ::testing::TestWithParam<int> {};

TEST_P(AnswerWaitTest, LowSpeedRuleOverAcknowledgedBytesThenTheAnswerTimeOut)
{
    const WaitCase& c = kCases[GetParam()];
    SlowPeer peer(c.peer);
    CCorvCURL client("", 10, 0, false, "", "", true);
    client.IsPut(true);
    client.SetTimeOut(0);
    client.SetLowSpeedTimeOut(1, 4);
    client.SetSendBufferLimit(static_cast<int>(2 * kBody));
    client.SetURL(Utf8ToWide(peer.Url()));
    Body body;
    body.client = &client;
    body.answerSeconds = c.answerSeconds;
    client.SetUploadDataPtr(&body, ReadBody);
    client.SetFile(L"slice", &body, static_cast<int64_t>(kBody));
    CResponseData answer("UTF-8");
    client.SetResponseHeaderPtr(&answer);
    client.SetDownloadDataPtr(&answer, WriteResponseData);
    std::atomic<bool> done{false};
    int result = -1;
    std::thread request([&]() {
        result = client.Perform();
        done = true;
    });
    const bool ended = testutil::Eventually([&]() { return done.load(); }, 60000);
    peer.Stop();
    request.join();
    ASSERT_TRUE(ended) << "the request was still waiting";
    EXPECT_EQ(result, c.result);
    if (c.result == CURLE_OK) {
        EXPECT_EQ(answer.GetStatusCode(), 200);
    }
}

INSTANTIATE_TEST_SUITE_P(AfterTheLastByte, AnswerWaitTest, ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return kCases[info.param].name; });

}  // namespace
