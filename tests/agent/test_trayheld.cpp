// Page requests held for a tray dialog, in a program linking the agent code: a handler on
// the agent's own server makes the dialog call as a request module does, the stand-in tray
// answers the forward and later posts the user's choice to /response.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "agent/core/AgentAnswers.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvParser.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TrayLibraryTest.h"
#include "tests/support/StandInTray.h"

using testutil::HttpAnswer;

namespace {

const std::string kFailure = FailureAnswerText();

// What a request module does: parse, make the dialog call, answer failure when it failed.
void DialogRoute(RouteRequest& request)
{
    CCorvParser form;
    if (!form.Parse(request.connection)) {
        WriteFailureAnswer(request.connection);
        return;
    }
    const std::wstring kind = form.GetValue(L"_kind");
    const std::wstring id = form.GetValue(L"_id");
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    bool answered = false;
    if (kind == L"file")
        answered = tray->SendOpenFileDialog(request.connection, id, L"res", true, L"txt,pdf");
    else if (kind == L"dir")
        answered = tray->SendDirDialog(request.connection, id, L"res", L"/home");
    else if (kind == L"download")
        answered = tray->SendDownloadPathDialog(request.connection, id, L"res", L"/home");
    else if (kind == L"select")
        answered = tray->SendSelectFolderDialog(request.connection, id, L"res", L"/home");
    else if (kind == L"drop")
        answered = tray->SendShowDropZone(request.connection, id, L"drop-1", 10, 20, 300, 200, true, false);
    else if (kind == L"add")
        answered = tray->SendAddLocalFiles(request.connection, id, L"/tmp/x");
    if (!answered)
        WriteFailureAnswer(request.connection);
}

class HeldTest : public testutil::TrayLibraryTest {
protected:
    void AddRoutes(CMongooseServer& server) override
    {
        server.SetRoute({"/testDialog", DialogRoute, false, local_callers::Loopback});
    }
    void SetUp() override
    {
        TrayLibraryTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(StartTray());
    }
    static HttpAnswer Dialog(const std::string& kind, const std::string& id, int timeoutMs = 60000)
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/testDialog", {{"_kind", kind}, {"_id", id}}, {}, timeoutMs);
    }
    static std::future<HttpAnswer> DialogLater(const std::string& kind, const std::string& id)
    {
        return std::async(std::launch::async, [kind, id] { return Dialog(kind, id); });
    }
    static HttpAnswer Respond(const std::vector<std::pair<std::string, std::string>>& fields)
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/response", fields, {testutil::OwnSecretHeader()});
    }
    bool WaitHeld(size_t count)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Tray()->GetHeldRequestCount() != count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

TEST_F(HeldTest, TheTraysAnswerReachesTheWaitingPage)
{
    // "a", "é" (two bytes), "b": Content-Length 4.
    StandIn().SetScript(R"({"rules": [{"action": "openFileDialog", "body": "true", "post_delay_ms": 300,
        "post_after": [[["_action", "fileinfo"], ["_id", "{field:_id}"], ["_fileinfo", "a\u00e9b"]]]}]})");
    HttpAnswer page = Dialog("file", "req-1");
    EXPECT_EQ(page.raw, SuccessAnswerText("a\xC3\xA9"
                                          "b"));
    EXPECT_EQ(page.Header("Content-Length"), "4");
    EXPECT_EQ(Tray()->GetHeldRequestCount(), 0u);
    auto forwards = StandIn().Requests("openFileDialog");
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0].fields, (testutil::OrderedPairs{{"_action", "openFileDialog"},
                                                          {"_id", "req-1"},
                                                          {"_resource", "res"},
                                                          {"_allowExtension", "txt,pdf"},
                                                          {"_isAddOneFile", "true"}}));
    // The answer is gone: the same post again writes nothing anywhere.
    EXPECT_FALSE(Tray()->ResponseCommand(L"req-1", "late"));
}

