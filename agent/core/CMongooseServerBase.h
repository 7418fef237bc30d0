// The embedded HTTP(S) server object of the agent (CivetWeb), its process-wide slot and
// its life cycle. CMongooseServer adds the agent's router.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/CConnectionAdmission.h"

struct mg_connection;
struct mg_context;
class CMongooseSettingBase;

class CMongooseServerBase {
public:
    // Workers beyond "num_threads" that serve loopback callers only: more than the 16
    // page requests that may be held, so /response always finds one.
    static constexpr int RESERVED_WORKERS = 20;
    // Connections one other machine may hold at once (a sender's sessions, and some).
    static constexpr int CONNECTIONS_PER_PEER = 32;
    // A new connection's TLS handshake and first request headers.
    static constexpr int HEADER_TIMEOUT_MS = 5000;

    CMongooseServerBase();
    virtual ~CMongooseServerBase();
    CMongooseServerBase(const CMongooseServerBase&) = delete;
    CMongooseServerBase& operator=(const CMongooseServerBase&) = delete;

    // Starts from a settings object with the base's callback, which claims every request
    // without answering it. True when running (also when it already was).
    virtual bool Start(CMongooseSettingBase& settings);
    // The same after reading the settings file.
    virtual bool Start(const std::string& path);

    // Sets the stopping flag (never cleared); stops the embedded server, which closes its
    // listeners and waits for its workers.
    void Stop();
    bool IsRunning() const;
    bool IsStopping() const;

    // The configured ports (not the alternates that were bound); "38080" and empty before Start.
    std::string GetPort() const;
    std::string GetSslPort() const;
    // The ports the embedded server listens on now, plain or TLS.
    std::vector<int> GetListeningPorts(bool tls) const;

    // Stops the server in the slot, then empties the slot; the object lives on while a
    // request holds it.
    static void FreeInstance();
    // The slot's object (a counted reference), empty when none.
    static std::shared_ptr<CMongooseServerBase> GetSlot();

protected:
    // Starts CivetWeb with the option list and handler; stores the context.
    bool StartContext(const char** options, int (*handler)(mg_connection*));
    void SetPorts(const std::string& port, const std::string& sslPort);
    // The users besides the agent's own and root whose loopback connections are the
    // desktop user's (CConnectionAdmission::SetDesktopUsers); before the context starts.
    void SetDesktopUsers(const std::vector<std::string>& names);
    static void SetSlot(const std::shared_ptr<CMongooseServerBase>& server);

private:
    static int ClaimRequest(mg_connection* connection);

    mutable std::mutex m_lock;  // guards the ports and the context
    std::string m_port;
    std::string m_sslPort;
    std::atomic<bool> m_stopping;
    mg_context* m_context;
    CConnectionAdmission m_admission;  // outlives the context it serves

    static std::shared_ptr<CMongooseServerBase> m_mongooseServerBase;
};
