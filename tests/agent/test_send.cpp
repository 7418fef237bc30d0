// The agent's /send module in a program linking the agent code: its own local server, the
// stand-in tray as the tray program.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "agent/core/AgentAnswers.h"
#include "agent/core/CIotConfig.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TrayLibraryTest.h"
#include "tests/support/StandInTray.h"

using testutil::HttpAnswer;

namespace {

const std::string kFailure = FailureAnswerText();
const std::string kTrue = SuccessAnswerText("true");
const std::string kFalse = SuccessAnswerText("false");
const std::string kSignedIn = SuccessAnswerText(R"({"value":true,"macAddress":"02:C0:4A:00:00:01"})");

class SendTest : public testutil::TrayLibraryTest {
protected:
    void SetUp() override
    {
        TrayLibraryTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        testutil::WriteFile(Path("host.conf"),
                            R"({"url": "http://send.default", "dailyBackupUrl": "http://backup.default",
            "serviceName": "svc.default"})");
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
        // A started stand-in announces itself within a minute on a busy machine.
        Tray()->SetRunTrayTimeout(60000);
        Tray()->SetHeldRequestTimeouts(20000, 20000, 20000);
    }
    void TearDown() override
    {
        CActivateTransferManagerThread::FreeInstance();
        CDailyBackupManager::FreeInstance();
        TrayLibraryTest::TearDown();
    }
    static HttpAnswer Send(const std::string& action, const std::string& param, int timeoutMs = 30000)
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/send", {{"_action", action}, {"_param", param}}, {},
                                      timeoutMs);
    }
    static HttpAnswer FromOtherMachine(const std::string& path, const std::string& action, const std::string& param)
    {
        const std::string body = testutil::MultipartBody({{"_action", action}, {"_param", param}}, "b0undary");
        return testutil::HttpExchange(testutil::NetNamespace::kAddress, 38080,
                                      "POST " + path +
                                          " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                          "Content-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body,
                                      10000, testutil::NetNamespace::kAddress);
    }
    // The stand-in's user (getLoginId) and any further rules.
    void TrayUser(const std::string& user, const std::string& rules = std::string())
    {
        StandIn().SetScript(R"({"rules": [{"action": "getLoginId", "body": ")" + user + "\"}" +
                            (rules.empty() ? "" : "," + rules) + "]}");
    }
    static std::string Login(const std::string& id, const std::string& url, const std::string& extra = std::string())
    {
        return R"({"action":"login","id":")" + id + R"(","url":")" + url + "\"" + extra + "}";
    }
};

