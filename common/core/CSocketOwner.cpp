#include "common/core/CSocketOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// TCP states (the kernel's tcp_states.h) that the far end of a connection the program
// accepted can be in before the program has sent anything: established, or closing after
// its own FIN. A socket that is still connecting (SYN_SENT) can sit on the same addresses
// and ports while the program's end stays established, so it is never the peer.
constexpr unsigned kStateEstablished = 1;
constexpr unsigned kStateFinWait1 = 4;
constexpr unsigned kStateFinWait2 = 5;

// One end of a connection: an IPv4 address (an IPv4-mapped one taken as IPv4) in the first
// 4 bytes, or an IPv6 address; network byte order.
struct SocketEnd {
    int family = 0;
    unsigned char address[16] = {};
    unsigned port = 0;
};

// An IPv6 address into end (an IPv4-mapped one as IPv4).
void SetAddress6(const in6_addr& address, SocketEnd& end)
{
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        end.family = AF_INET;
        std::memcpy(end.address, &address.s6_addr[12], 4);
    } else {
        end.family = AF_INET6;
        std::memcpy(end.address, &address, 16);
    }
}

bool ParseSocketEnd(const std::string& text, int port, SocketEnd& end)
{
    if (port <= 0 || port > 65535)
        return false;
    end.port = static_cast<unsigned>(port);
    if (inet_pton(AF_INET, text.c_str(), end.address) == 1) {
        end.family = AF_INET;
        return true;
    }
    in6_addr address;
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return false;
    SetAddress6(address, end);
    return true;
}

// Whether a socket in that state, with that inode, is a process's end of an accepted
// connection (one that no file refers to any more has no owner the kernel can tell).
bool IsPeerEnd(unsigned state, unsigned long inode)
{
    return inode != 0 && (state == kStateEstablished || state == kStateFinWait1 || state == kStateFinWait2);
}

// Missing: the kernel found no such socket (which it also says without TCP sock_diag);
// Unknown: no answer.
enum class Answer { Owned, NotHeld, Missing, Unknown };

// One exact look-up (no dump: a dump walks the whole table) of the socket caller -> server:
// the kernel answers one socket.
Answer AskSockDiag(const SocketEnd& caller, const SocketEnd& server, uid_t& owner)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return Answer::Unknown;
    const timeval wait = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof(message));
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2& request = message.request;
    request.sdiag_family = static_cast<uint8_t>(caller.family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    const size_t length = caller.family == AF_INET ? 4 : 16;
    request.id.idiag_sport = htons(static_cast<uint16_t>(caller.port));
    request.id.idiag_dport = htons(static_cast<uint16_t>(server.port));
    std::memcpy(request.id.idiag_src, caller.address, length);
    std::memcpy(request.id.idiag_dst, server.address, length);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    Answer answer = Answer::Unknown;
    if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) ==
        static_cast<ssize_t>(sizeof(message))) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
        const nlmsghdr* reply = reinterpret_cast<const nlmsghdr*>(buffer);
        const bool whole = received > 0 && NLMSG_OK(reply, static_cast<unsigned>(received)) && reply->nlmsg_seq == 1;
        if (whole && reply->nlmsg_type == NLMSG_ERROR && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
            static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error == -ENOENT) {
            answer = Answer::Missing;
        } else if (whole && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                   reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const inet_diag_msg* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            answer = Answer::NotHeld;
            if (found->id.idiag_sport == request.id.idiag_sport && found->id.idiag_dport == request.id.idiag_dport &&
                IsPeerEnd(found->idiag_state, found->idiag_inode)) {
                owner = found->idiag_uid;
                answer = Answer::Owned;
            }
        }
    }
    close(fd);
    return answer;
}

