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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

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

// The two ends of a connection as one text (family, caller's address and port, server's
// address and port): what the rows of the socket tables are matched on.
std::string KeyOf(const SocketEnd& caller, const SocketEnd& server)
{
    const size_t length = caller.family == AF_INET ? 4 : 16;
    std::string key(1, caller.family == AF_INET ? '4' : '6');
    for (const SocketEnd* end : {&caller, &server}) {
        key.append(reinterpret_cast<const char*>(end->address), length);
        key.push_back(static_cast<char>(end->port >> 8));
        key.push_back(static_cast<char>(end->port & 0xff));
    }
    return key;
}

// What one reading found of a connection: the sockets on its ends that can be its peer
// (IsPeerEnd), and the owner of the last.
struct Found {
    int ends = 0;
    uid_t owner = 0;
};
using Wanted = std::map<std::string, Found>;

// Hex digits from text up to a non-hex character: the value, and text moved past them.
bool ParseHex(const char*& text, unsigned& value)
{
    const char* start = text;
    value = 0;
    for (;; ++text) {
        const char c = *text;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            break;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return text != start;
}

// One address:port column of a row (length bytes of address): into end, text moved past it.
bool ParseColumn(const char*& text, size_t length, bool six, SocketEnd& end)
{
    while (*text == ' ')
        ++text;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || static_cast<size_t>(colon - text) != length * 2)
        return false;
    char address[33];
    std::memcpy(address, text, length * 2);
    address[length * 2] = '\0';
    text = colon + 1;
    unsigned port = 0;
    if (!ParseHex(text, port) || !ParseProcAddress(address, end.address, length))
        return false;
    end.port = port;
    end.family = AF_INET;
    if (six) {
        in6_addr in6;
        std::memcpy(&in6, end.address, 16);
        SetAddress6(in6, end);
    }
    return true;
}

// Counts in wanted the rows of one socket table file whose two ends are a wanted
// connection's (its caller's end the row's own); only rows whose far port is one of ports
// are looked at closely. False when the file cannot be read.
bool ReadTable(const char* path, bool six, const std::vector<unsigned>& ports, Wanted& wanted)
{
    FILE* table = std::fopen(path, "re");
    if (table == nullptr)
        return false;
    std::vector<char> buffer(1 << 16);
    setvbuf(table, buffer.data(), _IOFBF, buffer.size());
    const size_t length = six ? 16 : 4;
    char line[512];
    // The first line names the columns.
    bool header = true;
    while (std::fgets(line, sizeof(line), table) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        const char* text = std::strchr(line, ':');
        SocketEnd caller;
        SocketEnd server;
        if (text == nullptr)
            continue;
        ++text;
        // The far port first: most rows (listeners, other servers' connections) end here.
        const char* far = std::strchr(text + 1, ' ');
        const char* farColon = far ? std::strchr(far + 1, ':') : nullptr;
        unsigned farPort = 0;
        const char* portText = farColon ? farColon + 1 : nullptr;
        if (portText == nullptr || !ParseHex(portText, farPort) ||
            std::find(ports.begin(), ports.end(), farPort) == ports.end())
            continue;
        if (!ParseColumn(text, length, six, caller) || !ParseColumn(text, length, six, server) ||
            caller.family != server.family)
            continue;
        const auto it = wanted.find(KeyOf(caller, server));
        unsigned state = 0;
        unsigned uid = 0;
        unsigned long inode = 0;
        if (it == wanted.end() || std::sscanf(text, " %x %*s %*s %*s %u %*d %lu", &state, &uid, &inode) != 3 ||
            !IsPeerEnd(state, inode))
            continue;
        ++it->second.ends;
        it->second.owner = static_cast<uid_t>(uid);
    }
    std::fclose(table);
    return true;
}

// One reading of /proc/net/tcp and tcp6 for the wanted connections (an IPv6 socket of
// either end shows IPv4 addresses mapped in tcp6). False when neither could be read.
bool ReadTables(Wanted& wanted)
{
    std::vector<unsigned> ports;
    bool four = false;
    for (const auto& entry : wanted) {
        const std::string& key = entry.first;
        const unsigned port =
            static_cast<unsigned char>(key[key.size() - 2]) << 8 | static_cast<unsigned char>(key[key.size() - 1]);
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
        four = four || key[0] == '4';
    }
    if (wanted.empty())
        return true;
    const bool read4 = four && ReadTable("/proc/net/tcp", false, ports, wanted);
    // tcp6 only for what tcp did not hold (a connection's socket is in one table).
    bool six = !read4;
    for (const auto& entry : wanted)
        six = six || entry.first[0] == '6' || entry.second.ends == 0;
    return (six && ReadTable("/proc/net/tcp6", true, ports, wanted)) || read4;
}

