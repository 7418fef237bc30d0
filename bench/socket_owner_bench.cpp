// Cost of finding the owner of a loopback caller's socket: what the local servers do once
// for each connection they accept (CSocketOwner::OfPeer: the look-up, then the state of
// their own end) and for each request (CSocketOwner::IsOpen: whether the caller reset the
// connection), and the look-up alone (CSocketOwner::Find) through sock_diag (what they use)
// and through the /proc/net scan (the fall-back), one reading of /proc/net for every
// accepted connection at once (what the fall-back does), with a number of other open loopback
// connections beside it (argument 2, default 200), averaged over a number of look-ups
// (argument 1, default 20000). Also the user-name look-up that a caller named in
// "localUsers" costs in addition (getpwuid_r). Prints microseconds of wall time per look-up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/core/CSocketOwner.h"

namespace {

int ConnectTo(const sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

template <typename Step>
double MicrosecondsPer(int count, Step step)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!step())
            return -1;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv)
{
    const int lookups = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int others = argc > 2 ? std::atoi(argv[2]) : 200;
    if (lookups <= 0 || others < 0)
        return 2;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, others + 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::vector<int> open;
    for (int i = 0; i <= others; ++i) {
        const int client = ConnectTo(address);
        const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 || server < 0)
            return 1;
        open.push_back(client);
        open.push_back(server);
    }
    // The connection looked up: the last one made.
    sockaddr_in caller{};
    length = sizeof(caller);
    if (getsockname(open[open.size() - 2], reinterpret_cast<sockaddr*>(&caller), &length) != 0)
        return 1;
    char callerText[INET_ADDRSTRLEN];
    char serverText[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &caller.sin_addr, callerText, sizeof(callerText));
    inet_ntop(AF_INET, &address.sin_addr, serverText, sizeof(serverText));
    const int callerPort = ntohs(caller.sin_port);
    const int serverPort = ntohs(address.sin_port);
    auto find = [&](CSocketOwner::Table table) {
        return MicrosecondsPer(lookups, [&]() {
            uid_t owner = 1;
            return CSocketOwner::Find(callerText, callerPort, serverText, serverPort, owner, table) &&
                   owner == geteuid();
        });
    };
    const int accepted = open.back();
    const double perConnection = MicrosecondsPer(lookups, [&]() {
        uid_t owner = 1;
        return CSocketOwner::OfPeer(accepted, owner) && owner == geteuid();
    });
    const double perRequest = MicrosecondsPer(lookups, [&]() { return CSocketOwner::IsOpen(accepted); });
    const double sockDiag = find(CSocketOwner::Table::SockDiag);
    const double procNet = find(CSocketOwner::Table::ProcNet);
    std::vector<int> servers;
    for (size_t i = 1; i < open.size(); i += 2)
        servers.push_back(open[i]);
    const int readings = std::max(1, lookups / 100);
    const double oneReading = MicrosecondsPer(readings, [&]() {
        const std::vector<long long> owners = CSocketOwner::OfPeersByProcNet(servers);
        return std::all_of(owners.begin(), owners.end(),
                           [](long long owner) { return owner == static_cast<long long>(geteuid()); });
    });
    std::vector<char> buffer(16384);
    const double userName = MicrosecondsPer(lookups, [&]() {
        passwd entry;
        passwd* found = nullptr;
        return getpwuid_r(65534, &entry, buffer.data(), buffer.size(), &found) == 0;
    });
    if (sockDiag < 0 || procNet < 0 || perConnection < 0 || perRequest < 0 || oneReading < 0)
        return 1;
    std::printf("look-ups %d  other loopback connections %d\n", lookups, others);
    std::printf("per accepted connection (owner, then own end open): %.1f us  per request (own end open): %.2f us\n",
                perConnection, perRequest);
    std::printf("owner of a caller's socket: sock_diag %.1f us/look-up  /proc/net scan %.1f us/look-up\n", sockDiag,
                procNet);
    std::printf("one /proc/net reading for all %zu accepted connections: %.1f us (%.1f us per connection)\n",
                servers.size(), oneReading, oneReading / static_cast<double>(servers.size()));
    std::printf("user name of a uid (a caller of \"localUsers\"): %.1f us/look-up\n", userName);
    for (int fd : open)
        close(fd);
    close(listener);
    return 0;
}
