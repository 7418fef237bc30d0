// The tray's embedded HTTP(S) server: HTTPS on port p, HTTP on p+1, and its URI router.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/CConnectionAdmission.h"

struct mg_connection;
struct mg_context;
namespace local_actions {
struct PathActions;
}

// Workers for other machines, as asked (CConnectionAdmission raises them to four times one
// address's share).
inline constexpr const char* MAX_THREAD_COUNT = "10";
// Workers beyond those that serve loopback callers only, connections one other machine
// may hold at once, and the time a new connection has for its handshake and headers.
inline constexpr int TRAY_RESERVED_WORKERS = 6;
inline constexpr int TRAY_CONNECTIONS_PER_PEER = 32;
inline constexpr int TRAY_HEADER_TIMEOUT_MS = 5000;

class CMongooseServer {
public:
    static std::shared_ptr<CMongooseServer> Instance();
    static void FreeInstance();

    ~CMongooseServer();

    // Chooses the port (the "corvanest_port" of server.conf, else a random free pair from
    // 7000 to 7999, redrawn at most 32 times) and starts the server; true when it runs.
    bool Start(const std::string& configPath);
    void Stop();
    bool IsRunning() const;
    bool IsStopping() const { return m_stopping.load(); }
    std::string GetPort() const;

    static int begin_request_handler(mg_connection* connection);

    // Attempts of the random port choice before the start fails.
    static constexpr int RANDOM_PORT_ATTEMPTS = 32;
    // Replaces the random draw of the pair's first port (null: uniform over 7000 to 7999).
    static void SetPortDraw(std::function<int()> draw);

    // /info: the agent's answer to the same question.
    static void RelayInfo(mg_connection* connection);

    // Each path with the actions and callers it serves.
    static std::vector<local_actions::PathActions> RouteActions();

private:
    CMongooseServer() = default;

    mutable std::mutex m_lock;
    std::string m_port;
    mg_context* m_context = nullptr;
    CConnectionAdmission m_admission{{TRAY_RESERVED_WORKERS, TRAY_CONNECTIONS_PER_PEER, TRAY_HEADER_TIMEOUT_MS}};
    std::atomic<bool> m_stopping{false};

    static int DrawPort();

    static std::shared_ptr<CMongooseServer> s_instance;
    static std::mutex s_instanceLock;
};
