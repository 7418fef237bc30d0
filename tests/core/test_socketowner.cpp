// The owner of the caller's end of real loopback connections, through both socket tables
// (sock_diag and /proc/net): this process's own, another user's, and ends that no
// process holds any more.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/CSocketOwner.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/LoopbackSockets.h"

namespace {

using Table = CSocketOwner::Table;

const Table kTables[] = {Table::Any, Table::SockDiag, Table::ProcNet};

// Address and port of a socket's own end (local) or far end.
std::pair<std::string, int> End(int fd, bool local)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if ((local ? getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)
               : getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)) != 0)
        return {"", 0};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
        return {text, ntohs(in.sin_port)};
    }
    const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
    return {text, ntohs(in6.sin6_port)};
}

// A listener on the loopback address of a family, as the local servers listen.
class Listener {
public:
    // receiveBuffer: the accepted connections' receive buffer (0: the system's).
    explicit Listener(int family, int receiveBuffer = 0) : m_family(family)
    {
        m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && receiveBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            sockaddr_in& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(in);
        } else {
            sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof(in6);
        }
        m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 8) == 0 &&
               getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &m_length) == 0;
    }
    ~Listener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_ok; }
    int Port() const { return ntohs(reinterpret_cast<const sockaddr_in&>(m_address).sin_port); }
    // A client socket connected to it (by the calling process).
    int Connect() const
    {
        const int fd = socket(m_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&m_address), m_length) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // The next connection, waited for up to a minute; -1 when none came.
    int Accept() const
    {
        pollfd ready{m_fd, POLLIN, 0};
        return poll(&ready, 1, 60000) == 1 ? accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

private:
    int m_family;
    int m_fd = -1;
    bool m_ok = false;
    sockaddr_storage m_address{};
    socklen_t m_length = sizeof(sockaddr_storage);
};

// The owner of the caller's end of the connection that the server's socket accepted.
bool OwnerOf(int server, Table table, uid_t& owner)
{
    const auto caller = End(server, false);
    const auto own = End(server, true);
    return CSocketOwner::Find(caller.first, caller.second, own.first, own.second, owner, table);
}

TEST(SocketOwner, FindsTheUserOfTheCallersEnd)
{
    for (int family : {AF_INET, AF_INET6}) {
        Listener listener(family);
        if (!listener.Ok()) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;  // no IPv6 loopback here
        }
        const int client = listener.Connect();
        const int server = listener.Accept();
        ASSERT_GE(server, 0);
        for (Table table : kTables) {
            uid_t owner = 12345;
            EXPECT_TRUE(OwnerOf(server, table, owner)) << family << " " << static_cast<int>(table);
            EXPECT_EQ(owner, geteuid());
            // No socket goes to another port.
            const auto caller = End(server, false);
            const auto own = End(server, true);
            EXPECT_FALSE(CSocketOwner::Find(caller.first, caller.second, own.first, own.second + 1, owner, table));
        }
        close(client);
        close(server);
    }

    // Another user's process: its uid, not the caller's.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.Ok());
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(done[1]);
        char byte = 0;
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        const int fd = listener.Connect();
        // Held until the parent has looked.
        if (fd < 0 || read(done[0], &byte, 1) < 0)
            _exit(2);
        _exit(0);
    }
    close(done[0]);
    const int server = listener.Accept();
    ASSERT_GE(server, 0);
    for (Table table : kTables) {
        uid_t owner = 0;
        EXPECT_TRUE(OwnerOf(server, table, owner)) << static_cast<int>(table);
        EXPECT_EQ(owner, 65534u) << static_cast<int>(table);
    }
    close(done[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    close(server);
}

// One reading of /proc/net answers many accepted connections at once, each with its own
// caller's owner: this process's (IPv4 and IPv6), another user's, and none for an end
// that was closed.
TEST(SocketOwner, OneReadingOfTheTablesAnswersManyConnections)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    Listener listener(AF_INET);
    Listener listener6(AF_INET6);
    ASSERT_TRUE(listener.Ok());
    std::vector<int> clients;
    std::vector<int> servers;
    std::vector<long long> expected;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(listener.Connect());
        servers.push_back(listener.Accept());
        expected.push_back(geteuid());
    }
    clients.push_back(testutil::ConnectAsUser(65534, listener.Port()));
    servers.push_back(listener.Accept());
    expected.push_back(65534);
    if (listener6.Ok()) {
        clients.push_back(listener6.Connect());
        servers.push_back(listener6.Accept());
        expected.push_back(geteuid());
    }
    const int closed = listener.Connect();
    servers.push_back(listener.Accept());
    expected.push_back(-1);
    close(closed);
    char byte;
    EXPECT_EQ(read(servers.back(), &byte, 1), 0);
    for (int fd : servers)
        ASSERT_GE(fd, 0);
    EXPECT_EQ(CSocketOwner::OfPeersByProcNet(servers), expected);
    for (int fd : clients)
        close(fd);
    for (int fd : servers)
        close(fd);
}

// An end that its process closed has no owner the kernel can tell (it would read as root).
TEST(SocketOwner, AClosedEndHasNoOwner)
{
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.Ok());
    const int client = listener.Connect();
    const int server = listener.Accept();
    ASSERT_GE(server, 0);
    close(client);
    char byte;
    // The server has seen the end of the stream: the closed end is past ESTABLISHED.
    EXPECT_EQ(read(server, &byte, 1), 0);
    for (Table table : kTables) {
        uid_t owner = 0;
        EXPECT_FALSE(OwnerOf(server, table, owner)) << static_cast<int>(table);
    }
    close(server);
    uid_t owner = 0;
    EXPECT_FALSE(CSocketOwner::Find("not an address", 1, "127.0.0.1", 2, owner));
    EXPECT_FALSE(CSocketOwner::Find("127.0.0.1", 0, "127.0.0.1", 2, owner));
    EXPECT_FALSE(CSocketOwner::Find("127.0.0.1", 1, "::1", 2, owner));
}

