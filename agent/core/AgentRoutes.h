// The agent's URI router table and the route helpers request modules plug in with.
//
// Each row names a path (matched whole and byte for byte against the decoded path without
// its query string), the peers it serves and its handler. A module of a later subsystem
// replaces the NotBuiltRoute of its row in AgentRouteTable() (AgentRoutes.cpp) with one of
// the helpers below, for example
//     {"/send", RoutePeers::AnyPeer, OwnAnswerRoute<CCorvSendModule>},
//     {"/webpage", RoutePeers::LoopbackOnly, OwnAnswerRouteWithReferer<CCorvWebpageModule>},
//     {"/schedule", RoutePeers::LoopbackOnly, ResultRoute<CCorvScheduleModule>},
// or with a function of its own taking a RouteRequest (for modules built with arguments,
// such as /command, /upload and /viatransfer).
//
// Peers: a LoopbackOnly row answers any other peer with the failure block; an AnyPeer row
// serves every peer, and its module applies its own rule (RouteRequest::loopbackPeer, or
// CCorvParser::IsLoopbackPeer on the connection): /send serves other machines only its
// "sendTransferStart", "sendTransferEnd" and "message" actions, and what starts a program
// or opens a file serves the loopback peer only. A LoopbackElseUnmatched row (/response)
// counts as unmatched for other peers, so CivetWeb answers 404.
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

struct mg_connection;
struct mg_request_info;
class CMongooseServer;

enum class RoutePeers { LoopbackOnly, AnyPeer, LoopbackElseUnmatched };

struct RouteRequest {
    mg_connection* connection = nullptr;
    const mg_request_info* info = nullptr;
    std::string pageUrl;                      // Referer, else Origin, else empty
    bool loopbackPeer = false;                // the peer is a loopback address
    std::shared_ptr<CMongooseServer> server;  // the serving server (held for the request)
};

using RouteHandler = std::function<void(RouteRequest&)>;

struct AgentRoute {
    std::string path;
    RoutePeers peers;
    RouteHandler handler;
};

// The agent's routes, in matching order.
std::vector<AgentRoute> AgentRouteTable();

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

// Module() + Parse(connection) + Run(connection); the module writes its own answer on
// success, the router the failure block otherwise.
template <class Module>
void OwnAnswerRoute(RouteRequest& request)
{
    Module module;
    if (!module.Parse(request.connection) || !module.Run(request.connection))
        WriteFailureAnswer(request.connection);
}

// The same with SetReferer(page URL) before parsing, when there is a page URL.
template <class Module>
void OwnAnswerRouteWithReferer(RouteRequest& request)
{
    Module module;
    if (!request.pageUrl.empty())
        module.SetReferer(request.pageUrl);
    if (!module.Parse(request.connection) || !module.Run(request.connection))
        WriteFailureAnswer(request.connection);
}

// Module() + Parse(connection) + Run(); the router writes the success block with the CORS
// lines and the module's result text, or the failure block.
template <class Module>
void ResultRoute(RouteRequest& request)
{
    Module module;
    if (module.Parse(request.connection) && module.Run())
        WriteSuccessAnswer(request.connection, module.GetResult());
    else
        WriteFailureAnswer(request.connection);
}
