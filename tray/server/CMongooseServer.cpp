#include "tray/server/CMongooseServer.h"

#include <civetweb.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/core/CMongooseSetting.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"
#include "common/core/LocalCallers.h"
#include "common/core/ServerTls.h"
#include "tray/server/CCorvaneFileHandleModule.h"
#include "tray/server/CCorvaneTrayModule.h"
#include "tray/server/CCorvaneTransferModule.h"
#include "tray/server/CCorvaneTrayServerModule.h"
#include "tray/server/TrayAnswers.h"
#include "tray/shell/CCorvaneasConfig.h"
#include "tray/shell/CTraySettings.h"
#include "tray/shell/TrayPost.h"

std::shared_ptr<CMongooseServer> CMongooseServer::s_instance;
std::mutex CMongooseServer::s_instanceLock;

namespace {

std::mutex s_drawLock;
std::function<int()> s_portDraw;

}  // namespace

void CMongooseServer::SetPortDraw(std::function<int()> draw)
{
    std::lock_guard<std::mutex> guard(s_drawLock);
    s_portDraw = std::move(draw);
}

int CMongooseServer::DrawPort()
{
    std::lock_guard<std::mutex> guard(s_drawLock);
    if (s_portDraw)
        return s_portDraw();
    static std::mt19937 random(std::random_device{}());
    return 7000 + static_cast<int>(random() % 1000);
}

namespace {

// Modules whose Run writes the answer and returns false only when it wrote nothing.
template <typename Module>
void RunAnsweringModule(mg_connection* connection, bool)
{
    Module module;
    if (!module.Parse(connection) || !module.Run(connection))
        WriteFailureAnswer(connection);
}

void RunTrayModule(mg_connection* connection, bool)
{
    CCorvaneTrayModule module;
    if (!module.Parse(connection)) {
        WriteFailureAnswer(connection);
        return;
    }
    module.Run(connection);
}

void RunUploadModule(mg_connection* connection, bool ownCaller)
{
    CCorvaneTrayServerModule module;
    module.SetOwnCaller(ownCaller);
    if (!module.Parse(connection)) {
        WriteFailureAnswer(connection, module.GetResult());
        return;
    }
    if (!module.Run()) {
        WriteFailureAnswer(connection);
        return;
    }
    // Keep-alive is off: the connection ends after this answer whatever the file code.
    WritePlainAnswer(connection, module.GetResult());
}

void RunVersion(mg_connection* connection, bool)
{
    WDocument document;
    document.SetObject();
    document.AddMember(L"value", WValue(Utf8ToWide(CORVANEST_VERSION).c_str(), document.GetAllocator()),
                       document.GetAllocator());
    WritePlainAnswer(connection, JsonToUtf8String(document));
}

void RunInfo(mg_connection* connection, bool) { CMongooseServer::RelayInfo(connection); }

// Who may call each path: the callers table (common/core/LocalCallers.h).
struct Route {
    const char* path;
    void (*handler)(mg_connection*, bool ownCaller);
};

const Route ROUTES[] = {
    {"/command", &RunTrayModule},
    {"/webpage", &RunTrayModule},
    {"/fileHandle", &RunAnsweringModule<CCorvaneFileHandleModule>},
    {"/trayTransferCommand", &RunAnsweringModule<CCorvaneTransferModule>},
    {"/upload", &RunUploadModule},
    {"/version", &RunVersion},
    {"/info", &RunInfo},
};

bool IsLoopbackPeer(const mg_request_info* info)
{
    return info && std::strcmp(info->remote_addr, "127.0.0.1") == 0;
}

}  // namespace

std::shared_ptr<CMongooseServer> CMongooseServer::Instance()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    if (!s_instance)
        s_instance.reset(new CMongooseServer());
    return s_instance;
}

void CMongooseServer::FreeInstance()
{
    std::shared_ptr<CMongooseServer> server;
    {
        std::lock_guard<std::mutex> guard(s_instanceLock);
        server = s_instance;
    }
    if (server)
        server->Stop();
    std::lock_guard<std::mutex> guard(s_instanceLock);
    s_instance.reset();
}

CMongooseServer::~CMongooseServer() = default;

bool CMongooseServer::Start(const std::string& configPath)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_context)
        return true;
    CMongooseSetting setting;
    setting.ReadConfigFile(configPath);
    const int configured = setting.GetCorvanestPort();
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.begin_request = &CMongooseServer::begin_request_handler;
    callbacks.init_ssl = set_ssl_option;
    m_admission.SetCallbacks(callbacks);
    const int attempts = configured >= 1 && configured <= 65535 ? 1 : RANDOM_PORT_ATTEMPTS;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int port = configured;
        if (attempts > 1) {
            port = DrawPort();
            // A busy pair is drawn again.
            if (!CheckTcpPort(std::to_string(port)) || !CheckTcpPort(std::to_string(TrayHttpPort(port))))
                continue;
        } else if (!CheckTcpPort(std::to_string(port))) {
            m_port = std::to_string(port);
            return false;
        }
        m_port = std::to_string(port);
        const std::string listening = m_port + "s, " + std::to_string(TrayHttpPort(port));
        const char* options[] = {"num_threads", MAX_THREAD_COUNT, "listening_ports", listening.c_str(), nullptr};
        std::vector<const char*> list = m_admission.Options(options);
        m_context = mg_start(&callbacks, &m_admission, list.data());
        if (m_context || attempts == 1)
            break;
    }
    return m_context != nullptr;
}

void CMongooseServer::Stop()
{
    mg_context* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        context = m_context;
        m_context = nullptr;
    }
    if (context)
        mg_stop(context);
}

bool CMongooseServer::IsRunning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_context != nullptr;
}

std::string CMongooseServer::GetPort() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_port;
}

void CMongooseServer::RelayInfo(mg_connection* connection)
{
    std::string body;
    TrayPostForm(CTraySettings::Get().AgentUrl(CORVIOT_INFO_HTTP_URL, CORVIOT_INFO_HTTPS_URL), {}, 5, &body);
    WritePlainAnswer(connection, body);
}

int CMongooseServer::begin_request_handler(mg_connection* connection)
{
    std::shared_ptr<CMongooseServer> server;
    {
        std::lock_guard<std::mutex> guard(s_instanceLock);
        server = s_instance;
    }
    const mg_request_info* info = mg_get_request_info(connection);
    if (!server || server->IsStopping() || !info || !info->local_uri) {
        WriteFailureAnswer(connection);
        return 1;
    }
    const std::string path = info->local_uri;
    std::shared_ptr<CCorvaneasConfig> config = CCorvaneasConfig::Instance();
    local_callers::CallerFacts caller =
        local_callers::ReadFacts(connection, IsLoopbackPeer(info), config->GetLocalUsers());
    const std::string page = local_callers::PageOf(connection);
    caller.listedPage = !page.empty() && config->IsPageOrigin(page);
    for (const Route& route : ROUTES) {
        if (path != route.path)
            continue;
        if (!local_callers::Admits(local_callers::CallersOfPath(local_callers::Program::Tray, path), caller))
            WriteFailureAnswer(connection);
        else
            route.handler(connection, local_callers::IsOwnCaller(caller));
        return 1;
    }
    WriteFailureAnswer(connection);
    return 1;
}
