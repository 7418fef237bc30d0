// Connection admission on a CivetWeb server of its own: the address that the per-address
// limit of connections from other machines counts (the whole loopback is one, and an
// IPv4-mapped address is its IPv4 address), and short connections of the desktop user and
// of another user arriving together, each of which some worker takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <civetweb.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/CConnectionAdmission.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/LoopbackSockets.h"

namespace {

TEST(ConnectionAdmission, TheWholeLoopbackIsOneAddressAndAMappedAddressItsIPv4One)
{
    const std::string loopback = CConnectionAdmission::PeerKey("127.0.0.1");
    for (const char* address :
         {"127.0.0.2", "127.0.0.4", "127.255.255.254", "::1", "::ffff:127.0.0.1", "::ffff:127.1.2.3"})
        EXPECT_EQ(CConnectionAdmission::PeerKey(address), loopback) << address;
    EXPECT_EQ(CConnectionAdmission::PeerKey("::ffff:10.78.0.10"), CConnectionAdmission::PeerKey("10.78.0.10"));
    struct Apart {
        const char* one;
        const char* other;
    };
    for (const Apart& apart : {Apart{"10.78.0.10", "10.78.0.11"}, Apart{"::ffff:10.78.0.10", "::ffff:10.78.0.11"},
                               Apart{"10.78.0.10", "127.0.0.1"}, Apart{"fe80::1", "::1"},
                               Apart{"2001:db8::1", "2001:db8::2"}, Apart{"128.0.0.1", "127.0.0.1"}})
        EXPECT_NE(CConnectionAdmission::PeerKey(apart.one), CConnectionAdmission::PeerKey(apart.other))
            << apart.one << " " << apart.other;
}

int Answer(mg_connection* connection)
{
    mg_printf(connection, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    return 1;
}

// Threads that start each round together.
class Rounds {
public:
    explicit Rounds(int threads) : m_threads(threads) {}
    void Next()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const int round = m_round;
        if (++m_arrived == m_threads) {
            m_arrived = 0;
            ++m_round;
            m_next.notify_all();
            return;
        }
        m_next.wait(lock, [&] { return m_round != round; });
    }

private:
    const int m_threads;
    std::mutex m_lock;
    std::condition_variable m_next;
    int m_arrived = 0;
    int m_round = 0;
};

// The desktop user's connections (root's here) go to the queue that every worker serves
// first and that one worker serves alone; another user's go to the other queue. Arriving
// together, round after round, each is taken: a worker woken for one connection that takes
// another, or finds none it may take, leaves no connection waiting while workers idle.
TEST(ConnectionAdmission, ShortConnectionsOfBothKindsArrivingTogetherAreAllServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    CConnectionAdmission admission({2, 8, 5000});
    const char* given[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
    std::vector<const char*> options = admission.Options(given);
    mg_callbacks callbacks{};
    callbacks.begin_request = Answer;
    admission.SetCallbacks(callbacks);
    mg_context* context = mg_start(&callbacks, &admission, options.data());
    ASSERT_NE(context, nullptr);
    mg_server_port ports[2]{};
    ASSERT_GE(mg_get_server_ports(context, 2, ports), 1);
    const int port = ports[0].port;

    // Eight of the desktop user and four of another user (at most 8 held by one address).
    const int kDesktop = 8, kOther = 4, kRounds = 500;
    Rounds rounds(kDesktop + kOther);
    std::vector<int> answered(kDesktop + kOther, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kDesktop + kOther; ++t)
        threads.emplace_back([&, t]() {
            for (int round = 0; round < kRounds; ++round) {
                rounds.Next();
                const int fd =
                    t < kDesktop ? testutil::ConnectTo("127.0.0.1", port) : testutil::ConnectAsUser(65534, port);
                if (fd < 0)
                    continue;
                const std::string request = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
                if (testutil::SendAll(fd, request) &&
                    testutil::ReadAnswer(fd, 30000).find("\r\n\r\nok") != std::string::npos)
                    ++answered[static_cast<size_t>(t)];
                close(fd);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    admission.Stop();
    mg_stop(context);
    for (int t = 0; t < kDesktop + kOther; ++t)
        EXPECT_EQ(answered[static_cast<size_t>(t)], kRounds) << (t < kDesktop ? "desktop user " : "other user ") << t;
}

}  // namespace
