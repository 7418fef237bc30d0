// Which connections a local server takes, decided when it accepts them, so that another
// machine can never take the workers that callers on this machine need: loopback
// connections are served first, also by workers kept for them alone; a peer elsewhere
// holds at most a few connections at once (more are closed at once), and a new
// connection must complete its TLS handshake and first headers within a short time.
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
    };

    explicit CConnectionAdmission(const Limits& limits);
    CConnectionAdmission(const CConnectionAdmission&) = delete;
    CConnectionAdmission& operator=(const CConnectionAdmission&) = delete;

    // The server's option list (name/value pairs ended by a null name) with the workers
    // raised by the reserved ones ("num_threads", 50 when absent; a count that is not
    // positive stays as given) and the admission options added; null-terminated. The
    // texts live in this object.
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
    mutable std::mutex m_lock;
    std::map<std::string, int> m_held;  // per address other than the loopback
};
