// The agent's route table (the rows of agent/core/AgentRoute.h) and the route helpers that
// build the request modules of the rooms below and run them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/core/AgentAnswers.h"
#include "agent/core/AgentRoute.h"
#include "common/core/ActionTable.h"

// Each path of the routes with the actions and callers it serves.
std::vector<local_actions::PathActions> AgentRouteActions();

// The one row of /deviceId, which has no actions.
const local_actions::ActionRows& DeviceIdActions();

// A module that is not part of the agent yet: the failure block.
void NotBuiltRoute(RouteRequest& request);
void InfoRoute(RouteRequest& request);
void DeviceIdRoute(RouteRequest& request);
void ResponseRoute(RouteRequest& request);
// /upload: the receiving server module, answered without the CORS lines.
void UploadRoute(RouteRequest& request);
// The largest request body senders are told to send to /upload (2^31 bytes).
inline constexpr int64_t UPLOAD_MAX_BODY_SIZE = 2147483648LL;
// /viatransfer: the relay module (forwarding, holding, relayed downloads).
void ViaTransferRoute(RouteRequest& request);
// The largest request body relay uploaders are told to send (2^31 bytes).
inline constexpr uint64_t VIATRANSFER_MAX_POST_SIZE = 2147483648ULL;
// "/command": the module with the server's default folders and the asking page.
void CommandRoute(RouteRequest& request);

// Module() + Parse(connection) + Run(request); the module writes its own answer on
// success, the router the failure block otherwise.
template <class Module>
void OwnAnswerRoute(RouteRequest& request)
{
    Module module;
    if (!module.Parse(request.connection) || !module.Run(request))
        WriteFailureAnswer(request.connection);
}

// Module() + Parse(connection) + Run(request); the router writes the success block with
// the CORS lines and the module's result text, or the failure block.
template <class Module>
void ResultRoute(RouteRequest& request)
{
    Module module;
    if (module.Parse(request.connection) && module.Run(request))
        WriteSuccessAnswer(request.connection, module.GetResult());
    else
        WriteFailureAnswer(request.connection);
}
