// The agent's URI router table and the route helpers request modules plug in with.
//
// Each row names a path (matched whole and byte for byte against the decoded path without
// its query string) and its handler. Who may call a path and its actions is the callers
// table (common/core/LocalCallers.h): the router lets in only a caller of some action of
// the path, and a path whose table rows name single actions (/send, /upload) checks the
// action again with RouteRequest::AdmitsAction once its module has read it. A row that
// the table does not know serves nobody unless it names its callers itself (tests).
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
#include "common/core/LocalCallers.h"

struct mg_connection;
struct mg_request_info;
class CMongooseServer;

struct RouteRequest {
    mg_connection* connection = nullptr;
    const mg_request_info* info = nullptr;
    std::string path;                         // the route's path
    std::string pageUrl;                      // Referer, else Origin, else empty
    bool loopbackPeer = false;                // the peer is a loopback address
    local_callers::CallerFacts caller;        // what the request shows of its caller
    std::shared_ptr<CMongooseServer> server;  // the serving server (held for the request)

    // Whether the caller may call that action of the path.
    bool AdmitsAction(const std::wstring& action) const;
};

using RouteHandler = std::function<void(RouteRequest&)>;

struct AgentRoute {
    std::string path;
    RouteHandler handler;
    bool unmatchedForOtherPeers = false;
    unsigned callers = 0;  // 0: the callers table's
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
// "/send": the module, run for the callers of the action it read.
void SendRoute(RouteRequest& request);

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
