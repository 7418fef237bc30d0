// The embedded HTTP(S) server object of the agent (CivetWeb), its process-wide slot and
// its life cycle. CMongooseServer adds the agent's router.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mg_connection;
struct mg_context;
class CMongooseSettingBase;

class CMongooseServerBase {
public:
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
    static void SetSlot(const std::shared_ptr<CMongooseServerBase>& server);

private:
    static int ClaimRequest(mg_connection* connection);

    mutable std::mutex m_lock;   // guards the ports and the context
    std::string m_port;
    std::string m_sslPort;
    std::atomic<bool> m_stopping;
    mg_context* m_context;

    static std::shared_ptr<CMongooseServerBase> m_mongooseServerBase;
};
