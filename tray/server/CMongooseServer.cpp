#include "tray/server/CMongooseServer.h"

#include <civetweb.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/core/ActionTable.h"
#include "common/core/CMongooseSetting.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"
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

using local_actions::ActionCall;

// Modules whose Run writes the answer and returns false only when it wrote nothing.
template <typename Module>
void RunAnsweringModule(const ActionCall& call)
{
    Module module;
    if (!module.Parse(call.connection) || !module.Run(call))
        WriteFailureAnswer(call.connection);
}

void RunUploadModule(const ActionCall& call)
{
    CCorvaneTrayServerModule module;
    module.SetOwnCaller(local_callers::IsOwnCaller(call.caller));
    if (!module.Parse(call.connection)) {
        WriteFailureAnswer(call.connection, module.GetResult());
        return;
    }
    if (!module.Run(call)) {
        WriteFailureAnswer(call.connection);
        return;
    }
    // Keep-alive is off: the connection ends after this answer whatever the file code.
    WritePlainAnswer(call.connection, module.GetResult());
}

void RunVersion(const ActionCall& call)
{
    WDocument document;
    document.SetObject();
    document.AddMember(L"value", WValue(Utf8ToWide(CORVANEST_VERSION).c_str(), document.GetAllocator()),
                       document.GetAllocator());
    WritePlainAnswer(call.connection, JsonToUtf8String(document));
}

void RunInfo(const ActionCall& call) { CMongooseServer::RelayInfo(call.connection); }

template <typename Module>
const local_actions::ActionRows& TableOf()
{
    return Module::Actions();
}

const local_actions::ActionRows& LoopbackOnly()
{
    static const local_actions::ActionRows rows({{nullptr, local_callers::Loopback}});
    return rows;
}

struct Route {
    const char* path;
    void (*handler)(const ActionCall& call);
    const local_actions::ActionRows& (*actions)();
    // The callers of the module's table this path lets in (/command and /webpage share
    // one module).
    unsigned pathCallers;
};

const Route ROUTES[] = {
    {"/command", &RunAnsweringModule<CCorvaneTrayModule>, &TableOf<CCorvaneTrayModule>, local_callers::Agent},
    {"/webpage", &RunAnsweringModule<CCorvaneTrayModule>, &TableOf<CCorvaneTrayModule>, local_callers::ListedPage},
    {"/fileHandle", &RunAnsweringModule<CCorvaneFileHandleModule>, &TableOf<CCorvaneFileHandleModule>, ~0u},
    {"/trayTransferCommand", &RunAnsweringModule<CCorvaneTransferModule>, &TableOf<CCorvaneTransferModule>, ~0u},
    {"/upload", &RunUploadModule, &TableOf<CCorvaneTrayServerModule>, ~0u},
    {"/version", &RunVersion, &LoopbackOnly, ~0u},
    {"/info", &RunInfo, &LoopbackOnly, ~0u},
};

bool IsLoopbackPeer(const mg_request_info* info) { return info && std::strcmp(info->remote_addr, "127.0.0.1") == 0; }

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
    m_admission.SetDesktopUsers(CCorvaneasConfig::Instance()->GetLocalUsers());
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
    if (context) {
        // The connections set aside for the owner's reading are decided first.
        m_admission.Stop();
        mg_stop(context);
    }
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

std::vector<local_actions::PathActions> CMongooseServer::RouteActions()
{
    std::vector<local_actions::PathActions> served;
    for (const Route& route : ROUTES)
        served.push_back(local_actions::ServedActions(route.path, route.actions(), route.pathCallers));
    return served;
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
    if (local_callers::DropsResetConnection(connection))
        return 1;
    std::shared_ptr<CCorvaneasConfig> config = CCorvaneasConfig::Instance();
    ActionCall call;
    call.connection = connection;
    call.path = info->local_uri;
    call.caller = local_callers::ReadFacts(connection, IsLoopbackPeer(info));
    const std::string page = local_callers::PageOf(connection);
    call.caller.listedPage = !page.empty() && config->IsPageOrigin(page);
    for (const Route& route : ROUTES) {
        if (call.path != route.path)
            continue;
        call.pathCallers = route.pathCallers;
        if (!route.actions().AdmitsPath(call))
            WriteFailureAnswer(connection);
        else
            route.handler(call);
        return 1;
    }
    WriteFailureAnswer(connection);
    return 1;
}
