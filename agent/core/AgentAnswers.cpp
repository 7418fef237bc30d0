#include "agent/core/AgentAnswers.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

const char* const AGENT_CORS_BLOCK =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\n";

namespace {

// A body from this size on goes out after its head instead of being copied behind it.
const size_t LONG_BODY = 64 * 1024;

std::string Head(const char* statusLine, bool cors, size_t bodySize)
{
    std::string text = statusLine;
    text += "\r\nContent-Type: text/html\r\n";
    if (cors)
        text += AGENT_CORS_BLOCK;
    text += "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n";
    return text;
}

std::string Answer(const char* statusLine, bool cors, const std::string& body)
{
    std::string text = Head(statusLine, cors, body.size());
    text += body;
    return text;
}

// The port of a socket address, and its address as text.
bool AddressOf(const sockaddr_storage& address, char* text, size_t size, int& port)
{
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        port = ntohs(in->sin_port);
        return inet_ntop(AF_INET, &in->sin_addr, text, size) != nullptr;
    }
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        port = ntohs(in6->sin6_port);
        return inet_ntop(AF_INET6, &in6->sin6_addr, text, size) != nullptr;
    }
    return false;
}

// The descriptor of the server's socket of a connection: peer address and port and local
// port as the request gives them; -1 when none is found.
int ConnectionSocket(const mg_request_info& info)
{
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        sockaddr_storage peer{};
        sockaddr_storage local{};
        socklen_t peerLength = sizeof(peer);
        socklen_t localLength = sizeof(local);
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
            continue;
        char peerText[INET6_ADDRSTRLEN] = {0};
        char localText[INET6_ADDRSTRLEN] = {0};
        int peerPort = 0;
        int localPort = 0;
        if (!AddressOf(peer, peerText, sizeof(peerText), peerPort) ||
            !AddressOf(local, localText, sizeof(localText), localPort))
            continue;
        if (peerPort == info.remote_port && localPort == info.server_port &&
            std::strcmp(peerText, info.remote_addr) == 0) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace

bool PeerHasLeft(const mg_connection* connection)
{
    const mg_request_info* info = connection ? mg_get_request_info(connection) : nullptr;
    if (info == nullptr)
        return false;
    // The worker owns the connection while it waits, so its descriptor stays the same.
    const int fd = ConnectionSocket(*info);
    if (fd < 0)
        return false;
    pollfd watch{fd, POLLRDHUP, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string FailureAnswerText(const std::string& body)
{
    return Answer("HTTP/1.1 500 Internal Server Error", true, body);
}

std::string SuccessAnswerText(const std::string& body) { return Answer("HTTP/1.1 200 OK", true, body); }

std::string SuccessAnswerTextWithoutCors(const std::string& body) { return Answer("HTTP/1.1 200 OK", false, body); }

bool WriteAnswerBytes(mg_connection* connection, const std::string& bytes)
{
    if (connection == nullptr)
        return false;
    return mg_write(connection, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

bool WriteFailureAnswer(mg_connection* connection, const std::string& body)
{
    return WriteAnswerBytes(connection, FailureAnswerText(body));
}

bool WriteSuccessAnswer(mg_connection* connection, const std::string& body)
{
    if (body.size() < LONG_BODY)
        return WriteAnswerBytes(connection, SuccessAnswerText(body));
    return WriteAnswerBytes(connection, Head("HTTP/1.1 200 OK", true, body.size())) &&
           WriteAnswerBytes(connection, body);
}

bool WriteSuccessAnswerWithoutCors(mg_connection* connection, const std::string& body)
{
    return WriteAnswerBytes(connection, SuccessAnswerTextWithoutCors(body));
}

bool Answered(mg_connection* connection, const std::string& body)
{
    WriteSuccessAnswer(connection, body);
    return true;
}
