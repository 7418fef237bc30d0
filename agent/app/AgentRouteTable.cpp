#include "agent/app/AgentRouteTable.h"

#include <civetweb.h>

#include <set>

#include "agent/app/AgentNeighbours.h"
#include "agent/command/CCorvCommandModule.h"
#include "agent/command/CCorvScheduleModule.h"
#include "agent/command/CCorvSpeedCheckModule.h"
#include "agent/core/CIotConfig.h"
#include "agent/core/CMongooseServer.h"
#include "agent/receive/CCorvServerModule.h"
#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CCorvViaTransferModule.h"
#include "agent/relay/RelayTargets.h"
#include "agent/traylink/CCorvInfoModule.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/trayreports/CCorvResponseModule.h"
#include "agent/trayreports/CCorvTrayTransferModule.h"
#include "agent/web/CCorvSendModule.h"
#include "agent/web/CCorvUpdateModule.h"
#include "agent/web/CCorvWebpageModule.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"

std::vector<AgentRoute> AgentRouteTable()
{
    return {
        {"/command", CommandRoute, false, 0, &CCorvCommandModule::Actions()},
        {"/send", OwnAnswerRoute<CCorvSendModule>, false, 0, &CCorvSendModule::Actions()},
        {"/schedule", ResultRoute<CCorvScheduleModule>, false, 0, &CCorvScheduleModule::Actions()},
        {"/upload", UploadRoute, false, 0, &CCorvServerModule::Actions()},
        {"/response", ResponseRoute, true, 0, &CCorvResponseModule::Actions()},
        {"/webpage", OwnAnswerRoute<CCorvWebpageModule>, false, 0, &CCorvWebpageModule::Actions()},
        {"/update", OwnAnswerRoute<CCorvUpdateModule>, false, 0, &CCorvUpdateModule::Actions()},
        {"/speedcheck", OwnAnswerRoute<CCorvSpeedCheckModule>, false, 0, &CCorvSpeedCheckModule::Actions()},
        {"/trayTransferResult", OwnAnswerRoute<CCorvTrayTransferModule>, false, 0, &CCorvTrayTransferModule::Actions()},
        {"/info", InfoRoute, false, 0, &CCorvInfoModule::Actions()},
        {"/deviceId", DeviceIdRoute, false, 0, &DeviceIdActions()},
        {"/viatransfer", ViaTransferRoute, false, 0, &CCorvViaTransferModule::Actions(),
         agent_neighbours::FreeRelayTransfers},
    };
}

std::vector<local_actions::PathActions> AgentRouteActions()
{
    std::vector<local_actions::PathActions> served;
    for (const AgentRoute& route : AgentRouteTable())
        served.push_back(local_actions::ServedActions(route.path, *route.actions));
    return served;
}

const local_actions::ActionRows& DeviceIdActions()
{
    // Read by another agent's checkConnect.
    static const local_actions::ActionRows rows({{nullptr, local_callers::OtherAgent}});
    return rows;
}

void NotBuiltRoute(RouteRequest& request) { WriteFailureAnswer(request.connection); }

void InfoRoute(RouteRequest& request)
{
    CCorvInfoModule module;
    module.Run(request.connection);
}

void DeviceIdRoute(RouteRequest& request)
{
    WriteSuccessAnswer(request.connection, CIotConfig::Instance()->GetUniqueId());
}

void ResponseRoute(RouteRequest& request)
{
    CCorvResponseModule module;
    if (!module.Parse(request.connection) || !module.Run(request))
        WriteFailureAnswer(request.connection);
}

