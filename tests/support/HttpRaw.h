// Plain-socket HTTP/1.1 exchanges for tests that check answers byte for byte: the request
// goes out as given, the answer is read until the server closes or the time-out ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testutil {

// The page the loopback helpers act as: HttpGet and HttpPostForm send its Origin unless the
// given headers name an Origin, a Referer or the agent-tray secret, or hold kNoPage (which
// is not sent). The test configurations list it in "pageOrigins" and "managementOrigins".
inline constexpr const char* kTestPageOrigin = "http://pages.corvane.test:8000";
inline constexpr const char* kNoPage = "X-Test-No-Page";

struct HttpAnswer {
    std::string raw;                                    // every byte received
    int status = 0;                                     // 0 when nothing (or no status line) arrived
    std::string head;                                   // status line and headers, without the blank line
    std::string body;                                   // after the blank line
    std::string Header(const std::string& name) const;  // first of that name, any case
};

// A socket connected to address:port from sourceAddress (when given) and sourcePort (0:
// any); -1 on failure.
int ConnectTo(const std::string& address, int port, const std::string& sourceAddress = std::string(),
              int sourcePort = 0);
// Sends all of data; false when the peer stopped taking it.
bool SendAll(int fd, const char* data, size_t size);
inline bool SendAll(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

// Connects from the calling thread's network namespace (optionally binding a source
// address), sends request, reads until the peer closes or timeoutMs passes.
HttpAnswer HttpExchange(const std::string& address, int port, const std::string& request, int timeoutMs = 10000,
                        const std::string& sourceAddress = std::string());

// The same with the body sent in chunks of that size, pauseMs apart on a fixed schedule (a
// sender at a known rate); the answer is read once the body is sent or the server stopped
// taking it.
HttpAnswer HttpExchangePaced(const std::string& address, int port, const std::string& head, const std::string& body,
                             size_t chunk, int pauseMs, int timeoutMs = 60000);
// Sends head, then body in chunks of that size pauseMs apart, on a connection that stays
// open; false when the peer stopped taking it.
bool SendPaced(int fd, const std::string& head, const std::string& body, size_t chunk, int pauseMs);

// A GET with "Connection: close" and optional extra header lines ("Name: value"); the
// Origin of kTestPageOrigin as said above.
HttpAnswer HttpGet(const std::string& address, int port, const std::string& path,
                   const std::vector<std::string>& headers = {}, int timeoutMs = 10000);

// A multipart form POST of the fields, in order, with "Connection: close" (and the Origin
// of kTestPageOrigin as said above).
std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& boundary);
// The fields, then a part "_file" (its file name fileName) holding data, as a file post's body.
std::string MultipartFileBody(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& data,
                              const std::string& boundary, const std::string& fileName = "blob");
HttpAnswer HttpPostForm(const std::string& address, int port, const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::vector<std::string>& headers = {}, int timeoutMs = 10000);

// Parses a raw answer into the fields above.
HttpAnswer ParseHttpAnswer(const std::string& raw);

}  // namespace testutil
