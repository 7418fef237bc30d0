#include "tests/support/LoopbackSockets.h"

#include "tests/support/HttpRaw.h"

#include <dirent.h>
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

namespace {

// The row of a TCP table (/proc/net/tcp) whose local and remote ports are these (a local
// port of 0: any): its receive queue and inode; false when there is none.
bool FindRow(const std::string& path, int localPort, int remotePort, unsigned long& receiveQueue, unsigned long& inode)
{
    FILE* table = std::fopen(path.c_str(), "re");
    if (table == nullptr)
        return false;
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof(line), table) != nullptr) {
        unsigned rowLocalPort = 0;
        unsigned rowRemotePort = 0;
        found = std::sscanf(line, " %*u: %*8X:%X %*8X:%X %*X %*X:%lX %*X:%*X %*X %*u %*d %lu", &rowLocalPort,
                            &rowRemotePort, &receiveQueue, &inode) == 4 &&
                (localPort == 0 || static_cast<int>(rowLocalPort) == localPort) &&
                static_cast<int>(rowRemotePort) == remotePort;
    }
    std::fclose(table);
    return found;
}

}  // namespace

long UnreadBytes(int serverPort, int clientPort)
{
    unsigned long receiveQueue = 0;
    unsigned long inode = 0;
    return FindRow("/proc/net/tcp", serverPort, clientPort, receiveQueue, inode) ? static_cast<long>(receiveQueue) : -1;
}

unsigned long SocketInode(pid_t pid, int localPort, int remotePort)
{
    unsigned long receiveQueue = 0;
    unsigned long inode = 0;
    return FindRow("/proc/" + std::to_string(pid) + "/net/tcp", localPort, remotePort, receiveQueue, inode) ? inode : 0;
}

bool HoldsSocket(pid_t pid, unsigned long inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr)
        return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool held = false;
    while (dirent* entry = readdir(fds)) {
        char target[64];
        const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target));
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted) {
            held = true;
            break;
        }
    }
    closedir(fds);
    return held;
}

}  // namespace testutil
