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
                              const PeerShapeRequests& requests)
{
    PeerShapeOutcome outcome;
    std::vector<int> load = peer.Connect(port, shape.connections, shape.sources);
    outcome.connected = static_cast<int>(load.size());
    size_t sent = 0;  // of each body
    switch (shape.load) {
    case PeerLoad::UnreadAnswers:
        PeerMachine::SendOnEach(load, Repeated(requests.get, 2000));
        break;
    case PeerLoad::KeptAlive:
        PeerMachine::SendOnEach(load, requests.get);
        break;
    case PeerLoad::Bodies:
        sent = 1000;
        PeerMachine::SendOnEach(load, requests.bodyHead + requests.body.substr(0, sent));
        break;
    }
    ThirdMachine third(peer, port, requests.third, requests.thirdSource);
    const std::string more = Repeated(requests.get, 100);
    long nextStep = 0;
    bool answered = false;
    for (;;) {
        const long now = third.Since();
        if (!answered && third.Done()) {
            answered = true;
            outcome.heldWhenAnswered = PeerMachine::StillOpen(load);
        }
        if (answered &&
            (shape.load != PeerLoad::UnreadAnswers || PeerMachine::StillOpen(load) == 0 || now >= kMinuteMs))
            break;
        if (now >= nextStep) {
            switch (shape.load) {
            case PeerLoad::UnreadAnswers:
                PeerMachine::SendOnEach(load, more);
                nextStep = now + 1000;
                break;
            case PeerLoad::KeptAlive:
                Drain(load);
                PeerMachine::SendOnEach(load, requests.get);
                nextStep = now + 400;
                break;
            case PeerLoad::Bodies:
                if (sent < requests.body.size()) {
                    PeerMachine::SendOnEach(load, requests.body.substr(sent, 1000));
                    sent += 1000;
                }
                nextStep = now + 1000;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.third = third.Answer();
    outcome.answeredAfterMs = third.AnsweredAfter();
    outcome.openAtEnd = PeerMachine::StillOpen(load);
    outcome.endedAfterMs = third.Since();
    PeerMachine::CloseAll(load);
    return outcome;
}

}  // namespace testutil
