// Base fixture for in-process tests of the agent's calls into the tray: AgentLibraryTest
// (namespaces, installation folder, certificate) plus the agent's own local server running
// in this process (so /response takes the tray's announcement and answers) and the
// stand-in tray installed as /opt/corvane-agent/corvanest.bin. StartTray() has the tray
// supervisor start it and wait for its port. TearDown releases the supervisor (which tells
// the stand-in to quit), the server and the configuration, and kills what is left.
//
// Header only: programs that do not link agent_core never see it.
#pragma once

#include <memory>

#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/core/CMongooseServer.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/StandInTray.h"

namespace testutil {

class TrayLibraryTest : public AgentLibraryTest {
protected:
    void SetUp() override
    {
        AgentLibraryTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        StandInTray::Install("/opt/corvane-agent");
        m_standIn.reset(new StandInTray("/opt/corvane-agent"));
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
        if (StartServer()) {
            AddRoutes(*CMongooseServer::Instance());
            ASSERT_TRUE(CMongooseServer::Instance()->Start(Path("server.conf")));
        }
    }
    void TearDown() override
    {
        AgentLibraryTest::TearDown();
        if (m_standIn)
            m_standIn->KillAll();
    }

    // Whether SetUp starts the agent's local server (override to skip it).
    virtual bool StartServer() const { return true; }
    // Adds test routes to the server before it starts (for example a handler that makes a
    // dialog call as a request module would).
    virtual void AddRoutes(CMongooseServer&) {}

    std::shared_ptr<CCorvIotTrayManager> Tray() { return CCorvIotTrayManager::Instance(); }
    StandInTray& StandIn() { return *m_standIn; }

    // The supervisor starts the stand-in and waits for its announcement.
    bool StartTray()
    {
        Tray()->RunCorvanest();
        return Tray()->GetCorvIotTrayPort() != 0;
    }

    std::unique_ptr<StandInTray> m_standIn;
};

}  // namespace testutil
