#include "tests/support/PeerMachine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"  // ShellQuote

namespace testutil {

PeerMachine::PeerMachine(const NetNamespace& host, const std::vector<std::string>& extraAddresses)
{
    static int counter = 0;
    const std::string a = "cvta" + std::to_string(getpid() % 10000) + std::to_string(++counter % 10);
    const std::string b = "cvtb" + a.substr(4);
    m_ns.reset(new NetNamespace());
    std::string setup = "ip link add " + a + " netns " + host.Name() + " type veth peer name " + b + " netns " +
                        m_ns->Name() + " 2>/dev/null && ip -n " + host.Name() + " addr add " + kHostAddress +
                        "/24 dev " + a + " && ip -n " + host.Name() + " link set " + a + " up && ip -n " +
                        m_ns->Name() + " addr add " + kPeerAddress + "/24 dev " + b;
    for (const std::string& address : extraAddresses)
        setup += " && ip -n " + m_ns->Name() + " addr add " + address + "/24 dev " + b;
    setup += " && ip -n " + m_ns->Name() + " link set " + b + " up";
    m_ok = Shell(setup) == 0;
    m_hostNamespace = host.Name();
    m_hostInterface = a;
}

bool PeerMachine::ShapeToPeer(const std::string& qdisc) const
{
    return Shell("ip netns exec " + m_hostNamespace + " tc qdisc replace dev " + m_hostInterface + " root " + qdisc) ==
           0;
}

PeerMachine::~PeerMachine() = default;

std::string PeerMachine::Curl(const std::string& url, const std::string& action) const
{
    return ShellOutput(m_ns->ExecPrefix() + "curl -sS -i -k --max-time 20 --form-string _action=" + action + " " +
                       testutil::ShellQuote(url) + " 2>&1");
}

void PeerMachine::Run(const std::function<void()>& fn) const
{
    // The thread ends after fn: it joins the peer's namespace alone, and several may run at
    // once.
    std::thread thread([this, &fn]() {
        if (setns(m_ns->Fd(), CLONE_NEWNET) != 0)
            throw std::runtime_error("setns into the peer's namespace failed");
        fn();
    });
    thread.join();
}

HttpAnswer PeerMachine::Exchange(int port, const std::string& request, int timeoutMs,
                                 const std::string& sourceAddress) const
{
    HttpAnswer answer;
    Run([&]() { answer = HttpExchange(kHostAddress, port, request, timeoutMs, sourceAddress); });
    return answer;
}

std::vector<int> PeerMachine::Connect(int port, int count, const std::vector<std::string>& sources) const
{
    std::vector<int> connections;
    Run([&]() {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, kHostAddress, &target.sin_addr);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            bool ok = true;
            if (!sources.empty()) {
                sockaddr_in source{};
                source.sin_family = AF_INET;
                inet_pton(AF_INET, sources[static_cast<size_t>(i) % sources.size()].c_str(), &source.sin_addr);
                ok = bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
            }
            if (ok && connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
                connections.push_back(fd);
            else
                close(fd);
        }
    });
    return connections;
}

int PeerMachine::StillOpen(const std::vector<int>& connections)
{
    int open = 0;
    for (int fd : connections) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 0) {
            ++open;
            continue;
        }
        char byte;
        if (!(p.revents & (POLLRDHUP | POLLHUP | POLLERR)) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
            ++open;  // an answer waits, the connection lives
    }
    return open;
}

void PeerMachine::SendOnEach(const std::vector<int>& connections, const std::string& text)
{
    for (int fd : connections)
        send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void PeerMachine::CloseAll(std::vector<int>& connections)
{
    for (int fd : connections)
        close(fd);
    connections.clear();
}

}  // namespace testutil