TEST_F(HeldTest, EveryDialogKindAndItsSuccessRule)
{
    struct Case {
        const char* kind;
        const char* action;
        const char* responseAction;
        const char* responseField;
        const char* forwardBody;
        bool held;
        std::vector<std::string> fieldNames;
    } cases[] = {
        {"file", "openFileDialog", "fileinfo", "_fileinfo", "false", false, {}},
        {"add", "addLocalFiles", "fileinfo", "_fileinfo", "true", true, {"_action", "_id", "_filePath"}},
        {"add", "addLocalFiles", "fileinfo", "_fileinfo", "ok", false, {}},
        {"drop",
         "showDropZone",
         "fileinfo",
         "_fileinfo",
         "anything",
         true,
         {"_action", "_id", "_dropId", "_x", "_y", "_width", "_height", "_addEmptyDirectory", "_debug"}},
        {"dir", "dirDialog", "dirPath", "_dirPath", "", true, {"_action", "_id", "_resource", "_defaultPath"}},
        {"download",
         "downloadPathDialog",
         "downloadPath",
         "_result",
         "x",
         true,
         {"_action", "_id", "_resource", "_defaultPath"}},
        {"select",
         "selectFolderDialog",
         "selectFolderPath",
         "_selectFolderPath",
         "y",
         true,
         {"_action", "_id", "_resource", "_defaultPath"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " answered " + c.forwardBody);
        const std::string id = "id-" + std::to_string(++n);
        StandIn().ClearLog();
        StandIn().SetScript(std::string(R"({"rules": [{"action": ")") + c.action + R"(", "body": ")" + c.forwardBody +
                            R"(", "post_delay_ms": 200, "post_after": [[["_action", ")" + c.responseAction +
                            R"("], ["_id", "{field:_id}"], [")" + c.responseField + R"(", "/picked/)" + c.kind +
                            R"("]]]}]})");
        HttpAnswer page = Dialog(c.kind, id);
        if (c.held) {
            EXPECT_EQ(page.raw, SuccessAnswerText(std::string("/picked/") + c.kind));
            auto forwards = StandIn().Requests(c.action);
            ASSERT_EQ(forwards.size(), 1u);
            EXPECT_EQ(forwards[0].FieldNames(), c.fieldNames);
            if (std::string(c.kind) == "drop") {
                // Numbers as decimal text, flags as "true" or "false".
                EXPECT_EQ(forwards[0].Field("_dropId"), "drop-1");
                EXPECT_EQ(forwards[0].Field("_x") + "," + forwards[0].Field("_y") + "," + forwards[0].Field("_width") +
                              "," + forwards[0].Field("_height"),
                          "10,20,300,200");
                EXPECT_EQ(forwards[0].Field("_addEmptyDirectory") + forwards[0].Field("_debug"), "truefalse");
            }
        } else {
            EXPECT_EQ(page.raw, kFailure);
            EXPECT_EQ(StandIn().Requests(c.action).size(), 1u);
        }
        EXPECT_TRUE(WaitHeld(0));
    }
}

TEST_F(HeldTest, PortZeroAnswersOnceAndSendsNothing)
{
    Tray()->SetCorvIotTrayPort(0);
    StandIn().ClearLog();
    EXPECT_EQ(Dialog("dir", "p0").raw, kFailure);
    EXPECT_TRUE(StandIn().Requests().empty());
    EXPECT_EQ(Tray()->GetHeldRequestCount(), 0u);
}

TEST_F(HeldTest, ANewerRequestWithTheSameIdReplacesTheHeldOne)
{
    StandIn().SetScript(R"({"rules": [{"action": "dirDialog", "body": ""}]})");
    std::future<HttpAnswer> first = DialogLater("dir", "same");
    ASSERT_TRUE(StandIn().WaitForRequests("dirDialog", 1));
    ASSERT_TRUE(WaitHeld(1));
    std::future<HttpAnswer> second = DialogLater("dir", "same");
    // The first one ends with the failure answer, once.
    EXPECT_EQ(first.get().raw, kFailure);
    ASSERT_TRUE(StandIn().WaitForRequests("dirDialog", 2));
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_EQ(Respond({{"_action", "dirPath"}, {"_id", "same"}, {"_dirPath", "/second"}}).status, 200);
    EXPECT_EQ(second.get().raw, SuccessAnswerText("/second"));
}

