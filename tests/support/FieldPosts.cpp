#include "tests/support/FieldPosts.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tests/support/HttpRaw.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/TestUtil.h"

namespace testutil {

namespace {

// Whether the server answered on the connection (or closed it): something to read.
bool Answered(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0;
}

int Unanswered(const std::vector<int>& connections)
{
    int count = 0;
    for (int fd : connections)
        count += Answered(fd) ? 0 : 1;
    return count;
}

}  // namespace

FieldPostsOutcome RunFieldPosts(const PeerMachine& peer, int port, const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& fields, std::size_t fieldSize,
                                int count, int maxHeld, pid_t program, const std::function<int()>& desktop)
{
    FieldPostsOutcome outcome;
    const std::string boundary = "----corvFieldPostsBoundary";
    std::vector<std::pair<std::string, std::string>> all = fields;
    all.emplace_back("_junk", std::string(fieldSize, 'j'));
    const std::string body = MultipartBody(all, boundary);
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + PeerMachine::kHostAddress +
                                "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Without "--" CR LF the last part is not complete: it waits in the server's buffer.
    const std::size_t tail = 4;
    const long long before = ProcessMemoryKiB(program, "VmHWM");

    std::vector<int> connections = peer.Connect(port, count, {PeerMachine::kPeerAddress});
    std::vector<std::thread> senders;
    for (int fd : connections)
        senders.emplace_back([fd, &request, tail] { SendAll(fd, request.data(), request.size() - tail); });
    for (std::thread& sender : senders)
        sender.join();
    Eventually([&] { return Unanswered(connections) <= maxHeld; });

    // The answered ones were refused before their end; the server still reads that.
    std::vector<int> held;
    std::vector<int> refused;
    for (int fd : connections)
        (Answered(fd) ? refused : held).push_back(fd);
    outcome.held = static_cast<int>(held.size());
    if (desktop)
        outcome.desktopStatus = desktop();
    for (std::vector<int>* group : {&refused, &held}) {
        for (int fd : *group) {
            SendAll(fd, request.data() + request.size() - tail, tail);
            const int status = ParseHttpAnswer(ReadAnswer(fd, 20000)).status;
            (group == &held ? outcome.finished : outcome.refused).push_back(status);
            close(fd);
        }
    }
    const long long after = ProcessMemoryKiB(program, "VmHWM");
    outcome.peakGrowthKiB = before >= 0 && after >= before ? after - before : -1;
    return outcome;
}

void ExpectOneFieldHeld(const FieldPostsOutcome& outcome, const std::string& who)
{
    std::printf("[ figures  ] %s: %d of %d posts of a %zu-byte field held at once, its peak grew by %lld KiB\n",
                who.c_str(), outcome.held, kFieldPostsCount, kFieldPostsFieldSize, outcome.peakGrowthKiB);
    EXPECT_LE(outcome.held, 1);
    EXPECT_EQ(outcome.refused, std::vector<int>(kFieldPostsCount - outcome.held, 500));
    // The one still unanswered may have been on its way to a refusal when the others were
    // answered (each post reserves as it reads): it ends in the answer or the refusal.
    for (int status : outcome.finished)
        EXPECT_TRUE(status == 200 || status == 500) << status;
    EXPECT_EQ(outcome.desktopStatus, 200);
    EXPECT_GE(outcome.peakGrowthKiB, 0);
    EXPECT_LT(outcome.peakGrowthKiB, kFieldPostsPeakGrowthKiB);
}

}  // namespace testutil
