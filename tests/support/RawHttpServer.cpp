#include "tests/support/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testutil {

namespace {

const char* const DROP_MARK = "\x01"
                              "DROP";

const char* Reason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One accepted connection, plain or TLS.
struct Conn {
    int fd;
    SSL* ssl;

    // Waits at most 5 s for data; 0 on close or time-out.
    ssize_t Read(char* buffer, size_t size)
    {
        if (ssl) {
            if (SSL_pending(ssl) == 0) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 5000) <= 0)
                    return 0;
            }
            const int n = SSL_read(ssl, buffer, static_cast<int>(size));
            return n > 0 ? n : 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return 0;
        const ssize_t n = ::recv(fd, buffer, size, 0);
        return n > 0 ? n : 0;
    }

    void Write(const std::string& data)
    {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n;
            if (ssl)
                n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
            else
                n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
};

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// Value of a header in a raw head (name compared without case), or empty.
std::string HeaderValue(const std::string& head, const std::string& name)
{
    const std::string lower = LowerAscii(head);
    const std::string key = "\r\n" + LowerAscii(name) + ":";
    const size_t pos = lower.find(key);
    if (pos == std::string::npos)
        return std::string();
    size_t start = pos + key.size();
    const size_t end = head.find("\r\n", start);
    while (start < end && head[start] == ' ')
        ++start;
    return head.substr(start, end - start);
}

// Reads one whole request: head, then a body by Content-Length or chunked framing.
std::string ReadRequest(Conn& conn)
{
    std::string data;
    char buffer[16384];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = conn.Read(buffer, sizeof buffer);
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headEnd + 2);
    const size_t bodyStart = headEnd + 4;
    const std::string length = HeaderValue(head, "Content-Length");
    if (!length.empty()) {
        const size_t want = bodyStart + std::strtoull(length.c_str(), nullptr, 10);
        while (data.size() < want) {
            const ssize_t n = conn.Read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<size_t>(n));
        }
    } else if (LowerAscii(HeaderValue(head, "Transfer-Encoding")) == "chunked") {
        while (data.find("\r\n0\r\n\r\n", bodyStart - 2) == std::string::npos) {
            const ssize_t n = conn.Read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, static_cast<size_t>(n));
        }
    }
    return data;
}

}  // namespace

RawHttpServer::RawHttpServer() : m_default(Response(200, "OK")) { Start(); }

RawHttpServer::RawHttpServer(const std::string& certFile, const std::string& keyFile) : m_default(Response(200, "OK"))
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ctx)
            SSL_CTX_free(ctx);
        throw std::runtime_error("RawHttpServer: cannot load " + certFile);
    }
    m_sslContext = ctx;
    Start();
}

RawHttpServer::~RawHttpServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_sslContext)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_sslContext));
}

void RawHttpServer::Start()
{
    // TLS alerts to a peer that already closed must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0)
        throw std::runtime_error("RawHttpServer: socket");
    int yes = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // Connections are served one at a time: a long backlog holds what many senders open at
    // once, where a short one drops them and a busy machine waits out SYN retries.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 1024) != 0)
        throw std::runtime_error("RawHttpServer: bind/listen");
    socklen_t length = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Loop(); });
}

std::string RawHttpServer::Url(const std::string& path) const
{
    return std::string(m_sslContext ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void RawHttpServer::AddResponse(const std::string& raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responses.push_back(raw);
}

void RawHttpServer::AddDrop() { AddResponse(DROP_MARK); }

void RawHttpServer::SetDefaultResponse(const std::string& raw)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = raw;
}

std::vector<std::string> RawHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> RawHttpServer::RequestsWith(const std::string& needle) const
{
    std::vector<std::string> found;
    for (const std::string& request : Requests())
        if (request.find(needle) != std::string::npos)
            found.push_back(request);
    return found;
}

std::string RawHttpServer::PostedBody(const std::string& path, size_t from) const
{
    const std::string line = "POST " + path + " ";
    const std::vector<std::string> requests = Requests();
    std::string body;
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].compare(0, line.size(), line) == 0)
            body = requests[i].substr(requests[i].find("\r\n\r\n") + 4);
    return body;
}

std::string RawHttpServer::LastRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.empty() ? std::string() : m_requests.back();
}

size_t RawHttpServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool RawHttpServer::WaitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

std::string RawHttpServer::Response(int status, const std::string& body, const std::vector<std::string>& headers)
{
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const std::string& header : headers)
        raw += header + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return raw;
}

std::string RawHttpServer::ChunkedResponse(int status, const std::vector<std::string>& pieces)
{
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    for (const std::string& piece : pieces) {
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        raw += size + piece + "\r\n";
    }
    return raw + "0\r\n\r\n";
}

void RawHttpServer::Loop()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_connections;
        }
        Serve(fd);
        ::close(fd);
    }
}

void RawHttpServer::Serve(int fd)
{
    Conn conn{fd, nullptr};
    if (m_sslContext) {
        conn.ssl = SSL_new(static_cast<SSL_CTX*>(m_sslContext));
        SSL_set_fd(conn.ssl, fd);
        if (SSL_accept(conn.ssl) != 1) {
            ERR_clear_error();
            SSL_free(conn.ssl);
            return;
        }
    }
    const std::string request = ReadRequest(conn);
    if (!request.empty()) {
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            if (!m_responses.empty()) {
                answer = m_responses.front();
                m_responses.pop_front();
            } else {
                answer = m_default;
            }
        }
        m_cond.notify_all();
        if (answer != DROP_MARK)
            conn.Write(answer);
    }
    if (conn.ssl) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace testutil
