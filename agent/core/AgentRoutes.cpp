#include "agent/core/AgentRoutes.h"

#include <civetweb.h>

#include <set>

#include "agent/command/CCorvCommandModule.h"
#include "agent/command/CCorvScheduleModule.h"
#include "agent/command/CCorvSpeedCheckModule.h"
#include "agent/core/CCorvInfoModule.h"
#include "agent/core/CCorvIotTrayManager.h"
#include "agent/core/CCorvServerModule.h"
#include "agent/core/CMongooseServer.h"
#include "agent/core/ReceivePaths.h"
#include "agent/relay/CCorvViaTransferModule.h"
#include "agent/relay/RelayTargets.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "agent/core/CCorvResponseModule.h"
#include "agent/core/CIotConfig.h"
#include "agent/web/CCorvSendModule.h"
#include "agent/web/CCorvTrayTransferModule.h"
#include "agent/web/CCorvUpdateModule.h"
#include "agent/web/CCorvWebpageModule.h"

std::vector<AgentRoute> AgentRouteTable()
{
    return {
        {"/command", CommandRoute},
        {"/send", SendRoute},
        {"/schedule", ResultRoute<CCorvScheduleModule>},
        {"/upload", UploadRoute},
        {"/response", ResponseRoute, true},
        {"/webpage", OwnAnswerRoute<CCorvWebpageModule>},
        {"/update", OwnAnswerRoute<CCorvUpdateModule>},
        {"/speedcheck", OwnAnswerRoute<CCorvSpeedCheckModule>},
        {"/trayTransferResult", OwnAnswerRoute<CCorvTrayTransferModule>},
        {"/info", InfoRoute},
        {"/deviceId", DeviceIdRoute},
        {"/viatransfer", ViaTransferRoute},
    };
}

bool RouteRequest::AdmitsAction(const std::wstring& action) const
{
    return local_callers::Admits(local_callers::CallersOf(local_callers::Program::Agent, path, WideToUtf8(action)),
                                 caller);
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
    if (!module.Parse(request.connection)) {
        WriteFailureAnswer(request.connection);
        return;
    }
    module.Run(request.connection);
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
    if (!request.AdmitsAction(module.GetValue(L"_action"))) {
        receive::LogError("upload: " + WideToUtf8(module.GetValue(L"_action")) + " refused for this caller");
        WriteFailureAnswer(connection);
        return;
    }
    module.Run();
    WriteSuccessAnswerWithoutCors(connection, module.GetResult());
}

void CommandRoute(RouteRequest& request)
{
    std::shared_ptr<CMongooseServer> server = request.server;
    CCorvCommandModule module(server ? server->GetOrigPath() : std::wstring(),
                              server ? server->GetDestPath() : std::wstring());
    // The page that chooses the management server: its Origin, else its Referer.
    std::string page;
    if (const char* origin = mg_get_header(request.connection, "Origin"))
        page = origin;
    else if (const char* referer = mg_get_header(request.connection, "Referer"))
        page = referer;
    module.SetManagementPage(page);
    if (!page.empty())
        module.SetHost(page);
    if (server)
        module.SetStopTest([server]() { return server->IsStopping(); });
    if (!module.Parse(request.connection) || !module.Run(request.connection))
        WriteFailureAnswer(request.connection);
}

void SendRoute(RouteRequest& request)
{
    CCorvSendModule module;
    if (!module.Parse(request.connection) || !request.AdmitsAction(module.GetValue(L"_action")) ||
        !module.Run(request.connection))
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
    if (!parsed || !module.Run(connection))
        WriteFailureAnswer(connection);
}
