// Base fixture for tests of the agent program (AgentProcess): SetUp skips the test where
// namespaces are not available, else makes a fresh network namespace and moves the test's
// thread into it; TearDown ends the agent the test made (EndAgent) and then the namespace.
// A fixture with more parts calls SetUp first (and returns when IsSkipped()), and ends its
// parts before it calls TearDown.
//
// AgentPeerTest adds another machine at the far end of a veth pair (m_peer): its SetUp skips
// the test where no veth pair can be made, its TearDown removes the peer and then calls
// the base's.
//
// Header only: the base is a template so that parameterized fixtures can have one too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/PeerMachine.h"

namespace testutil {

template <class Base>
class AgentProgramFixture : public Base {
protected:
    void SetUp() override
    {
        if (!NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        m_ns.reset(new NetNamespace());
        m_ns->Enter();
    }
    void TearDown() override
    {
        EndAgent();
        m_ns.reset();
    }
    // Removes the agent (its destructor stops a running daemon), expecting no sanitizer
    // report from its programs up to then.
    void EndAgent()
    {
        if (m_agent) {
            const std::string reports = m_agent->SanitizerReports();
            m_agent.reset();
            EXPECT_EQ(reports, "");
        }
    }

    // Stops the agent (expecting a clean stop), calls afterStop when given (to end what the
    // agent started, such as a stand-in tray), and removes the agent, expecting no sanitizer
    // report from its programs.
    void StopAgent(const std::function<void()>& afterStop = nullptr)
    {
        if (!m_agent)
            return;
        EXPECT_GE(m_agent->Stop(), 0);
        const std::string reports = m_agent->SanitizerReports();
        if (afterStop)
            afterStop();
        m_agent.reset();
        EXPECT_EQ(reports, "");
    }

    std::unique_ptr<NetNamespace> m_ns;
    std::unique_ptr<AgentProcess> m_agent;
};

using AgentProgramTest = AgentProgramFixture<::testing::Test>;

class AgentPeerTest : public AgentProgramTest {
protected:
    void SetUp() override
    {
        AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_peer.reset(new PeerMachine(*m_ns));
        if (!m_peer->Ready())
            GTEST_SKIP() << "no veth pair between namespaces here";
    }
    void TearDown() override
    {
        m_peer.reset();
        AgentProgramTest::TearDown();
    }

    std::unique_ptr<PeerMachine> m_peer;
};

}  // namespace testutil
