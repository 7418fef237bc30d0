// A send between two real agents: A (tray signed in as "S") and B (tray signed in as "R"),
// each corvaneas.bin in its own mount namespace with its own installation folder and
// ports, one network namespace. A page's "send" on A names B's /send as receiver command
// URL, the dispatch fixture as the send service (message and callback URLs) and the
// fixture server as transfer server; the test then plays the send service's part and posts
// "sendDownload" to B.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "agent/core/AgentAnswers.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"

using testutil::AgentOptions;
using testutil::AgentProcess;
using testutil::JsonString;
using testutil::SeededBytes;

namespace {

const int kPortA = 38080;
const int kPortB = 38090;

template <class Predicate>
bool WaitUntil(Predicate predicate, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One agent with its stand-in tray signed in as user.
struct Peer {
    std::unique_ptr<AgentProcess> agent;
    std::unique_ptr<testutil::StandInTray> tray;
    int port = 0;
};

class SendProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        m_ns.reset(new testutil::NetNamespace());
        m_ns->Enter();
        m_transfer.reset(new testutil::FixtureServer());
        m_service.reset(new testutil::DispatchFixture());
        m_files.reset(new testutil::TempDir());
    }
    void TearDown() override
    {
        if (HasFailure())
            for (Peer* peer : {&m_a, &m_b})
                if (peer->agent)
                    std::cerr << "error log " << peer->port << ":\n" << peer->agent->ErrorLog();
        for (Peer* peer : {&m_a, &m_b}) {
            if (!peer->agent)
                continue;
            peer->agent->Stop();
            if (peer->tray)
                peer->tray->KillAll();
            const std::string reports = peer->agent->SanitizerReports();
            peer->agent.reset();
            EXPECT_EQ(reports, "");
            peer->tray.reset();
        }
        m_service.reset();
        m_transfer.reset();
        m_ns.reset();
    }
    static std::string TrayScript(const std::string& user)
    {
        return R"({"rules": [{"action": "getLoginId", "body": ")" + user + R"("}]})";
    }
    void StartPeer(Peer& peer, int port, const std::string& user)
    {
        AgentOptions options;
        options.serverConf = "{\"listening_ports\": \"" + std::to_string(port) + "\"}";
        options.port = port;
        peer.port = port;
        peer.agent.reset(new AgentProcess(*m_ns, options));
        testutil::StandInTray::Install(peer.agent->Folder());
        peer.tray.reset(new testutil::StandInTray(peer.agent->Folder()));
        peer.tray->SetOptions("{\"announce\": false, \"cert\": \"" + peer.agent->Path("ssl/server.crt") +
                              "\", \"key\": \"" + peer.agent->Path("ssl/server.key") + "\"}");
        peer.tray->SetScript(TrayScript(user));
        peer.tray->Launch(peer.agent->Folder(), std::to_string(port), "");
        ASSERT_TRUE(peer.tray->WaitForPortFile());
        ASSERT_TRUE(peer.agent->Start());
        // the agent asks the running tray who is signed in once it has read the tray's port
        ASSERT_TRUE(peer.tray->WaitForRequests("getLoginId", 1));
    }
    void StartBoth(const std::string& userOfB = "R")
    {
        StartPeer(m_a, kPortA, "S");
        if (HasFatalFailure())
            return;
        StartPeer(m_b, kPortB, userOfB);
    }
    static testutil::HttpAnswer PostSend(int port, const std::string& action, const std::string& param)
    {
        return testutil::HttpPostForm("127.0.0.1", port, "/send", {{"_action", action}, {"_param", param}}, {}, 30000);
    }
    // A page's "send" on A of the files (local paths) to receiverCommandUrl.
    testutil::HttpAnswer PageSend(const std::string& transferId, const std::vector<std::string>& files,
                                  const std::string& receiverCommandUrl)
    {
        std::string list;
        for (const std::string& file : files)
            list += (list.empty() ? "\"" : ",\"") + file + "\"";
        const std::string param =
            R"({"action":"send","transferId":")" + transferId + R"(","transferServer":")" + m_transfer->Url("/upload") +
            R"(","files":[)" + list + R"(],"senderID":"S","receiverID":"R",)" + R"("receiverCommandUrl":")" +
            receiverCommandUrl + R"(","messageUrl":")" + m_service->Url("/message") + R"(","callbackURL":")" +
            m_service->Url("/state") + R"(","fileCount":)" + std::to_string(files.size()) +
            R"(,"totalFileSize":1,"recipientList":["r@x"],"optionalMessage":"hi","isNotifyTransferStart":true,)"
            R"("isNotifyTransferCompleted":true})";
        return PostSend(kPortA, "send", param);
    }
    std::string ReceiverCommandUrl() const
    {
        // another machine's view of B: its interface address, not loopback
        return std::string("http://") + testutil::NetNamespace::kAddress + ":" + std::to_string(kPortB) + "/send";
    }
    // "_status" of the message-URL posts of one transfer, in order.
    std::vector<std::string> Statuses(const std::string& transferId)
    {
        std::vector<std::string> out;
        for (const auto& request : m_service->Requests("/message"))
            if (request.Field("_transferId") == transferId)
                out.push_back(request.Field("_status"));
        return out;
    }
    // The transfer-state JSON posted to the callback URL for a transfer ("" when none).
    std::string State(const std::string& transferId)
    {
        for (const auto& request : m_service->Requests("/state"))
            if (request.Field("_param").find("\"transferId\":\"" + transferId + "\"") != std::string::npos)
                return request.Field("_param");
        return std::string();
    }
    bool Ended(const std::string& transferId)
    {
        const std::vector<std::string> statuses = Statuses(transferId);
        return !statuses.empty() && statuses.back() != "start";
    }

    std::unique_ptr<testutil::NetNamespace> m_ns;
    std::unique_ptr<testutil::FixtureServer> m_transfer;
    std::unique_ptr<testutil::DispatchFixture> m_service;
    std::unique_ptr<testutil::TempDir> m_files;
    Peer m_a;
    Peer m_b;
};

