// Which connections a local server takes, decided when it accepts them, so that another
// machine can never take the workers that callers on this machine need: loopback
// connections are served first, also by workers kept for them alone; a peer elsewhere
// holds at most a few connections at once (more are closed at once), a new connection
// must complete its TLS handshake and first headers within a short time, and the body of
// its request must keep a minimum rate after a grace (a slower one is closed).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mg_callbacks;
struct mg_context;

class CConnectionAdmission {
public:
    struct Limits {
        int reservedWorkers;  // workers that serve loopback connections only
        int perPeer;          // connections one other address may hold at once
        int headerTimeoutMs;  // handshake and first headers of a connection
        int bodyMinRate;      // bytes/s a body must keep on average after the grace
        int bodyGraceMs;
    };
    // The body rule of web servers' request time-outs: 500 bytes/s after 20 s.
    static constexpr int BODY_MIN_RATE = 500;
    static constexpr int BODY_GRACE_MS = 20000;
    // Environment variables that replace the body rate and grace (tests).
    static constexpr const char* BODY_MIN_RATE_VARIABLE = "CORVANE_BODY_MIN_RATE";
    static constexpr const char* BODY_GRACE_VARIABLE = "CORVANE_BODY_GRACE_MS";

    explicit CConnectionAdmission(const Limits& limits);
    CConnectionAdmission(const CConnectionAdmission&) = delete;
    CConnectionAdmission& operator=(const CConnectionAdmission&) = delete;

    // The server's option list (name/value pairs ended by a null name) with the workers
    // raised by the reserved ones ("num_threads", 50 when absent; a count that is not
    // positive stays as given) and the admission options added (the body rate and grace
    // from the environment variables when they hold a count); null-terminated. The texts
    // live in this object.
    std::vector<const char*> Options(const char** options);
    // Sets the admission callbacks; mg_start must get this object as its user data.
    void SetCallbacks(mg_callbacks& callbacks) const;

    // Connections that other addresses hold now.
    int RemoteConnections() const;

private:
    static int Accept(const mg_context* context, const char* address);
    static void Release(const mg_context* context, const char* address);

    const Limits m_limits;
    std::string m_threads;
    std::string m_reserved;
    std::string m_headerTimeout;
    std::string m_bodyMinRate;
    std::string m_bodyGrace;
    mutable std::mutex m_lock;
    std::map<std::string, int> m_held;  // per address other than the loopback
};
