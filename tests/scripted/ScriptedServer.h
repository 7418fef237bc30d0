// Core of the scripted test servers (the dispatch fixture, the stand-in tray): a CivetWeb
// server on one address that logs every request as a JSON line and answers it from a
// script file, re-read whenever the file changes (request counts restart then).
//
// Script (JSON):
//   { "rules": [                  the first rule whose filter and count match decides
//       { "path": "/poll",        exact request path, or "*" (default)
//         "action": "getLoginId", the `_action` form field, or "*" (default)
//         "method": "POST",       or any method (default)
//         "request": 2,           the n-th request matching this rule's filter (1-based),
//         "from": 2, "to": 5,     or a range; neither: every matching request
//         "status": 200,          HTTP status (default 200)
//         "body": "text",         answer body (default empty)
//         "json": {...},          answer body: this value as compact JSON text
//         "content_type": "text/html",
//         "delay_ms": 500,        wait before answering (ends early when stopping)
//         "drop": true,           close the connection without an answer
//         "raw": "HTTP/1.1 ...",  these bytes instead of a built answer
//         "flood": 67108864,      answer body: the body, then filler up to that many bytes
//                                 (announced in Content-Length), written until the peer
//                                 stops reading
//         ... }                   program-specific keys (see each program)
//   ] }
//   No matching rule: 200 with an empty body.
//
// Request log, one JSON object per line, written before the answer:
//   {"seq","time_ms" (wall clock),"method","path","query","remote_addr","remote_port","action",
//    "headers":[[name,value],...] (as received, in order),
//    "fields":[[name,value],...] (multipart form fields, in order, file parts excluded;
//     URL-encoded bodies as name/value pairs, a pair without "=" as ["", text]),
//    "parts":[{"name","filename","content_type","length","sha256"},...] (every multipart part),
//    "file_length" (-1: no "_file" part),"file_sha256","body" (up to 1 MiB),"body_length",
//    "status" (0: dropped),"rule" (index of the rule used, -1: none)}
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

struct mg_connection;

namespace scripted {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Part {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string data;
    bool hasFileName = false;
};

struct Request {
    long long seq = 0;
    std::string method;
    std::string path;
    std::string query;
    std::string remoteAddr;
    int remotePort = 0;
    Pairs headers;
    Pairs fields;
    std::vector<Part> parts;
    std::string body;
    std::string action;

    std::string Field(const std::string& name) const;
    std::string Header(const std::string& name) const;  // first of that name, any case
};

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "text/html";
    long long delayMs = 0;
    bool drop = false;
    bool hasRaw = false;
    std::string raw;
    long long flood = 0;  // body bytes in all, filler after the body
};

struct Options {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: a free port
    bool tls = false;
    std::string certFile;  // PEM certificate (TLS)
    std::string keyFile;   // PEM key (TLS)
    std::string logPath;
    std::string scriptPath;
    int threads = 32;
};

class Server {
public:
    // Fills the answer for program-specific rule keys (rule null when none matched).
    using Customize = std::function<void(const Request&, const rapidjson::Value* rule, Answer&)>;
    // Runs after the answer was written, with the rule used (null when none matched).
    using AfterAnswer = std::function<void(const Request&, const rapidjson::Value* rule, const Answer&)>;

    explicit Server(const Options& options);
    ~Server();

    void SetCustomize(Customize customize) { m_customize = std::move(customize); }
    void SetAfterAnswer(AfterAnswer after) { m_after = std::move(after); }

    // Starts listening; false (with a message on standard error) when it cannot.
    bool Start();
    int Port() const { return m_port; }
    // Stops answering delayed requests early.
    void RequestStop();
    bool Stopping() const;
    // Sleeps in steps; false when stopping.
    bool SleepMs(long long ms) const;

    // Handles one request (the begin-request callback).
    int Handle(mg_connection* connection);

private:
    struct Impl;
    Impl* m_impl;
    Customize m_customize;
    AfterAnswer m_after;
    int m_port = 0;
};

// Writes text to path through a temporary file and a rename.
bool WriteFileAtomically(const std::string& path, const std::string& text);
// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);

}  // namespace scripted