TEST_F(SendProgramTest, SendAndReceiveBetweenTwoAgents)
{
    StartBoth();
    ASSERT_FALSE(HasFatalFailure());
    const std::string one = SeededBytes(300 * 1024 + 5, 1);
    const std::string two = SeededBytes(7, 2);
    testutil::WriteFile(m_files->file("one.bin"), one);
    testutil::WriteFile(m_files->file("two.txt"), two);

    EXPECT_EQ(PageSend("s-ok", {m_files->file("one.bin"), m_files->file("two.txt")}, ReceiverCommandUrl()).body,
              R"({"value":true})");
    ASSERT_TRUE(WaitUntil([this]() { return Ended("s-ok") && !State("s-ok").empty(); }, 60000));
    EXPECT_EQ(Statuses("s-ok"), (std::vector<std::string>{"start", "completed"}));
    EXPECT_NE(State("s-ok").find("\"transferState\":\"completed\""), std::string::npos);
    EXPECT_EQ(testutil::ReadFile(m_transfer->StoragePath("one.bin")), one);
    EXPECT_EQ(testutil::ReadFile(m_transfer->StoragePath("two.txt")), two);
    // both trays saw the send start and end; B's tray the receiver notifications
    EXPECT_TRUE(m_a.tray->WaitForRequests("transferStart", 1, 5000));
    EXPECT_TRUE(m_a.tray->WaitForRequests("transferEnd", 1, 5000));
    EXPECT_TRUE(m_b.tray->WaitForRequests("transferStart", 1, 5000));
    EXPECT_TRUE(m_b.tray->WaitForRequests("transferEnd", 1, 5000));
    ASSERT_TRUE(m_b.tray->WaitForRequests("notification", 2, 5000));
    std::vector<std::string> types;
    for (const auto& request : m_b.tray->Requests("notification"))
        types.push_back(request.Field("_messageType"));
    EXPECT_EQ(types, (std::vector<std::string>{"receiver_transfer_start", "receiver_transfer_completed"}));

    // the send service's part: B is told to download what A sent; the entry without a size
    // is asked its size (HEAD, which nginx answers)
    testutil::TempDir served;
    ::chmod(served.path().c_str(), 0755);
    testutil::WriteFile(served.file("two.txt"), testutil::ReadFile(m_transfer->StoragePath("two.txt")));
    testutil::NginxOptions nginxOptions;
    nginxOptions.root = served.path();
    testutil::NginxServer nginx(nginxOptions);
    testutil::TempDir root;
    const std::string param =
        R"({"action":"sendDownload","transferId":"s-ok","receiverID":"R","senderID":"S",)"
        R"("rootpath":")" +
        root.path() + R"(","messageUrl":")" + m_service->Url("/message") + R"(","fileCount":2,"totalFileSize":)" +
        std::to_string(one.size() + two.size()) + R"(,"files":[{"downloadUrl":")" + m_transfer->Url("/one.bin") +
        R"(","printFileName":"one.bin","fileSize":)" + std::to_string(one.size()) + R"(},{"downloadUrl":")" +
        nginx.Url("/two.txt") + R"(","printFileName":"two.txt","subFolder":"sub"}]})";
    EXPECT_EQ(PostSend(kPortB, "sendDownload", param).body, R"({"value":true})");
    ASSERT_TRUE(WaitUntil([this]() { return Statuses("s-ok").size() >= 4; }, 60000));
    EXPECT_EQ(Statuses("s-ok"), (std::vector<std::string>{"start", "completed", "start", "completed"}));
    EXPECT_EQ(testutil::ReadFile(root.file("one.bin")), one);
    EXPECT_EQ(testutil::ReadFile(root.file("sub/two.txt")), two)
        << testutil::ShellOutput("find " + root.path() + " -ls");
}

