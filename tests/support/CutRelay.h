// A loopback TCP relay for tests: forwards every connection to a target port on
// 127.0.0.1 and, once, cuts the connection whose client bytes carry a "_file" form part
// after a given number of bytes following that part's name (both sides closed). Runs in
// the network namespace of the thread that builds it; the destructor stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testutil {

class CutRelay {
public:
    // cutAfter: bytes after `name="_file"` that pass before the cut.
    CutRelay(int targetPort, uint64_t cutAfter);
    ~CutRelay();
    CutRelay(const CutRelay&) = delete;
    CutRelay& operator=(const CutRelay&) = delete;

    int Port() const { return m_port; }
    bool HasCut() const { return m_cut.load(); }
    int Connections() const { return m_connections.load(); }

private:
    void Accept();
    void Pump(int client);

    int m_targetPort;
    uint64_t m_cutAfter;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_cutTaken{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_pumps;
};

}  // namespace testutil