// The owner of an accepted connection counts only while the server's end stayed open: once
// its caller reset it, another socket may hold the same addresses and ports, and does here.
TEST(SocketOwner, AResetConnectionHasNoOwnerWhoeverTakesItsPort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.Ok());
    const int probe = listener.Connect();
    const int port = End(probe, false).second;
    close(probe);
    close(listener.Accept());

    const int foreign = testutil::ConnectAsUser(65534, port);
    ASSERT_GE(foreign, 0);
    const int server = listener.Accept();
    ASSERT_GE(server, 0);
    uid_t owner = 0;
    EXPECT_TRUE(CSocketOwner::OfPeer(server, owner));
    EXPECT_EQ(owner, 65534u);
    EXPECT_TRUE(CSocketOwner::IsOpen(server));
    // Half-closed by the caller: still its connection.
    ASSERT_EQ(shutdown(foreign, SHUT_WR), 0);
    char byte;
    EXPECT_EQ(read(server, &byte, 1), 0);
    EXPECT_TRUE(CSocketOwner::IsOpen(server));

    const auto caller = End(server, false);
    const auto mine = End(server, true);
    testutil::CloseWithReset(foreign);
    const int own = testutil::ConnectFromPort(port, caller.second);
    ASSERT_GE(own, 0);
    // The look-up by addresses and ports finds the new socket; the reset end tells.
    EXPECT_TRUE(CSocketOwner::Find(caller.first, caller.second, mine.first, mine.second, owner));
    EXPECT_EQ(owner, geteuid());
    EXPECT_FALSE(CSocketOwner::IsOpen(server));
    EXPECT_FALSE(CSocketOwner::OfPeer(server, owner));
    close(server);
    close(own);
    EXPECT_FALSE(CSocketOwner::IsOpen(-1));
}

// The TCP state of a socket of this process (tcp_states.h), -1 when it cannot be read.
int StateOf(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof(info);
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

// A connection whose caller's socket is gone without a reset, while the server's end stays
// established, and a socket of another user that is still connecting on the same addresses
// and ports: the kernel's state of a connecting socket passed off as a connection's caller.
// The connecting socket is no connection's peer, whatever its owner: no owner is found.
TEST(SocketOwner, ASocketStillConnectingOnTheAddressesAndPortsIsNoPeer)
{
    if (!testutil::NamespacesAvailable())
        GTEST_SKIP() << "needs root and ip(8) for namespaces";
    testutil::NetNamespace ns;
    ns.Enter();
    // Out-of-window answers once a minute at most, so the established end's challenge to
    // the connecting socket's SYN is not sent, and that socket stays connecting.
    std::ofstream("/proc/sys/net/ipv4/tcp_invalid_ratelimit") << "60000\n";
    {
        Listener listener(AF_INET, 4096);
        ASSERT_TRUE(listener.Ok());
        // uid 65534 connects and fills the server's window (nobody accepts the connection
        // yet); with a user time-out of 20 ms its kernel then drops its socket silently
        // on the zero-window probe: no reset reaches the server's end.
        const int gone = testutil::ConnectAsUser(65534, listener.Port());
        ASSERT_GE(gone, 0);
        const int port = testutil::LocalPort(gone);
        const unsigned userTimeout = 20;
        ASSERT_EQ(setsockopt(gone, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout)), 0);
        fcntl(gone, F_SETFL, fcntl(gone, F_GETFL) | O_NONBLOCK);
        const std::vector<char> padding(65536, 'p');
        while (send(gone, padding.data(), padding.size(), MSG_NOSIGNAL) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        pollfd dropped{gone, 0, 0};
        ASSERT_EQ(poll(&dropped, 1, 60000), 1);
        int error = 0;
        socklen_t length = sizeof(error);
        getsockopt(gone, SOL_SOCKET, SO_ERROR, &error, &length);
        ASSERT_EQ(error, ETIMEDOUT);
        close(gone);

        // Another socket (of root here) connects from the freed port: its SYN meets the
        // server's established end and it stays in SYN_SENT.
        const int connecting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_port = htons(static_cast<uint16_t>(port));
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in server = source;
        server.sin_port = htons(static_cast<uint16_t>(listener.Port()));
        ASSERT_EQ(bind(connecting, reinterpret_cast<sockaddr*>(&source), sizeof(source)), 0);
        ASSERT_EQ(connect(connecting, reinterpret_cast<sockaddr*>(&server), sizeof(server)), -1);
        ASSERT_EQ(errno, EINPROGRESS);
        ASSERT_EQ(StateOf(connecting), TCP_SYN_SENT);

        const int accepted = listener.Accept();
        ASSERT_GE(accepted, 0);
        ASSERT_EQ(StateOf(connecting), TCP_SYN_SENT);
        EXPECT_TRUE(CSocketOwner::IsOpen(accepted));
        uid_t owner = 12345;
        for (Table table : kTables)
            EXPECT_FALSE(OwnerOf(accepted, table, owner)) << static_cast<int>(table) << ": owner " << owner;
        EXPECT_FALSE(CSocketOwner::OfPeer(accepted, owner)) << "owner " << owner;
        close(connecting);
        close(accepted);
    }
    ns.Leave();
}

}  // namespace