void UploadRoute(RouteRequest& request)
{
    mg_connection* connection = request.connection;
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    CCorvServerModule module(request.server ? request.server->GetDestPath() : std::wstring(), UPLOAD_MAX_BODY_SIZE,
                             config->GetLatitude(), config->GetLongitude());
    module.SetOwnCaller(local_callers::IsOwnCaller(request.caller));
    // Received ".cvnen" files are decrypted with the job key and IV of the settings.
    std::shared_ptr<CPropertyDataBase> settings = CPropertyDataBase::ForJob(config->GetCorvIotPath());
    module.SetEncryptKey(settings->GetCryptKey());
    module.SetEncryptIV(settings->GetCryptIV());

    // A body larger than senders are told to send is refused before any of it is read.
    const char* length = mg_get_header(connection, "Content-Length");
    uint64_t bodyLength = 0;
    if (length != nullptr && DecimalTextToUInt64(length, bodyLength) &&
        bodyLength > static_cast<uint64_t>(UPLOAD_MAX_BODY_SIZE)) {
        receive::LogError("upload: a body of " + std::string(length) + " bytes is above the largest post size");
        WriteFailureAnswer(connection);
        return;
    }
    // The parser tells a sender that asks before sending its body to go on.
    if (!module.Parse(connection)) {
        WriteFailureAnswer(connection, module.GetResult());
        return;
    }
    if (!module.Run(request)) {
        WriteFailureAnswer(connection);
        return;
    }
    WriteSuccessAnswerWithoutCors(connection, module.GetResult());
}

void CommandRoute(RouteRequest& request)
{
    std::shared_ptr<CMongooseServer> server = request.server;
    CCorvCommandModule module(server ? server->GetOrigPath() : std::wstring(),
                              server ? server->GetDestPath() : std::wstring());
    // The page that chooses the management server: its Origin, else its Referer.
    const std::string page = local_callers::PageOf(request.connection);
    if (!page.empty())
        module.SetHost(page);
    if (server)
        module.SetStopTest([server]() { return server->IsStopping(); });
    if (!module.Parse(request.connection) || !module.Run(request))
        WriteFailureAnswer(request.connection);
}

void ViaTransferRoute(RouteRequest& request)
{
    mg_connection* connection = request.connection;
    std::shared_ptr<CMongooseServer> server = request.server;
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    CCorvViaTransferModule module(server ? server->GetDestPath() : std::wstring(), VIATRANSFER_MAX_POST_SIZE,
                                  config->GetLatitude(), config->GetLongitude());
    module.SetOwnCaller(local_callers::IsOwnCaller(request.caller));
    module.SetHeldBytesLimit(config->GetRelayHeldBytes());
    module.SetHoldSeconds(config->GetRelayHoldSeconds());
    // The agent's ports (configured and alternates) stay while its server runs; the tray's
    // are taken at each connect, as announced and as its port file says, since the tray
    // may start, or start again on other ports, while a relayed request runs.
    std::set<int> agentPorts;
    if (server) {
        module.SetStopTest([server]() { return server->IsStopping(); });
        for (bool tls : {false, true}) {
            for (int port : server->GetListeningPorts(tls))
                agentPorts.insert(port);
        }
    }
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    module.SetOwnPorts([agentPorts, tray]() {
        std::set<int> ports = agentPorts;
        relay_target::AddTrayPorts(tray->GetCorvIotTrayPort(), ports);
        relay_target::AddTrayPorts(tray->GetCorvIotTrayPortFromFile(), ports);
        return ports;
    });

    const char* length = mg_get_header(connection, "Content-Length");
    uint64_t bodyLength = 0;
    if (length != nullptr && DecimalTextToUInt64(length, bodyLength) && bodyLength > VIATRANSFER_MAX_POST_SIZE) {
        receive::LogError("viatransfer: a body of " + std::string(length) + " bytes is above the largest post size");
        WriteFailureAnswer(connection);
        return;
    }
    const bool parsed = module.Parse(connection);
    // The forwarding of a slice learns that no more body bytes come (and ends at once when
    // the body failed).
    module.EndOfBody(parsed);
    if (!parsed || !module.Run(request))
        WriteFailureAnswer(connection);
}
