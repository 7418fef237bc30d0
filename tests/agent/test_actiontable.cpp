// The agent's action tables: every action of every module, called by each class of caller
// through the real program, serves exactly the callers its row names; a word that no row
// names gets the module's answer to an action it does not know; and the README's callers
// table is what the tables render to.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "agent/app/AgentRouteTable.h"
#include "tests/support/ActionTableWalk.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/StandInTray.h"

namespace {

using testutil::ActionProbe;
using testutil::AgentProcess;

const char* const MANAGEMENT_ORIGIN = "https://admin.corvane.test";

TEST(AgentActionTable, TheReadmeTableIsTheModulesTables)
{
    EXPECT_EQ(testutil::ReadmeCallerRows("agent"), testutil::RenderCallerRows("agent", AgentRouteActions()))
        << "README.md, \"Who may call the local servers\": the agent's rows are the lines above";
}

// The agent in a namespace of its own, with another machine at the far end of a veth pair.
class AgentActionTableTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_peer.reset(new testutil::PeerMachine(*m_ns));
        if (!m_peer->Ready())
            GTEST_SKIP() << "no veth pair between namespaces here";
        testutil::AgentOptions options;
        options.corvaneasConf = AgentProcess::Conf(std::string("\"pageOrigins\": [\"") + testutil::kTestPageOrigin +
                                                   "\"], \"managementOrigins\": [\"" + MANAGEMENT_ORIGIN + "\"]");
        m_agent.reset(new AgentProcess(*m_ns, options));
        // A tray that stays silent (its port unknown), so the agent's calls to it end at
        // once; the walk speaks for it with the secret it was given.
        testutil::StandInTray::Install(m_agent->Folder());
        m_tray.reset(new testutil::StandInTray(m_agent->Folder()));
        m_tray->SetOptions(R"({"announce": false, "trayport": false})");
        ASSERT_TRUE(m_agent->Start());
        ASSERT_TRUE(m_tray->WaitForStarts(1));
    }
    void TearDown() override
    {
        StopAgent([this] { m_tray->KillAll(); });
        m_tray.reset();
        m_peer.reset();
        if (m_ns)
            m_ns->Leave();
        testutil::AgentProgramTest::TearDown();
    }

    std::unique_ptr<testutil::PeerMachine> m_peer;
    std::unique_ptr<testutil::StandInTray> m_tray;

    testutil::WalkedServer Server() const
    {
        testutil::WalkedServer server;
        server.port = AgentProcess::kPort;
        server.errorLog = [this] { return m_agent->ErrorLog(); };
        server.peer = m_peer.get();
        server.unmatchedForOthers = {"/response"};
        return server;
    }
    std::vector<testutil::CallerClass> Callers() const
    {
        return testutil::CallerClasses(testutil::kTestPageOrigin, MANAGEMENT_ORIGIN, true, m_tray->SecretHeader());
    }
};

TEST_F(AgentActionTableTest, EachActionServesTheCallersOfItsRow)
{
    // A parameter that is not JSON: every action that reads one (the starts of transfers,
    // the sign-in, the pickers) refuses it at once, so nothing starts, waits or changes;
    // the tray's reports ("exitTray", "port") clear only what the silent tray never set.
    const auto probe = [](const std::string& path, const std::string& action) {
        ActionProbe probe;
        if (action.empty() || action == "GET")
            probe.get = true;
        else if (action == "execute" && (path == "/upload" || path == "/viatransfer"))
            probe.fields = {{"_filepath", "/no/such/file"}};
        else
            probe.fields = {{"_param", "x"}};
        return probe;
    };
    testutil::WalkActionTables(Server(), AgentRouteActions(), Callers(), probe);
}

TEST_F(AgentActionTableTest, WordsWithoutRowsGetTheModulesAnswer)
{
    using testutil::UnknownAnswer;
    // A caller that a row refuses keeps the failure answer (the walk above).
    const std::map<std::string, UnknownAnswer> answers = {
        {"/command", UnknownAnswer::Failure},
        {"/send", UnknownAnswer::Failure},
        {"/schedule", UnknownAnswer::Failure},
        {"/upload", UnknownAnswer::Empty},
        {"/response", UnknownAnswer::Empty},
        {"/webpage", UnknownAnswer::Failure},
        {"/update", UnknownAnswer::Failure},
        {"/speedcheck", UnknownAnswer::Failure},
        {"/trayTransferResult", UnknownAnswer::Failure},
        {"/viatransfer", UnknownAnswer::Failure},
    };
    testutil::WalkWordsWithoutRows(Server(), AgentRouteActions(), Callers(), answers);
}

}  // namespace
