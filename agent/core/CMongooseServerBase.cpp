#include "agent/core/CMongooseServerBase.h"

#include <civetweb.h>

#include "common/core/CMongooseSettingBase.h"
#include "common/core/ServerTls.h"

std::shared_ptr<CMongooseServerBase> CMongooseServerBase::m_mongooseServerBase;

CMongooseServerBase::CMongooseServerBase()
    : m_port("38080"),
      m_stopping(false),
      m_context(nullptr),
      m_admission({RESERVED_WORKERS, CONNECTIONS_PER_PEER, HEADER_TIMEOUT_MS})
{
}

CMongooseServerBase::~CMongooseServerBase() { Stop(); }

std::shared_ptr<CMongooseServerBase> CMongooseServerBase::GetSlot() { return std::atomic_load(&m_mongooseServerBase); }

void CMongooseServerBase::SetSlot(const std::shared_ptr<CMongooseServerBase>& server)
{
    std::atomic_store(&m_mongooseServerBase, server);
}

void CMongooseServerBase::FreeInstance()
{
    std::shared_ptr<CMongooseServerBase> server = GetSlot();
    if (server)
        server->Stop();
    SetSlot(std::shared_ptr<CMongooseServerBase>());
}

int CMongooseServerBase::ClaimRequest(mg_connection*) { return 1; }

bool CMongooseServerBase::StartContext(const char** options, int (*handler)(mg_connection*))
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_context != nullptr)
        return true;
    // Answers go out in one write each: without Nagle a short answer is not held behind
    // the unacknowledged TLS session tickets of a new connection (a delayed ACK, ~40 ms).
    std::vector<const char*> list = m_admission.Options(options);
    list.insert(list.end() - 1, {"tcp_nodelay", "1"});
    mg_callbacks callbacks{};
    callbacks.begin_request = handler;
    callbacks.init_ssl = set_ssl_option;
    m_admission.SetCallbacks(callbacks);
    m_context = mg_start(&callbacks, &m_admission, list.data());
    return m_context != nullptr;
}

bool CMongooseServerBase::Start(CMongooseSettingBase& settings)
{
    if (IsRunning())
        return true;
    const char* options[MONGOOSE_OPTION_COUNT] = {};
    settings.GetMongooseSetting(options);
    SetPorts(settings.GetPort(), settings.GetSslPort());
    return StartContext(options, ClaimRequest);
}

bool CMongooseServerBase::Start(const std::string& path)
{
    if (IsRunning())
        return true;
    CMongooseSettingBase settings;
    settings.ReadConfigFile(path);
    return Start(settings);
}

void CMongooseServerBase::SetDesktopUsers(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_context == nullptr)
        m_admission.SetDesktopUsers(names);
}

void CMongooseServerBase::SetPorts(const std::string& port, const std::string& sslPort)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_port = port;
    m_sslPort = sslPort;
}

void CMongooseServerBase::Stop()
{
    m_stopping = true;
    mg_context* context;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        context = m_context;
        m_context = nullptr;
    }
    if (context != nullptr) {
        // The connections set aside for the owner's reading are decided first.
        m_admission.Stop();
        mg_stop(context);
    }
}

bool CMongooseServerBase::IsRunning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_context != nullptr;
}

bool CMongooseServerBase::IsStopping() const { return m_stopping; }

std::string CMongooseServerBase::GetPort() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_port;
}

std::string CMongooseServerBase::GetSslPort() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sslPort;
}

std::vector<int> CMongooseServerBase::GetListeningPorts(bool tls) const
{
    std::vector<int> result;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_context == nullptr)
        return result;
    mg_server_port ports[32] = {};
    int count = mg_get_server_ports(m_context, 32, ports);
    for (int i = 0; i < count; ++i) {
        if ((ports[i].is_ssl != 0) == tls)
            result.push_back(ports[i].port);
    }
    return result;
}
