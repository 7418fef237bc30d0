// A loopback HTTP(S) server for tests: records the raw bytes of every request and
// answers with canned responses, one request per connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class RawHttpServer {
public:
    // Plain HTTP on 127.0.0.1, an ephemeral port.
    RawHttpServer();
    // HTTPS with the given PEM certificate and key files.
    RawHttpServer(const std::string& certFile, const std::string& keyFile);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https) followed by path.
    std::string Url(const std::string& path = "/") const;

    // Answers are taken in order; when none is queued the default answer is sent.
    void AddResponse(const std::string& raw);
    // The next connection is closed right after its request was read, without an answer.
    void AddDrop();
    void SetDefaultResponse(const std::string& raw);

    // Raw bytes of every complete request received so far.
    std::vector<std::string> Requests() const;
    // Those of them that hold needle.
    std::vector<std::string> RequestsWith(const std::string& needle) const;
    std::string LastRequest() const;
    // The body of the last request from the from-th on whose request line is
    // "POST <path> ..." (a page's report); empty when none came.
    std::string PostedBody(const std::string& path, size_t from = 0) const;
    // Connections accepted (including ones whose TLS handshake failed).
    size_t ConnectionCount() const;
    // Waits until at least n requests arrived; false on time-out.
    bool WaitForRequests(size_t n, int timeoutMs = 60000) const;

    // "HTTP/1.1 <status> <reason>\r\n" + headers + Content-Length + Connection: close + body.
    static std::string Response(int status, const std::string& body = "", const std::vector<std::string>& headers = {});
    // An answer with chunked transfer encoding, one chunk per piece.
    static std::string ChunkedResponse(int status, const std::vector<std::string>& pieces);

private:
    void Start();
    void Loop();
    void Serve(int fd);

    int m_listen = -1;
    int m_port = 0;
    void* m_sslContext = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::deque<std::string> m_responses;  // "\x01DROP" marks a drop
    std::string m_default;
    std::vector<std::string> m_requests;
    size_t m_connections = 0;
};

}  // namespace testutil
