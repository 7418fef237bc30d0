#include "agent/core/CMongooseServer.h"

#include <civetweb.h>

#include <cstring>
#include <exception>

#include "agent/core/AgentAnswers.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CCorvParser.h"
#include "common/core/CMongooseSetting.h"

namespace {

std::mutex g_instanceLock;

}  // namespace

CMongooseServer::CMongooseServer() : m_routes(AgentRouteTable()) {}

CMongooseServer::~CMongooseServer()
{
    Stop();
    for (const AgentRoute& row : m_routes) {
        if (row.release)
            row.release();
    }
}

std::shared_ptr<CMongooseServer> CMongooseServer::Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    std::shared_ptr<CMongooseServerBase> slot = GetSlot();
    std::shared_ptr<CMongooseServer> server = std::dynamic_pointer_cast<CMongooseServer>(slot);
    if (!server) {
        server = std::make_shared<CMongooseServer>();
        SetSlot(server);
    }
    return server;
}

bool CMongooseServer::Start(const std::string& path)
{
    if (IsRunning())
        return true;
    CMongooseSetting settings;
    settings.ReadConfigFile(path);
    const char* options[MONGOOSE_OPTION_COUNT] = {};
    settings.GetMongooseSetting(options);
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        m_destPath = settings.GetDestPath();
        m_origPath = settings.GetOrigPath();
    }
    SetPorts(settings.GetPort(), settings.GetSslPort());
    SetDesktopUsers(CIotConfig::Instance()->GetLocalUsers());
    return StartContext(options, begin_request_handler);
}

std::wstring CMongooseServer::GetDestPath() const
{
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_destPath;
}

std::wstring CMongooseServer::GetOrigPath() const
{
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_origPath;
}

void CMongooseServer::SetRoute(AgentRoute route)
{
    for (AgentRoute& row : m_routes) {
        if (row.path == route.path) {
            row = std::move(route);
            return;
        }
    }
    m_routes.push_back(std::move(route));
}

const AgentRoute* CMongooseServer::FindRoute(const char* path) const
{
    if (path == nullptr)
        return nullptr;
    for (const AgentRoute& row : m_routes) {
        if (row.path == path)
            return &row;
    }
    return nullptr;
}

int CMongooseServer::begin_request_handler(mg_connection* connection)
{
    RouteRequest request;
    request.connection = connection;
    request.info = mg_get_request_info(connection);
    request.server = std::dynamic_pointer_cast<CMongooseServer>(GetSlot());
    if (!request.server || request.server->IsStopping() || request.info == nullptr) {
        WriteFailureAnswer(connection);
        return 1;
    }
    if (local_callers::DropsResetConnection(connection))
        return 1;
    if (const char* referer = mg_get_header(connection, "Referer"))
        request.pageUrl = referer;
    else if (const char* origin = mg_get_header(connection, "Origin"))
        request.pageUrl = origin;

    const char* path = request.info->local_uri_raw ? request.info->local_uri_raw : request.info->local_uri;
    const AgentRoute* route = request.server->FindRoute(path);
    if (route == nullptr)
        return 0;
    request.path = route->path;
    request.loopbackPeer = CCorvParser::IsLoopbackPeer(connection);
    if (!request.loopbackPeer && route->unmatchedForOtherPeers)
        return 0;
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    request.caller = local_callers::ReadFacts(connection, request.loopbackPeer);
    const std::string page = local_callers::PageOf(connection);
    if (!page.empty()) {
        request.caller.listedPage = config->IsPageOrigin(page);
        request.caller.managementPage = config->IsManagementOrigin(page);
    }
    const bool admitted =
        route->actions ? route->actions->AdmitsPath(request) : local_callers::Admits(route->callers, request.caller);
    if (!admitted) {
        WriteFailureAnswer(connection);
        return 1;
    }
    try {
        route->handler(request);
    } catch (const std::exception&) {
        // Modules report failures by their results; an escaped error still gets one answer.
        WriteFailureAnswer(connection);
    }
    return 1;
}
