#include "tests/support/HttpRaw.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace testutil {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string HttpAnswer::Header(const std::string& name) const
{
    size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        start = end;
    }
    return std::string();
}

HttpAnswer ParseHttpAnswer(const std::string& raw)
{
    HttpAnswer answer;
    answer.raw = raw;
    size_t end = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, end);
    if (end != std::string::npos)
        answer.body = raw.substr(end + 4);
    if (raw.compare(0, 5, "HTTP/") == 0) {
        size_t space = raw.find(' ');
        if (space != std::string::npos)
            answer.status = std::atoi(raw.c_str() + space + 1);
    }
    return answer;
}

int ConnectTo(const std::string& address, int port, const std::string& sourceAddress, int sourcePort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!sourceAddress.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_port = htons(static_cast<uint16_t>(sourcePort));
        inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
        const int on = 1;
        if (sourcePort != 0)
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const char* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Reads until the server closes or timeoutMs passes, then closes fd.
HttpAnswer ReadAnswer(int fd, int timeoutMs)
{
    std::string raw;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (true) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ParseHttpAnswer(raw);
}

}  // namespace

HttpAnswer HttpExchange(const std::string& address, int port, const std::string& request, int timeoutMs,
                        const std::string& sourceAddress)
{
    const int fd = ConnectTo(address, port, sourceAddress);
    if (fd < 0)
        return HttpAnswer();
    SendAll(fd, request.data(), request.size());
    return ReadAnswer(fd, timeoutMs);
}

HttpAnswer HttpExchangePaced(const std::string& address, int port, const std::string& head, const std::string& body,
                             size_t chunk, int pauseMs, int timeoutMs)
{
    const int fd = ConnectTo(address, port, std::string());
    if (fd < 0)
        return HttpAnswer();
    SendPaced(fd, head, body, chunk, pauseMs);
    return ReadAnswer(fd, timeoutMs);
}

bool SendPaced(int fd, const std::string& head, const std::string& body, size_t chunk, int pauseMs)
{
    bool open = SendAll(fd, head.data(), head.size());
    // Chunk k goes at k pauses after the first: a late wake-up is made up, not carried on.
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; open && at < body.size(); at += chunk) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(pauseMs) * static_cast<long>(at / chunk));
        open = SendAll(fd, body.data() + at, std::min(chunk, body.size() - at));
    }
    return open;
}

namespace {

bool StartsNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

// The header lines of a request, with the test page's Origin unless they name the caller.
std::string HeaderLines(const std::vector<std::string>& headers)
{
    bool named = false;
    std::string lines;
    for (const std::string& header : headers) {
        if (header == kNoPage) {
            named = true;
            continue;
        }
        if (StartsNoCase(header, "Origin:") || StartsNoCase(header, "Referer:") ||
            StartsNoCase(header, "X-Corvane-Secret:"))
            named = true;
        lines += header + "\r\n";
    }
    if (!named)
        lines += std::string("Origin: ") + kTestPageOrigin + "\r\n";
    return lines;
}

}  // namespace

HttpAnswer HttpGet(const std::string& address, int port, const std::string& path,
                   const std::vector<std::string>& headers, int timeoutMs)
{
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n" + HeaderLines(headers) + "\r\n";
    return HttpExchange(address, port, request, timeoutMs);
}

std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& boundary)
{
    std::string body;
    for (const auto& field : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.first + "\"\r\n\r\n";
        body += field.second + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

std::string MultipartFileBody(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& data,
                              const std::string& boundary, const std::string& fileName)
{
    std::string body = MultipartBody(fields, boundary);
    body.resize(body.size() - (boundary.size() + 6));  // the closing delimiter
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"" + fileName +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += data + "\r\n--" + boundary + "--\r\n";
    return body;
}

HttpAnswer HttpPostForm(const std::string& address, int port, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::vector<std::string>& headers, int timeoutMs)
{
    const std::string boundary = "----corvtestboundary7MA4YWxkTrZu0gW";
    const std::string body = MultipartBody(fields, boundary);
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n" +
                          "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n" + HeaderLines(headers) + "\r\n" +
                          body;
    return HttpExchange(address, port, request, timeoutMs);
}

}  // namespace testutil
