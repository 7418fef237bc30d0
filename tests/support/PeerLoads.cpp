#include "tests/support/PeerLoads.h"

#include <poll.h>
#include <sys/socket.h>

#include "tests/support/PeerMachine.h"

namespace testutil {

namespace {

constexpr long kMinuteMs = 60000;

// Reads whatever answers wait on the connections.
void Drain(const std::vector<int>& connections)
{
    char buffer[16384];
    for (int fd : connections)
        while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
        }
}

// Sends what each connection can take of its pending bytes now, so that requests stay whole.
void SendPending(const std::vector<int>& connections, std::vector<std::string>& pending)
{
    for (size_t i = 0; i < connections.size(); ++i) {
        const ssize_t n = send(connections[i], pending[i].data(), pending[i].size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            pending[i].erase(0, static_cast<size_t>(n));
    }
}

std::string Repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

}  // namespace

ThirdMachine::ThirdMachine(const PeerMachine& peer, int port, const std::string& request,
                           const std::string& sourceAddress)
    : m_start(std::chrono::steady_clock::now()), m_asking([this, &peer, port, request, sourceAddress] {
          for (;;) {
              m_answer = peer.Exchange(port, request, static_cast<int>(kMinuteMs - Since()), sourceAddress);
              if (m_answer.status != 0 || Since() >= kMinuteMs - 1000)
                  break;
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          m_answeredAfter = Since();
          m_done = true;
      })
{
}

ThirdMachine::~ThirdMachine()
{
    if (m_asking.joinable())
        m_asking.join();
}

long ThirdMachine::Since() const
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
}

const HttpAnswer& ThirdMachine::Answer()
{
    if (m_asking.joinable())
        m_asking.join();
    return m_answer;
}

PeerShapeOutcome RunPeerShape(const PeerMachine& peer, int port, const PeerShape& shape,
                              const PeerShapeRequests& requests, const std::function<void()>& meanwhile)
{
    PeerShapeOutcome outcome;
    const std::string more = Repeated(requests.get, 100);
    const auto start = std::chrono::steady_clock::now();
    auto since = [&start] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    std::vector<int> load;
    std::vector<std::string> pending;  // bytes not yet taken, per connection
    std::vector<size_t> sent;          // of each body
    long nextStep = 0;
    // The load's pace: bodies a kB a second, kept-alive requests every 0.4 s, unread
    // requests topped up every 0.1 s (the answers to the first 2000 may all fit in the
    // kernel's buffers, and a pause longer than the keep-alive time would let the server
    // close: the requests keep coming until the buffers are full and a write waits).
    auto step = [&] {
        const long now = since();
        if (now < nextStep)
            return;
        for (size_t i = 0; i < load.size(); ++i) {
            if (shape.load == PeerLoad::UnreadAnswers && pending[i].empty())
                pending[i] = more;
            if (shape.load == PeerLoad::KeptAlive)
                pending[i] += requests.get;
            if (shape.load == PeerLoad::Bodies && sent[i] < requests.body.size()) {
                pending[i] += requests.body.substr(sent[i], 1000);
                sent[i] += 1000;
            }
        }
        if (shape.load == PeerLoad::KeptAlive)
            Drain(load);
        SendPending(load, pending);
        nextStep = now + (shape.load == PeerLoad::KeptAlive ? 400 : shape.load == PeerLoad::Bodies ? 1000 : 100);
    };
    // One connection after the other, each served before the next is opened (a second at
    // most while none serves it), the others kept at their pace meanwhile: a burst would
    // find the queue full, and the third machine would be served before the load.
    for (int i = 0; i < shape.connections; ++i) {
        const std::vector<int> one =
            peer.Connect(port, 1, {shape.sources[static_cast<size_t>(i) % shape.sources.size()]});
        if (one.empty())
            continue;
        load.push_back(one[0]);
        sent.push_back(shape.load == PeerLoad::Bodies ? 1000 : 0);
        pending.push_back(shape.load == PeerLoad::UnreadAnswers ? Repeated(requests.get, 2000)
                          : shape.load == PeerLoad::KeptAlive   ? requests.get
                                                                : requests.bodyHead + requests.body.substr(0, 1000));
        const long opened = since();
        char byte;
        while (recv(one[0], &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 1 && since() - opened < 1000) {
            SendPending(load, pending);
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (shape.load == PeerLoad::Bodies) {
            char answer[64];
            recv(one[0], answer, sizeof(answer), MSG_DONTWAIT);  // its "100 Continue"
        }
    }
    outcome.connected = static_cast<int>(load.size());
    ThirdMachine third(peer, port, requests.third, requests.thirdSource);
    std::atomic<bool> besideDone{!meanwhile};
    std::thread beside;
    if (meanwhile)
        beside = std::thread([&meanwhile, &besideDone] {
            meanwhile();
            besideDone = true;
        });
    bool answered = false;
    bool besideSeen = !meanwhile;
    for (;;) {
        if (!answered && third.Done()) {
            answered = true;
            outcome.heldWhenAnswered = PeerMachine::StillOpen(load);
        }
        if (!besideSeen && besideDone) {
            besideSeen = true;
            outcome.heldAfterMeanwhile = PeerMachine::StillOpen(load);
        }
        if (answered && besideSeen &&
            (shape.load != PeerLoad::UnreadAnswers || PeerMachine::StillOpen(load) == 0 || third.Since() >= kMinuteMs))
            break;
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (beside.joinable())
        beside.join();
    outcome.third = third.Answer();
    outcome.answeredAfterMs = third.AnsweredAfter();
    outcome.openAtEnd = PeerMachine::StillOpen(load);
    outcome.endedAfterMs = third.Since();
    PeerMachine::CloseAll(load);
    return outcome;
}

}  // namespace testutil
