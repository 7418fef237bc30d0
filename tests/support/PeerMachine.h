// Another machine for tests of the programs' servers: a second network namespace joined
// to the program's namespace by a veth pair. The program's side has kHostAddress, the
// peer kPeerAddress (and the extra addresses it is given), so the programs see requests
// from a peer that is not the loopback, as they would from the network. Deleting the
// peer's namespace removes the pair with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testutil {

class NetNamespace;
struct HttpAnswer;

class PeerMachine {
public:
    static constexpr const char* kHostAddress = "10.78.0.1";
    static constexpr const char* kPeerAddress = "10.78.0.2";

    // extraAddresses: more IPv4 addresses of the peer (in 10.78.0.0/24).
    explicit PeerMachine(const NetNamespace& host, const std::vector<std::string>& extraAddresses = {});
    ~PeerMachine();
    PeerMachine(const PeerMachine&) = delete;
    PeerMachine& operator=(const PeerMachine&) = delete;

    // False when the pair could not be made (the test should skip).
    bool Ready() const { return m_ok; }
    // curl run on the peer with one form field _action, with its output and headers.
    std::string Curl(const std::string& url, const std::string& action) const;
    // Runs fn on a thread inside the peer's namespace and waits for it.
    void Run(const std::function<void()>& fn) const;
    // A raw HTTP exchange from the peer (see HttpExchange), from sourceAddress when given.
    HttpAnswer Exchange(int port, const std::string& request, int timeoutMs = 10000,
                        const std::string& sourceAddress = std::string()) const;
    // Shapes what the program's side sends to the peer with a tc qdisc (the text after
    // "root", e.g. "tbf rate 96kbit burst 1600 limit 200000"): a thin link; false when tc
    // failed.
    bool ShapeToPeer(const std::string& qdisc) const;
    // Opens TCP connections from the peer to kHostAddress:port, source addresses taken in
    // turn; descriptors of the connections that were made (the caller closes them).
    std::vector<int> Connect(int port, int count, const std::vector<std::string>& sources) const;

    // How many of the connections the server has not closed (nothing it sent is read).
    static int StillOpen(const std::vector<int>& connections);
    // Sends text on every connection that is still open (a trickling client).
    static void SendOnEach(const std::vector<int>& connections, const std::string& text);
    static void CloseAll(std::vector<int>& connections);

private:
    std::unique_ptr<NetNamespace> m_ns;
    std::string m_hostNamespace;  // the program's namespace
    std::string m_hostInterface;  // the pair's end there
    bool m_ok = false;
};

}  // namespace testutil
