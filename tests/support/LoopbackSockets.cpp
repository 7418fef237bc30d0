#include "tests/support/LoopbackSockets.h"

#include "tests/support/HttpRaw.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace testutil {

int ConnectAsUser(uid_t uid, int port, const std::string& source)
{
    // A socket belongs to the file-system user of the thread that makes it; the raw call
    // changes this thread's alone.
    const long before = syscall(SYS_setfsuid, uid);
    const int fd = ConnectTo("127.0.0.1", port, source);
    syscall(SYS_setfsuid, before);
    return fd;
}

int ConnectFromPort(int port, int sourcePort) { return ConnectTo("127.0.0.1", port, "127.0.0.1", sourcePort); }

int LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::string ReadAnswer(int fd, int timeoutMs)
{
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t head = answer.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t at = answer.find("Content-Length: ");
            if (at != std::string::npos && at < head &&
                answer.size() >= head + 4 + std::stoul(answer.substr(at + 16, answer.find("\r\n", at) - at - 16)))
                return answer;
        }
        const long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1)
            return answer;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return answer;
        answer.append(buffer, static_cast<size_t>(n));
    }
}

void CloseWithReset(int fd)
{
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(fd);
}

long UnreadBytes(int serverPort, int clientPort)
{
    FILE* table = std::fopen("/proc/net/tcp", "re");
    if (table == nullptr)
        return -1;
    long unread = -1;
    char line[512];
    while (std::fgets(line, sizeof(line), table) != nullptr) {
        unsigned local = 0;
        unsigned localPort = 0;
        unsigned remote = 0;
        unsigned remotePort = 0;
        unsigned state = 0;
        unsigned long sendQueue = 0;
        unsigned long receiveQueue = 0;
        if (std::sscanf(line, " %*u: %8X:%X %8X:%X %X %lX:%lX", &local, &localPort, &remote, &remotePort, &state,
                        &sendQueue, &receiveQueue) == 7 &&
            static_cast<int>(localPort) == serverPort && static_cast<int>(remotePort) == clientPort) {
            unread = static_cast<long>(receiveQueue);
            break;
        }
    }
    std::fclose(table);
    return unread;
}

}  // namespace testutil
