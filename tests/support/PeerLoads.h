// Loads that other machines put on a server's workers while keeping every rule (answers
// never read, kept-alive requests, bodies at twice the minimum rate), and a third machine
// that asks the server from the start of a load until it is answered.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HttpRaw.h"

namespace testutil {

class PeerMachine;

// Asks one request from sourceAddress from the start until it is answered, for a minute
// at most: while the workers' queue is full the server closes a new connection of another
// machine at once, and the third machine then asks again, as a client would.
class ThirdMachine {
public:
    ThirdMachine(const PeerMachine& peer, int port, const std::string& request, const std::string& sourceAddress);
    ~ThirdMachine();
    ThirdMachine(const ThirdMachine&) = delete;
    ThirdMachine& operator=(const ThirdMachine&) = delete;
    // Milliseconds since the start.
    long Since() const;
    bool Done() const { return m_done; }
    // Waits for its answer (or its last attempt): the answer, and when it came.
    const HttpAnswer& Answer();
    long AnsweredAfter() const { return m_answeredAfter; }

private:
    const std::chrono::steady_clock::time_point m_start;
    HttpAnswer m_answer;
    long m_answeredAfter = -1;
    std::atomic<bool> m_done{false};
    std::thread m_asking;
};

enum class PeerLoad {
    UnreadAnswers,  // pipelined requests (2000 at first, then as many as are taken), nothing read
    KeptAlive,      // one request every 0.4 s on each kept-alive connection, answers read
    Bodies,         // a body on each connection at 1000 bytes/s
};

struct PeerShape {
    const char* label;
    PeerLoad load;
    int connections;
    std::vector<std::string> sources;  // taken in turn
};

struct PeerShapeRequests {
    std::string get;       // a request that keeps its connection alive
    std::string bodyHead;  // the head of a request whose body lasts longer than a minute
    std::string body;
    std::string third;  // the third machine's request
    std::string thirdSource;
};

struct PeerShapeOutcome {
    int connected = 0;
    HttpAnswer third;
    long answeredAfterMs = -1;
    int heldWhenAnswered = 0;    // of the load's connections
    int heldAfterMeanwhile = 0;  // of the load's connections, when meanwhile had returned
    int openAtEnd = 0;           // UnreadAnswers: when all closed or a minute passed
    long endedAfterMs = -1;
};

// Puts the load on port from the peer's addresses and starts the third machine (and
// meanwhile, when given, on a thread of its own); waits for its answer (for unread answers
// also until the server closed every connection of the load, a minute at most) and for
// meanwhile to return, then closes the load's connections.
PeerShapeOutcome RunPeerShape(const PeerMachine& peer, int port, const PeerShape& shape,
                              const PeerShapeRequests& requests, const std::function<void()>& meanwhile = {});

}  // namespace testutil