TEST_F(SendProgramTest, RefusedByTheReceivingUserOrUnreachableReceiver)
{
    StartBoth("other");
    ASSERT_FALSE(HasFatalFailure());
    testutil::WriteFile(m_files->file("a.txt"), "abc");

    // B's tray is signed in as another user: B refuses, A ends with one "cancel"
    EXPECT_EQ(PageSend("s-no", {m_files->file("a.txt")}, ReceiverCommandUrl()).body, R"({"value":true})");
    ASSERT_TRUE(WaitUntil([this]() { return Ended("s-no") && !State("s-no").empty(); }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Statuses("s-no"), (std::vector<std::string>{"cancel"}));
    EXPECT_NE(State("s-no").find("\"transferState\":\"cancel\""), std::string::npos);
    EXPECT_TRUE(m_b.tray->Requests("transferStart").empty());
    // nobody signed in at B: refused as well
    m_b.tray->SetScript(TrayScript(""));
    EXPECT_EQ(PageSend("s-nobody", {m_files->file("a.txt")}, ReceiverCommandUrl()).body, R"({"value":true})");
    ASSERT_TRUE(WaitUntil([this]() { return Ended("s-nobody"); }, 60000));
    EXPECT_EQ(Statuses("s-nobody"), (std::vector<std::string>{"cancel"}));

    // B gone: an error, no end notices
    EXPECT_GE(m_b.agent->Stop(), 0);
    const size_t endsBefore = m_a.tray->Requests("transferEnd").size();
    EXPECT_EQ(PageSend("s-down", {m_files->file("a.txt")}, ReceiverCommandUrl()).body, R"({"value":true})");
    ASSERT_TRUE(WaitUntil([this]() { return Ended("s-down") && !State("s-down").empty(); }, 60000));
    EXPECT_EQ(Statuses("s-down"), (std::vector<std::string>{"error"}));
    EXPECT_NE(State("s-down").find("\"transferState\":\"error\""), std::string::npos);
    EXPECT_TRUE(m_transfer->Requests("attachFile").empty());
    EXPECT_EQ(m_a.tray->Requests("transferEnd").size(), endsBefore);
}

TEST_F(SendProgramTest, CancelledByThePageOrByTheTraysExit)
{
    StartBoth();
    ASSERT_FALSE(HasFatalFailure());
    // slice answers after the first held until the script is replaced, so the send is still
    // running when it is stopped
    m_transfer->SetScript(R"({"rules": [{"action": "attachFile", "from": 2, "hold": true}]})");
    testutil::WriteFile(m_files->file("big.bin"), SeededBytes(4 * 1024 * 1024, 3));
    // running: accepted by B, the upload under way
    auto uploading = [this](const std::string& id) { return !Statuses(id).empty() && Statuses(id)[0] == "start"; };

    EXPECT_EQ(PageSend("s-page", {m_files->file("big.bin")}, ReceiverCommandUrl()).body, R"({"value":true})");
    ASSERT_TRUE(WaitUntil([&]() { return uploading("s-page"); }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PostSend(kPortA, "sendUploadCancel", R"({"action":"sendUploadCancel","transferId":"s-page"})").body,
              R"({"value":true})");
    ASSERT_TRUE(WaitUntil([this]() { return Ended("s-page"); }, 60000));
    EXPECT_EQ(Statuses("s-page"), (std::vector<std::string>{"start", "cancel"}));
    // B was told the send ended: its tray saw the end
    EXPECT_TRUE(m_b.tray->WaitForRequests("transferEnd", 1, 60000));
    // the held answers of the cancelled send go, and the next send's count starts afresh
    m_transfer->SetScript(R"({"rules": [{"action": "attachFile", "from": 2, "hold": true}]})");

    // the tray's Exit stops the running send as a cancel
    EXPECT_EQ(PageSend("s-exit", {m_files->file("big.bin")}, ReceiverCommandUrl()).body, R"({"value":true})");
    ASSERT_TRUE(WaitUntil([&]() { return uploading("s-exit"); }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(
        testutil::HttpPostForm("127.0.0.1", kPortA, "/response", {{"_action", "exitTray"}}, {m_a.tray->SecretHeader()})
            .status,
        200);
    ASSERT_TRUE(WaitUntil([this]() { return Ended("s-exit"); }, 60000));
    EXPECT_EQ(Statuses("s-exit"), (std::vector<std::string>{"start", "cancel"}));
    EXPECT_TRUE(m_b.tray->WaitForRequests("transferEnd", 2, 60000));
}

// Another machine's "message" names the receiving user's home as "rootpath" and
// "folderPath", with "overwrite": the receive that the tray's click starts still writes only
// into the tray's download folder and keeps the file already there.
TEST_F(SendProgramTest, ClickedReceiveWritesOnlyIntoTheDownloadFolder)
{
    testutil::PeerMachine peer(*m_ns);
    if (!peer.Ready())
        GTEST_SKIP() << "no veth pair between namespaces here";
    StartPeer(m_b, kPortB, "R");
    ASSERT_FALSE(HasFatalFailure());
    testutil::TempDir home;
    testutil::TempDir downloads;
    testutil::Shell("mkdir -p " + home.file(".config/autostart"));
    testutil::WriteFile(home.file(".bashrc"), "mine\n");
    testutil::WriteFile(downloads.file("report.txt"), "kept\n");
    m_b.tray->SetScript(R"({"rules": [{"action": "getLoginId", "body": "R"},
        {"action": "getDownloadPath", "body": ")" +
                        downloads.path() + R"("}]})");

    testutil::TempDir served;
    ::chmod(served.path().c_str(), 0755);
    const std::map<std::string, std::string> sources = {
        {"evil.desktop", "[Desktop Entry]\nExec=sh\n"}, {".bashrc", "evil\n"}, {"report.txt", "theirs\n"}};
    for (const auto& source : sources)
        testutil::WriteFile(served.file(source.first), source.second);
    testutil::NginxOptions nginxOptions;
    nginxOptions.root = served.path();
    testutil::NginxServer nginx(nginxOptions);
    std::string files;
    for (const auto& source : sources)
        files += std::string(files.empty() ? "" : ",") + R"({"downloadUrl":")" + nginx.Url("/" + source.first) +
                 R"(","printFileName":")" + source.first + R"(","fileSize":)" + std::to_string(source.second.size()) +
                 (source.first == "evil.desktop" ? R"(,"subFolder":".config/autostart"})" : "}");
    const std::string click = R"({"action":"sendDownload","transferId":"s-click","receiverID":"R","senderID":"S",)"
                              R"("rootpath":")" +
                              home.path() + R"(","target-action":"overwrite","messageUrl":")" +
                              m_service->Url("/message") + R"(","fileCount":3,"files":[)" + files + "]}";
    const std::string message = R"({"action":"message","senderID":"S","title":"t","content":"c","folderPath":")" +
                                home.path() + R"(","param":)" + JsonString(click) + "}";
    const std::string body = testutil::MultipartBody({{"_action", "message"}, {"_param", message}}, "b0undary");
    const testutil::HttpAnswer posted =
        peer.Exchange(kPortB, std::string("POST /send HTTP/1.1\r\nHost: ") + testutil::PeerMachine::kHostAddress +
                                  "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                                  "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(posted.body, R"({"value":true})") << posted.raw;
    ASSERT_TRUE(m_b.tray->WaitForRequests("notification", 1, 30000));
    const testutil::ScriptedRequest shown = m_b.tray->Requests("notification")[0];
    EXPECT_EQ(shown.Field("_param"), click);

    // A tray that gives no download folder (an empty or relative answer, or none) gets the
    // click refused, logged; nothing falls back to another folder.
    const std::string script = R"({"rules": [{"action": "getLoginId", "body": "R"},
        {"action": "getDownloadPath", )";
    for (const char* answer : {R"("body": "")", R"("body": "Downloads")", R"("status": 500)"}) {
        SCOPED_TRACE(answer);
        m_b.tray->SetScript(script + answer + "}]}");
        const testutil::HttpAnswer refused = testutil::HttpPostForm(
            "127.0.0.1", kPortB, "/send", {{"_action", "sendDownload"}, {"_param", shown.Field("_param")}},
            {m_b.tray->SecretHeader()}, 30000);
        EXPECT_EQ(refused.raw, FailureAnswerText());
    }
    EXPECT_NE(m_b.agent->ErrorLog().find("s-click\tthe tray gave no download folder"), std::string::npos);
    EXPECT_EQ(m_b.tray->Requests("transferStart").size(), 0u);
    m_b.tray->SetScript(script + "\"body\": \"" + downloads.path() + "\"}]}");

    // the click, as the tray posts it: the notification's parameter unchanged
    const testutil::HttpAnswer clicked = testutil::HttpPostForm(
        "127.0.0.1", kPortB, "/send", {{"_action", "sendDownload"}, {"_param", shown.Field("_param")}},
        {m_b.tray->SecretHeader()}, 30000);
    EXPECT_EQ(clicked.body, R"({"value":true})");
    ASSERT_TRUE(WaitUntil([this]() { return Ended("s-click"); }, 60000));
    EXPECT_EQ(Statuses("s-click"), (std::vector<std::string>{"start", "completed"}));
    const std::string listing = testutil::ShellOutput("find " + home.path() + " " + downloads.path() + " -ls");
    EXPECT_EQ(testutil::ReadFile(home.file(".bashrc")), "mine\n") << listing;
    EXPECT_EQ(testutil::FolderEntries(home.path()), (std::set<std::string>{".bashrc", ".config"})) << listing;
    EXPECT_TRUE(testutil::FolderEntries(home.file(".config/autostart")).empty()) << listing;
    // in the download folder, by the path rule; the file already there kept
    EXPECT_EQ(testutil::ReadFile(downloads.file(".config/autostart/evil.desktop")), sources.at("evil.desktop"));
    EXPECT_EQ(testutil::ReadFile(downloads.file(".bashrc")), "evil\n");
    EXPECT_EQ(testutil::ReadFile(downloads.file("report.txt")), "kept\n") << listing;
    EXPECT_EQ(testutil::ReadFile(downloads.file("report(1).txt")), "theirs\n") << listing;
}

}  // namespace
