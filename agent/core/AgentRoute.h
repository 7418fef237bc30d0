// One row of the agent's URI router (CMongooseServer) and the request a row's handler gets.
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

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    unsigned callers = 0;                                // without a table: who may call it
    const local_actions::ActionRows* actions = nullptr;  // the module's action table
    // What the row's module keeps beside the server, released when the server object goes
    // (after its last request).
    std::function<void()> release = nullptr;
};

// The agent's routes, in matching order: the table the server starts with. The program's
// top floor defines it (agent/app/AgentRouteTable.cpp), where the modules are built.
std::vector<AgentRoute> AgentRouteTable();
