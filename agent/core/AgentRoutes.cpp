#include "agent/core/AgentRoutes.h"

#include "agent/core/CCorvInfoModule.h"
#include "agent/core/CCorvResponseModule.h"
#include "agent/core/CIotConfig.h"

std::vector<AgentRoute> AgentRouteTable()
{
    // Rows answered by NotBuiltRoute belong to modules of other subsystems; each takes its
    // module's route when that module is part of the agent (see AgentRoutes.h).
    return {
        {"/command", RoutePeers::LoopbackOnly, NotBuiltRoute},
        {"/send", RoutePeers::AnyPeer, NotBuiltRoute},
        {"/schedule", RoutePeers::LoopbackOnly, NotBuiltRoute},
        {"/upload", RoutePeers::AnyPeer, NotBuiltRoute},
        {"/response", RoutePeers::LoopbackElseUnmatched, ResponseRoute},
        {"/webpage", RoutePeers::LoopbackOnly, NotBuiltRoute},
        {"/update", RoutePeers::LoopbackOnly, NotBuiltRoute},
        {"/speedcheck", RoutePeers::LoopbackOnly, NotBuiltRoute},
        {"/trayTransferResult", RoutePeers::LoopbackOnly, NotBuiltRoute},
        {"/info", RoutePeers::LoopbackOnly, InfoRoute},
        {"/deviceId", RoutePeers::AnyPeer, DeviceIdRoute},
        {"/viatransfer", RoutePeers::AnyPeer, NotBuiltRoute},
    };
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