TEST_F(HeldTest, SixteenHeldAtMostAndResponseStaysServed)
{
    StandIn().SetScript(R"({"rules": [{"action": "openFileDialog", "body": "true"}]})");
    std::vector<std::future<HttpAnswer>> pages;
    for (int i = 0; i < 16; ++i)
        pages.push_back(DialogLater("file", "h" + std::to_string(i)));
    ASSERT_TRUE(WaitHeld(16));
    // The 17th gets the failure answer, not held (a held page would get none within the
    // client's minute: the picker holds 30 minutes); the tray is not asked.
    EXPECT_EQ(Dialog("file", "h16").raw, kFailure);
    EXPECT_EQ(StandIn().Requests("openFileDialog").size(), 16u);
    // /response and other modules are still served.
    EXPECT_EQ(Respond({{"_action", "fileinfo"}, {"_id", "nobody"}}).status, 200);
    EXPECT_EQ(testutil::HttpGet("127.0.0.1", 38080, "/deviceId").status, 200);
    // One answered frees its place.
    EXPECT_EQ(Respond({{"_action", "fileinfo"}, {"_id", "h3"}, {"_fileinfo", "three"}}).status, 200);
    EXPECT_EQ(pages[3].get().raw, SuccessAnswerText("three"));
    // Shut-down: every held page gets the failure answer once, and the server stops in time.
    const auto stop = std::chrono::steady_clock::now();
    CCorvIotTrayManager::FreeInstance();
    for (int i = 0; i < 16; ++i) {
        if (i != 3) {
            EXPECT_EQ(pages[i].get().raw, kFailure) << i;
        }
    }
    CMongooseServerBase::FreeInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::minutes(1));
}

TEST_F(HeldTest, TimeOutsAndForgottenRequests)
{
    Tray()->SetHeldRequestTimeouts(400, 60000, 400);
    StandIn().SetScript(R"({"rules": [{"action": "dirDialog", "body": ""}, {"action": "showDropZone", "body": ""},
                                       {"action": "hideDropZone", "request": 1, "status": 500},
                                       {"action": "hideDropZone", "body": ""}]})");
    // A picker nobody answers: the failure answer after its bound; a late answer writes nothing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Dialog("dir", "slow").raw, kFailure);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    EXPECT_FALSE(Tray()->ResponseCommand(L"slow", "late"));
    EXPECT_EQ(Tray()->GetHeldRequestCount(), 0u);

    // A drop zone: a failed hide keeps it held, a successful one forgets it (failure answer).
    std::future<HttpAnswer> drop = DialogLater("drop", "dz");
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_FALSE(Tray()->SendHideDropZone(L"dz"));
    EXPECT_TRUE(Tray()->IsExistCommand(L"dz"));
    EXPECT_TRUE(Tray()->SendHideDropZone(L"dz"));
    EXPECT_FALSE(Tray()->IsExistCommand(L"dz"));
    EXPECT_EQ(drop.get().raw, kFailure);
    // An answer for an id never held writes nothing.
    EXPECT_FALSE(Tray()->ResponseCommand(L"never", "x"));
}

TEST_F(HeldTest, APageThatLeftNeverGetsAnotherPagesAnswer)
{
    StandIn().SetScript(R"({"rules": [{"action": "dirDialog", "body": ""}]})");
    // A page sends its request and closes its connection.
    {
        const std::string body = testutil::MultipartBody({{"_kind", "dir"}, {"_id", "gone"}}, "bnd");
        const std::string request =
            "POST /testDialog HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
            "boundary=bnd\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(38080);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        ASSERT_TRUE(WaitHeld(1));
        close(fd);
    }
    // Another page waits on a new connection (the page that left frees its place meanwhile).
    std::future<HttpAnswer> other = DialogLater("dir", "stays");
    ASSERT_TRUE(StandIn().WaitForRequests("dirDialog", 2));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Tray()->IsExistCommand(L"stays") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Respond({{"_action", "dirPath"}, {"_id", "gone"}, {"_dirPath", "/for-the-gone-page"}}).status, 200);
    EXPECT_EQ(Respond({{"_action", "dirPath"}, {"_id", "stays"}, {"_dirPath", "/mine"}}).status, 200);
    EXPECT_EQ(other.get().raw, SuccessAnswerText("/mine"));
    EXPECT_TRUE(WaitHeld(0));
}

TEST_F(HeldTest, AskResumeIsTrueOnlyWhenAnswered)
{
    StandIn().SetScript(R"({"rules": [{"action": "openAskResumeDialog", "status": 503}]})");
    EXPECT_FALSE(Tray()->SendOpenAskResumeDialog("t", L"/f", L"f (1)", 1, false, L"en", L"{}"));
    EXPECT_EQ(StandIn().Requests("openAskResumeDialog").size(), 5u);
    StandIn().ClearLog();
    StandIn().SetScript(R"({"rules": [{"action": "openAskResumeDialog", "request": 1, "status": 503},
                                       {"action": "openAskResumeDialog", "body": ""}]})");
    EXPECT_TRUE(Tray()->SendOpenAskResumeDialog("t", L"/f", L"f (1)", 1, false, L"en", L"{}"));
    EXPECT_EQ(StandIn().Requests("openAskResumeDialog").size(), 2u);
}

}  // namespace
