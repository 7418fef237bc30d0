// Base fixture for tests of the tray program on a network of its own: StartTray() makes a
// fresh network namespace and moves the test's thread into it, answers the tray's calls to
// its agent with a stand-in that says 200 to every post, optionally puts another machine at
// the far end of a veth pair (m_peer), and starts the tray (m_tray) on a desktop made
// outside the namespace. It skips the test where namespaces or veth pairs are not
// available: callers return when IsSkipped() or HasFatalFailure(). TearDown ends the tray,
// the peer and then the namespace.
//
// Header only, as the tests that use it link the support library.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TrayDesktop.h"

namespace testutil {

class TrayPeerTest : public ::testing::Test {
protected:
    void StartTray(bool withPeer, const std::map<std::string, std::string>& environment = {},
                   const std::vector<std::string>& peerAddresses = {})
    {
        if (!NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        m_ns.reset(new NetNamespace());
        m_ns->Enter();
        m_entered = true;
        if (withPeer) {
            m_peer.reset(new PeerMachine(*m_ns, peerAddresses));
            if (!m_peer->Ready())
                GTEST_SKIP() << "no veth pair between namespaces here";
        }
        m_agent.SetDefaultResponse(RawHttpServer::Response(200));
        TrayOptions options;
        options.agentHttpPort = m_agent.Port();
        options.environment = environment;
        m_tray.reset(new TrayProcess(m_desktop, options));
        ASSERT_TRUE(m_tray->Start()) << m_tray->Output();
    }
    void TearDown() override
    {
        m_tray.reset();
        m_peer.reset();
        if (m_entered)
            m_ns->Leave();
        m_ns.reset();
    }

    RawHttpServer m_agent;
    TrayDesktop m_desktop;
    std::unique_ptr<NetNamespace> m_ns;
    bool m_entered = false;
    std::unique_ptr<PeerMachine> m_peer;
    std::unique_ptr<TrayProcess> m_tray;
};

}  // namespace testutil