Answer ReadProcNet(const SocketEnd& caller, const SocketEnd& server, uid_t& owner)
{
    Wanted wanted;
    Found& found = wanted[KeyOf(caller, server)];
    if (!ReadTables(wanted))
        return Answer::Unknown;
    if (found.ends != 1)
        return Answer::NotHeld;
    owner = found.owner;
    return Answer::Owned;
}

// The sock_diag look-up of caller -> server.
Answer AskKernel(const SocketEnd& caller, const SocketEnd& server, uid_t& owner)
{
    Answer answer = AskSockDiag(caller, server, owner);
    // The server's end is open: when sock_diag finds that one, the caller's is gone.
    if (answer == Answer::Missing) {
        uid_t serverOwner = 0;
        const Answer own = AskSockDiag(server, caller, serverOwner);
        answer = own == Answer::Owned || own == Answer::NotHeld ? Answer::NotHeld : Answer::Unknown;
    }
    return answer;
}

bool FindOwner(const SocketEnd& caller, const SocketEnd& server, uid_t& owner, CSocketOwner::Table table)
{
    if (caller.family != server.family)
        return false;
    Answer answer = Answer::Unknown;
    if (table != CSocketOwner::Table::ProcNet)
        answer = AskKernel(caller, server, owner);
    if (answer == Answer::Unknown && table != CSocketOwner::Table::SockDiag)
        answer = ReadProcNet(caller, server, owner);
    return answer == Answer::Owned;
}

// The far end (caller) and the own end (server) of an accepted socket.
bool EndsOf(int socket, SocketEnd& caller, SocketEnd& server)
{
    sockaddr_storage far{};
    sockaddr_storage own{};
    socklen_t farLength = sizeof(far);
    socklen_t ownLength = sizeof(own);
    return getpeername(socket, reinterpret_cast<sockaddr*>(&far), &farLength) == 0 &&
           getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 && EndOf(far, caller) &&
           EndOf(own, server) && caller.family == server.family;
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
    SocketEnd caller;
    SocketEnd server;
    uid_t found = 0;
    // Asked after the look-up: an end that stayed open all along means that the socket
    // found was the caller's.
    if (!EndsOf(socket, caller, server) || !FindOwner(caller, server, found, Table::Any) || !IsOpen(socket))
        return false;
    owner = found;
    return true;
}

CSocketOwner::Lookup CSocketOwner::OfPeerBySockDiag(int socket, uid_t& owner)
{
    SocketEnd caller;
    SocketEnd server;
    uid_t found = 0;
    if (!EndsOf(socket, caller, server))
        return Lookup::NotOwned;
    const Answer answer = AskKernel(caller, server, found);
    if (answer == Answer::Unknown)
        return Lookup::Unknown;
    if (answer != Answer::Owned || !IsOpen(socket))
        return Lookup::NotOwned;
    owner = found;
    return Lookup::Owned;
}

std::vector<long long> CSocketOwner::OfPeersByProcNet(const std::vector<int>& sockets)
{
    std::vector<long long> owners(sockets.size(), -1);
    std::vector<std::string> keys(sockets.size());
    Wanted wanted;
    for (size_t i = 0; i < sockets.size(); ++i) {
        SocketEnd caller;
        SocketEnd server;
        if (EndsOf(sockets[i], caller, server)) {
            keys[i] = KeyOf(caller, server);
            wanted[keys[i]];
        }
    }
    if (wanted.empty() || !ReadTables(wanted))
        return owners;
    for (size_t i = 0; i < sockets.size(); ++i) {
        if (keys[i].empty())
            continue;
        const Found& found = wanted[keys[i]];
        // Asked after the reading, as OfPeer does.
        if (found.ends == 1 && IsOpen(sockets[i]))
            owners[i] = static_cast<long long>(found.owner);
    }
    return owners;
}

bool CSocketOwner::IsOpen(int socket)
{
    // The kernel reports a hang-up once the connection is closed both ways (a reset), and
    // an error after a reset; neither while it is established or half-closed by the peer.
    // Cheaper than reading its TCP state.
    pollfd state{socket, 0, 0};
    return socket >= 0 && poll(&state, 1, 0) >= 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}