// An address as /proc/net/tcp and tcp6 print it: each 32-bit word of the network-order
// address as a host-order number in 8 hex digits.
bool ParseProcAddress(const char* text, unsigned char* address, size_t length)
{
    if (std::strlen(text) != length * 2)
        return false;
    for (size_t word = 0; word < length / 4; ++word) {
        uint32_t value = 0;
        for (size_t i = 0; i < 8; ++i) {
            const char c = text[word * 8 + i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        std::memcpy(address + word * 4, &value, 4);
    }
    return true;
}

// The socket caller -> server in one socket table file; addresses of length bytes. Owned
// only when exactly one such socket is a peer's end.
Answer ScanProcTable(const char* path, const unsigned char* caller, const unsigned char* server, size_t length,
                     unsigned callerPort, unsigned serverPort, uid_t& owner)
{
    FILE* table = std::fopen(path, "re");
    if (table == nullptr)
        return Answer::Unknown;
    Answer answer = Answer::NotHeld;
    char line[512];
    // The first line names the columns.
    bool header = true;
    while (std::fgets(line, sizeof(line), table) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        char local[33];
        char remote[33];
        unsigned localPort = 0;
        unsigned remotePort = 0;
        unsigned state = 0;
        unsigned uid = 0;
        unsigned long inode = 0;
        unsigned char localAddress[16];
        unsigned char remoteAddress[16];
        if (std::sscanf(line, " %*u: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %x %*s %*s %*s %u %*d %lu", local, &localPort,
                        remote, &remotePort, &state, &uid, &inode) != 7 ||
            localPort != callerPort || remotePort != serverPort || !ParseProcAddress(local, localAddress, length) ||
            !ParseProcAddress(remote, remoteAddress, length) || std::memcmp(localAddress, caller, length) != 0 ||
            std::memcmp(remoteAddress, server, length) != 0)
            continue;
        if (!IsPeerEnd(state, inode))
            continue;
        if (answer == Answer::Owned) {
            answer = Answer::NotHeld;
            break;
        }
        owner = static_cast<uid_t>(uid);
        answer = Answer::Owned;
    }
    std::fclose(table);
    return answer;
}

// The end of a socket address.
bool EndOf(const sockaddr_storage& address, SocketEnd& end)
{
    if (address.ss_family == AF_INET) {
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(address);
        end.family = AF_INET;
        std::memcpy(end.address, &in.sin_addr, 4);
        end.port = ntohs(in.sin_port);
        return true;
    }
    if (address.ss_family != AF_INET6)
        return false;
    const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    end.port = ntohs(in6.sin6_port);
    SetAddress6(in6.sin6_addr, end);
    return true;
}

Answer ReadProcNet(const SocketEnd& caller, const SocketEnd& server, uid_t& owner)
{
    if (caller.family == AF_INET6)
        return ScanProcTable("/proc/net/tcp6", caller.address, server.address, 16, caller.port, server.port, owner);
    Answer answer = ScanProcTable("/proc/net/tcp", caller.address, server.address, 4, caller.port, server.port, owner);
    if (answer == Answer::Owned)
        return answer;
    // An IPv6 socket of either end shows IPv4 addresses mapped.
    unsigned char mappedCaller[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    unsigned char mappedServer[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(mappedCaller + 12, caller.address, 4);
    std::memcpy(mappedServer + 12, server.address, 4);
    const Answer mapped =
        ScanProcTable("/proc/net/tcp6", mappedCaller, mappedServer, 16, caller.port, server.port, owner);
    return mapped == Answer::Unknown ? answer : mapped;
}

bool FindOwner(const SocketEnd& caller, const SocketEnd& server, uid_t& owner, CSocketOwner::Table table)
{
    if (caller.family != server.family)
        return false;
    Answer answer = Answer::Unknown;
    if (table != CSocketOwner::Table::ProcNet) {
        answer = AskSockDiag(caller, server, owner);
        // The server's end is open: when sock_diag finds that one, the caller's is gone.
        if (answer == Answer::Missing) {
            uid_t serverOwner = 0;
            const Answer own = AskSockDiag(server, caller, serverOwner);
            answer = own == Answer::Owned || own == Answer::NotHeld ? Answer::NotHeld : Answer::Unknown;
        }
    }
    if (answer == Answer::Unknown && table != CSocketOwner::Table::SockDiag)
        answer = ReadProcNet(caller, server, owner);
    return answer == Answer::Owned;
}

}  // namespace

bool CSocketOwner::Find(const std::string& callerAddress, int callerPort, const std::string& serverAddress,
                        int serverPort, uid_t& owner, Table table)
{
    SocketEnd caller;
    SocketEnd server;
    return ParseSocketEnd(callerAddress, callerPort, caller) && ParseSocketEnd(serverAddress, serverPort, server) &&
           FindOwner(caller, server, owner, table);
}

bool CSocketOwner::OfPeer(int socket, uid_t& owner)
{
    sockaddr_storage far{};
    sockaddr_storage own{};
    socklen_t farLength = sizeof(far);
    socklen_t ownLength = sizeof(own);
    SocketEnd caller;
    SocketEnd server;
    uid_t found = 0;
    // Asked after the look-up: an end that stayed open all along means that the socket
    // found was the caller's.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&far), &farLength) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 || !EndOf(far, caller) ||
        !EndOf(own, server) || !FindOwner(caller, server, found, Table::Any) || !IsOpen(socket))
        return false;
    owner = found;
    return true;
}

bool CSocketOwner::IsOpen(int socket)
{
    // The kernel reports a hang-up once the connection is closed both ways (a reset), and
    // an error after a reset; neither while it is established or half-closed by the peer.
    // Cheaper than reading its TCP state.
    pollfd state{socket, 0, 0};
    return socket >= 0 && poll(&state, 1, 0) >= 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}
