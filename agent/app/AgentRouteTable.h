// The agent's URI router table and the route helpers request modules plug in with.
//
// Each row names a path (matched whole and byte for byte against the decoded path without
// its query string), its handler and its module's action table (common/core/ActionTable.h):
// the router lets in only a caller of some action of the table, and the module, once it
// has read the form, runs an action only for that action's callers. A row without a table
// serves the callers it names itself (tests), none when it names none.
// A row marked unmatchedForOtherPeers (/response) counts as unmatched for peers other than
// the loopback, so CivetWeb answers 404.
//
// Handlers run on the server's worker threads; the module lives on the worker's stack.
// A handler writes exactly one answer (or, for a held request, its worker waits and then
// writes it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/AgentAnswers.h"
#include "common/core/ActionTable.h"

struct mg_connection;
struct mg_request_info;
class CMongooseServer;

// The connection, the route's path and the caller's facts (ActionCall), and what the
// agent's handlers read besides.
struct RouteRequest : local_actions::ActionCall {
    const mg_request_info* info = nullptr;
    std::string pageUrl;                      // Referer, else Origin, else empty
    bool loopbackPeer = false;                // the peer is a loopback address
    std::shared_ptr<CMongooseServer> server;  // the serving server (held for the request)
};

using RouteHandler = std::function<void(RouteRequest&)>;

struct AgentRoute {
    std::string path;
    RouteHandler handler;
    bool unmatchedForOtherPeers = false;
    unsigned callers = 0;                               // without a table: who may call it
    const local_actions::ActionRows* actions = nullptr;  // the module's action table
};

// The agent's routes, in matching order.
std::vector<AgentRoute> AgentRouteTable();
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
