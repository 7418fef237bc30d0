// The tray's action tables: every action of every module, called by each class of caller
// through the real program, serves exactly the callers its row names (the one table of
// /command and /webpage through each path); a word that no row names gets the module's
// answer to an action it does not know; and the README's callers table is what the tables
// render to.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/core/LocalSecret.h"
#include "tests/support/ActionTableWalk.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tray/server/CMongooseServer.h"

namespace {

using testutil::ActionProbe;

TEST(TrayActionTable, TheReadmeTableIsTheModulesTables)
{
    EXPECT_EQ(testutil::ReadmeCallerRows("tray"), testutil::RenderCallerRows("tray", CMongooseServer::RouteActions()))
        << "README.md, \"Who may call the local servers\": the tray's rows are the lines above";
}

// The tray in a namespace of its own, with a stand-in agent and another machine at the
// far end of a veth pair.
class TrayActionTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        m_ns.reset(new testutil::NetNamespace());
        m_ns->Enter();
        m_peer.reset(new testutil::PeerMachine(*m_ns));
        if (!m_peer->Ready())
            GTEST_SKIP() << "no veth pair between namespaces here";
        m_agent.reset(new testutil::RawHttpServer());
        m_agent->SetDefaultResponse(testutil::RawHttpServer::Response(200));
        testutil::TrayOptions options;
        options.agentHttpPort = m_agent->Port();
        m_tray.reset(new testutil::TrayProcess(m_desktop, options));
        ASSERT_TRUE(m_tray->Start()) << m_tray->Output();
    }
    void TearDown() override
    {
        m_tray.reset();
        m_agent.reset();
        m_peer.reset();
        if (m_ns)
            m_ns->Leave();
        m_ns.reset();
    }

    testutil::TrayDesktop m_desktop;
    std::unique_ptr<testutil::NetNamespace> m_ns;
    std::unique_ptr<testutil::PeerMachine> m_peer;
    std::unique_ptr<testutil::RawHttpServer> m_agent;
    std::unique_ptr<testutil::TrayProcess> m_tray;

    testutil::WalkedServer Server() const
    {
        testutil::WalkedServer server;
        server.port = m_tray->Port() + 1;
        server.errorLog = [this] {
            return testutil::ShellOutput("cat " + testutil::ShellQuote(m_tray->Root()) +
                                         "/log/CORVANE/*_ERROR.LOG 2>/dev/null");
        };
        server.peer = m_peer.get();
        return server;
    }
    // The tray reads no management origins: such a page is an unlisted one there.
    static std::vector<testutil::CallerClass> Callers()
    {
        return testutil::CallerClasses(testutil::kTestPageOrigin, "https://admin.corvane.test", false,
                                       std::string(local_secret::SECRET_HEADER) + ": " + local_secret::Secret());
    }
};

TEST_F(TrayActionTableTest, EachActionServesTheCallersOfItsRow)
{
    // A drop zone that stays open: a picker, drop zone or added-files request of its id
    // is answered and shows nothing.
    const std::string busy = "_id=busy";
    ASSERT_EQ(m_tray->Curl("/command",
                           {"_action=showDropZone", busy, "_dropId=d", "_x=0", "_y=0", "_width=10", "_height=10"}),
              "true");
    // Each answer waits at most 3 s for the zone to show, which a busy machine can take.
    ASSERT_TRUE(testutil::Eventually([&] {
        return m_tray->Curl("/command", {"_action=existDropZone", busy}) == "true";
    }));

    const auto probe = [](const std::string& path, const std::string& action) {
        ActionProbe probe;
        if (action.empty()) {
            probe.get = true;
        } else if (path == "/command" || path == "/webpage") {
            // Serving "terminate" ends the tray: it is checked for refusals only.
            probe.refusalOnly = action == "terminate";
            // Hiding the open zone would let the pickers of its id show.
            probe.fields = {{"_id", action == "hideDropZone" ? "other" : "busy"},
                            {"_param", "{}"},
                            {"_messageCount", "x"},
                            {"_logoutId", "nobody"},
                            {"_scheduleInfo", "x"},
                            {"_filePath", "/no/such/file"},
                            {"_folderPath", "/no/such"},
                            {"_x", "0"},
                            {"_y", "0"},
                            {"_width", "10"},
                            {"_height", "10"}};
        } else if (path == "/upload") {
            probe.fields = {{"_filepath", "/no/such/file"}};
        } else {
            // Not JSON, not a number: each query and transfer command refuses it at once.
            probe.fields = {{"_param", "x"}, {"_transferType", "x"}, {"_filePath", "/no/such/file"}};
        }
        return probe;
    };
    testutil::WalkActionTables(Server(), CMongooseServer::RouteActions(), Callers(), probe);
    EXPECT_EQ(m_tray->WaitExit(0), -1) << "the tray ended (wait status above)\n" << m_tray->Output();
}

TEST_F(TrayActionTableTest, WordsWithoutRowsGetTheModulesAnswer)
{
    using testutil::UnknownAnswer;
    // A caller that a row refuses keeps the failure answer (the walk above).
    const std::map<std::string, UnknownAnswer> answers = {
        {"/command", UnknownAnswer::Empty},      {"/webpage", UnknownAnswer::Empty},
        {"/fileHandle", UnknownAnswer::Failure}, {"/trayTransferCommand", UnknownAnswer::Failure},
        {"/upload", UnknownAnswer::Empty},
    };
    testutil::WalkWordsWithoutRows(Server(), CMongooseServer::RouteActions(), Callers(), answers);
    // "Terminate" is no "terminate".
    EXPECT_EQ(m_tray->WaitExit(0), -1) << "the tray ended (wait status above)\n" << m_tray->Output();
}

}  // namespace