TEST_F(SendTest, SignInStartsTheTrayHandsOverAndSignsOut)
{
    TrayUser("alice");
    const std::string signIn = Login("alice", "http://vek.example", R"(,"syncUrl":"http://127.0.0.1:9/sync",
        "messageUrl":"http://msg.example","backupUrl":"http://bk.example","serviceName":"svc","resource":"{\"k\":\"v\"}")");
    EXPECT_EQ(Send("login", signIn).raw, kSignedIn);
    ASSERT_EQ(StandIn().Starts().size(), 1u);
    EXPECT_EQ(StandIn().Starts()[0][3], "http://vek.example");
    auto handOver = StandIn().Requests("setLoginId");
    ASSERT_EQ(handOver.size(), 1u);
    EXPECT_EQ(handOver[0].fields, (testutil::OrderedPairs{{"_action", "setLoginId"},
                                                          {"_loginId", "alice"},
                                                          {"_url", "http://vek.example"},
                                                          {"_dailyBackupUrl", "http://bk.example"},
                                                          {"_messageUrl", "http://msg.example"},
                                                          {"_messageCount", "0"},
                                                          {"_serviceName", "svc"},
                                                          {"_stringTable", "{\"k\":\"v\"}"}}));
    EXPECT_EQ(Tray()->GetLoginId(), L"alice");
    EXPECT_EQ(CIotConfig::Instance()->GetVekUrl(), L"http://vek.example");

    // The same user again: nothing is handed over.
    EXPECT_EQ(Send("login", Login("alice", "")).raw, kSignedIn);
    EXPECT_EQ(StandIn().Requests("setLoginId").size(), 1u);
    EXPECT_EQ(Send("isLogin", R"({"action":"isLogin"})").raw, SuccessAnswerText(R"({"value":true,"id":"alice"})"));

    // Address sync only to the sign-in's sync host.
    EXPECT_EQ(Send("syncIp", R"({"action":"syncIp","url":"http://127.0.0.1:9/sync/ip"})").raw, kTrue);
    EXPECT_EQ(Send("syncIp", R"({"action":"syncIp","url":"http://127.0.0.2:9/sync/ip"})").raw, kFalse);

    // An announced receive holds the sign-out back until it ends or the user signs out.
    EXPECT_EQ(Send("canLogout", R"({"action":"canLogout","id":"alice"})").raw, SuccessAnswerText(R"({"value":true})"));
    EXPECT_EQ(Send("sendTransferStart", R"({"action":"sendTransferStart","receiverId":"alice","transferId":"s1"})").raw,
              kTrue);
    ASSERT_EQ(StandIn().Requests("transferStart").size(), 1u);
    EXPECT_EQ(StandIn().Requests("transferStart")[0].Field("_transferId"), "s1");
    EXPECT_EQ(Send("canLogout", R"({"action":"canLogout","id":"alice"})").raw,
              SuccessAnswerText(R"({"value":false,"error":2})"));
    EXPECT_EQ(Send("canLogout", R"({"action":"canLogout","id":"bob"})").raw,
              SuccessAnswerText(R"({"value":false,"error":1})"));
    EXPECT_EQ(Send("canLogout", R"({"action":"canLogout","id":""})").raw, SuccessAnswerText(R"({"value":false})"));

    // Sign-out: the URL and id must match; then the tray is told and the session emptied.
    EXPECT_EQ(Send("logout", R"({"action":"logout","id":"alice","url":"http://other.example"})").raw,
              SuccessAnswerText(R"({"value":false})"));
    EXPECT_EQ(Tray()->GetLoginId(), L"alice");
    EXPECT_TRUE(StandIn().Requests("logout").empty());
    EXPECT_EQ(Send("logout", R"({"action":"logout","id":"alice","url":"http://vek.example"})").raw,
              SuccessAnswerText(R"({"value":true})"));
    auto logout = StandIn().Requests("logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].fields,
              (testutil::OrderedPairs{{"_action", "logout"}, {"_logoutId", "alice"}, {"_url", "http://vek.example"}}));
    EXPECT_EQ(Tray()->GetLoginId(), L"");
    EXPECT_EQ(Tray()->GetSendTransferStartCount(), 0);
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    EXPECT_EQ(config->GetVekUrl(), L"http://send.default");
    EXPECT_EQ(config->GetDailyBackupUrl(), L"http://backup.default");
    EXPECT_EQ(config->GetMessageUrl(), L"");
    EXPECT_EQ(config->GetServiceName(), L"svc.default");
    EXPECT_EQ(Send("canLogout", R"({"action":"canLogout","id":"alice"})").raw, SuccessAnswerText(R"({"value":true})"));
}

TEST_F(SendTest, TheTraysExitEndsTheAnnouncedReceives)
{
    ASSERT_TRUE(StartTray());
    TrayUser("alice");
    EXPECT_EQ(Send("sendTransferStart", R"({"action":"sendTransferStart","receiverId":"alice","transferId":"s1"})").raw,
              kTrue);
    EXPECT_EQ(Tray()->GetSendTransferStartCount(), 1);
    EXPECT_EQ(testutil::HttpPostForm("127.0.0.1", 38080, "/response", {{"_action", "exitTray"}},
                                     {testutil::OwnSecretHeader()})
                  .status,
              200);
    EXPECT_EQ(Tray()->GetSendTransferStartCount(), 0);
    EXPECT_EQ(Send("canLogout", R"({"action":"canLogout","id":"alice"})").raw, SuccessAnswerText(R"({"value":true})"));
}

TEST_F(SendTest, SignInFailures)
{
    std::shared_ptr<CIotConfig> config = CIotConfig::Instance();
    // No tray and no URL: refused, nothing started.
    EXPECT_EQ(Send("login", Login("alice", "")).raw, SuccessAnswerText(R"({"value":false})"));
    EXPECT_TRUE(StandIn().Starts().empty());
    // A tray that cannot start: error 2, and all four session values are emptied (the
    // start waits out its bound, shorter here).
    StandIn().SetOptions(R"({"exit_status": 3})");
    Tray()->SetRunTrayTimeout(10000);
    EXPECT_EQ(Send("login", Login("alice", "http://vek.example", R"(,"messageUrl":"http://m","serviceName":"s")")).raw,
              SuccessAnswerText(R"({"value":false,"error":2})"));
    Tray()->SetRunTrayTimeout(60000);
    EXPECT_EQ(config->GetVekUrl(), L"http://send.default");
    EXPECT_EQ(config->GetMessageUrl(), L"");
    EXPECT_EQ(config->GetServiceName(), L"svc.default");
    StandIn().KillAll();
    StandIn().SetOptions("{}");
    ASSERT_TRUE(StartTray());

    // A running tray with nobody signed in and no URL: error 1.
    TrayUser("");
    EXPECT_EQ(Send("login", Login("alice", "")).raw, SuccessAnswerText(R"({"value":false,"error":1})"));
    // A refused hand-over answers false; the session values stay stored.
    TrayUser("", R"({"action": "setLoginId", "status": 500})");
    EXPECT_EQ(Send("login", Login("alice", "http://vek.example")).raw, SuccessAnswerText(R"({"value":false})"));
    EXPECT_EQ(config->GetVekUrl(), L"http://vek.example");
    EXPECT_EQ(Tray()->GetLoginId(), L"");
    // The same user with a new service whose hand-over fails: false as well.
    TrayUser("alice", R"({"action": "setLoginId", "status": 500})");
    EXPECT_EQ(Send("login", Login("alice", "http://vek2.example")).raw, SuccessAnswerText(R"({"value":false})"));
    // Another user takes over.
    TrayUser("alice");
    EXPECT_EQ(Send("login", Login("bob", "http://vek3.example")).raw, kSignedIn);
    EXPECT_EQ(Tray()->GetLoginId(), L"bob");
    EXPECT_EQ(Send("Login", Login("bob", "")).raw, kFailure);
}

TEST_F(SendTest, WorkActionsCheckTheSignedInUser)
{
    ASSERT_TRUE(StartTray());
    TrayUser("alice", R"({"action": "getDownloadPath", "body": "/home/alice"})");
    struct Case {
        const char* action;
        std::string param;
        std::string raw;
    } cases[] = {
        {"send", R"({"action":"send","senderID":"Alice","transferId":"t1"})", kFailure},
        {"send", R"({"action":"send","senderID":"alice","transferId":""})", kFailure},
        {"send", R"({"action":"send","senderID":"alice","transferId":"t1"})", SuccessAnswerText(R"({"value":true})")},
        {"sendUploadCancel", R"({"action":"sendUploadCancel","transferId":""})",
         SuccessAnswerText(R"({"value":true})")},
        {"sendDownload", R"({"action":"sendDownload","receiverID":"alice","transferId":"t2"})", kFailure},
        {"sendDownload", R"({"action":"sendDownload","receiverID":"alice","transferId":"t2","rootpath":"/tmp"})",
         SuccessAnswerText(R"({"value":true})")},
        {"restore", R"({"action":"restore","userId":"alice"})", kTrue},
        {"restore", R"({"action":"restore","userId":"bob"})", kFalse},
        {"insertSchedule", R"({"action":"insertSchedule","userId":"bob","backupId":"b1"})", kFalse},
        {"insertSchedule", R"([{"action":"insertSchedule","userId":"alice"}])", kFalse},
        {"getDownloadPath", R"({"action":"getDownloadPath","id":"alice"})",
         SuccessAnswerText(R"({"value":true,"path":"/home/alice"})")},
        {"getDownloadPath", R"({"action":"getDownloadPath","id":"bob"})", SuccessAnswerText(R"({"value":false})")},
        {"openFolder", R"({"action":"openFolder","id":"bob","folderPath":"/tmp"})", kFalse},
        {"sendTransferStart", R"({"action":"sendTransferStart","receiverId":"bob","transferId":"s"})", kFalse},
        {"sendTransferEnd", R"({"action":"sendTransferEnd","transferId":"never"})", kTrue},
        {"hideDropZone", R"({"action":"hideDropZone","uuid":"z"})", SuccessAnswerText("")},
        {"hideDropZone", R"({"action":"hideDropZone","uuid":""})", kFailure},
        {"openFileDialog", R"({"action":"openFileDialog","id":"bob","uuid":"u"})", kFailure},
        {"getAgentInfo", R"({"action":"getAgentInfo"})",
         SuccessAnswerText(R"({"ip":"10.77.0.2","macAddress":"02:C0:4A:00:00:01"})")},
        {"getAgentInfo", R"({"action":"other"})", SuccessAnswerText("")},
        {"version", "garbage", SuccessAnswerText(R"({"value":"1.1.3.357"})")},
        {"message", "[1]", SuccessAnswerText(R"({"value":false})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.param);
        EXPECT_EQ(Send(c.action, c.param).raw, c.raw);
    }
    EXPECT_EQ(StandIn().Requests("transferEnd").size(), 1u);
    EXPECT_TRUE(StandIn().Requests("openFileDialog").empty());

    // The drop zone of the send page: absent flags are false; held until the tray answers.
    std::future<HttpAnswer> drop = std::async(std::launch::async, [] {
        return Send("showDropZone", R"({"action":"showDropZone","id":"alice","uuid":"dz","x":5})");
    });
    ASSERT_TRUE(StandIn().WaitForRequests("showDropZone", 1));
    auto forward = StandIn().Requests("showDropZone")[0];
    EXPECT_EQ(forward.Field("_x") + forward.Field("_addEmptyDirectory") + forward.Field("_debug"), "5falsefalse");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Tray()->ResponseCommand(L"dz", "[\"dropped\"]") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(drop.get().raw, SuccessAnswerText("[\"dropped\"]"));
}

TEST_F(SendTest, OtherMachinesReachOnlyWhatASendingAgentPosts)
{
    ASSERT_TRUE(StartTray());
    TrayUser("alice");
    EXPECT_EQ(FromOtherMachine("/send", "login", Login("mallory", "http://evil.example")).raw, kFailure);
    EXPECT_EQ(FromOtherMachine("/send", "sendUploadCancel", R"({"action":"sendUploadCancel","transferId":"t"})").raw,
              kFailure);
    EXPECT_EQ(FromOtherMachine("/send", "getAgentInfo", R"({"action":"getAgentInfo"})").raw, kFailure);
    EXPECT_TRUE(StandIn().Requests("setLoginId").empty());
    EXPECT_EQ(FromOtherMachine("/send", "sendTransferStart",
                               R"({"action":"sendTransferStart","receiverId":"alice","transferId":"s9"})")
                  .raw,
              kTrue);
    EXPECT_EQ(Tray()->GetSendTransferStartCount(), 1);
    EXPECT_EQ(FromOtherMachine("/send", "sendTransferEnd", R"({"action":"sendTransferEnd","transferId":"s9"})").raw,
              kTrue);
    EXPECT_EQ(Tray()->GetSendTransferStartCount(), 0);
    EXPECT_EQ(FromOtherMachine("/send", "message", R"({"action":"message","title":"t"})").raw,
              SuccessAnswerText(R"({"value":true})"));
    EXPECT_EQ(StandIn().Requests("notification").size(), 1u);
    for (const char* path : {"/webpage", "/trayTransferResult"})
        EXPECT_EQ(FromOtherMachine(path, "version", "").raw, kFailure);
}

}  // namespace
