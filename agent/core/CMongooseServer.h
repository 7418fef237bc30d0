// The agent's local server: CivetWeb started from "server.conf", with the router over the
// rows of AgentRoute.h (the program's AgentRouteTable) as its one request callback. One
// object per process, in the slot of CMongooseServerBase.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/core/AgentRoute.h"
#include "agent/core/CMongooseServerBase.h"

class CMongooseServer : public CMongooseServerBase {
public:
    CMongooseServer();
    ~CMongooseServer() override;

    // Creates the server in the slot on first use.
    static std::shared_ptr<CMongooseServer> Instance();

    using CMongooseServerBase::Start;
    // Reads the settings file (CMongooseSetting: alternates, paths) and starts with the
    // router; TLS ports use the installation's certificate. True when running.
    bool Start(const std::string& path) override;

    std::wstring GetDestPath() const;
    std::wstring GetOrigPath() const;

    // Replaces the row of the route's path, or appends it. Call before Start.
    void SetRoute(AgentRoute route);

    static int begin_request_handler(mg_connection* connection);

private:
    const AgentRoute* FindRoute(const char* path) const;

    std::vector<AgentRoute> m_routes;
    mutable std::mutex m_pathLock;
    std::wstring m_destPath;
    std::wstring m_origPath;
};
