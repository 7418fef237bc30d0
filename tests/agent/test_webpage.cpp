// The agent's /webpage module in a program linking the agent code: its own local server,
// the stand-in tray as the tray program, and a real transfer store for the resume list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <future>
#include <thread>

#include "agent/core/AgentAnswers.h"
#include "agent/web/CCorvWebpageModule.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TrayLibraryTest.h"
#include "tests/support/StandInTray.h"

using testutil::HttpAnswer;

namespace {

const std::string kFailure = FailureAnswerText();

class WebpageTest : public testutil::TrayLibraryTest {
protected:
    void SetUp() override
    {
        TrayLibraryTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A started stand-in announces itself within a minute on a busy machine.
        Tray()->SetRunTrayTimeout(60000);
        Tray()->SetHeldRequestTimeouts(20000, 20000, 20000);
    }
    void TearDown() override
    {
        CActivateTransferManagerThread::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        TrayLibraryTest::TearDown();
    }
    static HttpAnswer Page(const std::string& action, const std::string& param, int timeoutMs = 20000)
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/webpage", {{"_action", action}, {"_param", param}}, {},
                                      timeoutMs);
    }
    static std::future<HttpAnswer> PageLater(const std::string& action, const std::string& param)
    {
        return std::async(std::launch::async, [action, param] { return Page(action, param); });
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
    void OpenStore() { ASSERT_TRUE(CTransferInfoDBManager::Instance()->CreateTable(m_dir->file("db"))); }
};

TEST_F(WebpageTest, FrameAnswersWithoutATray)
{
    struct Case {
        const char* action;
        std::string param;
        std::string raw;
    } cases[] = {
        {"version", "", SuccessAnswerText(R"({"value":"1.1.3.357"})")},
        {"Upload", R"({"action":"upload"})", kFailure},
        {"", "", kFailure},
        {"upload", "", SuccessAnswerText(R"({"value":false,"error":2})")},
        {"upload", R"({"action":"download","transferID":"t1"})", SuccessAnswerText(R"({"value":true})")},
        {"download", R"({"action":"download","transferID":"t1","downloadPath":""})",
         SuccessAnswerText(R"({"value":false,"error":2})")},
        {"download", R"(["action","download"])", SuccessAnswerText(R"({"value":true})")},
        {"uploadState", R"({"action":"uploadState","transferID":"never"})", kFailure},
        {"downloadState", R"({"action":"uploadState","transferID":"never"})", kFailure},
        {"uploadPause", R"({"action":"uploadPause","transferID":"never"})",
         SuccessAnswerText(R"({"value":true,"hasTransferID":"false"})")},
        {"downloadCancel", R"({"action":"downloadCancel","transferID":"never","controlID":""})",
         SuccessAnswerText(R"({"value":true,"hasTransferID":"false"})")},
        // Another inner action gets an answer: the failure block.
        {"uploadPause", R"({"action":"uploadCancel","transferID":"x"})", kFailure},
        {"downloadCancel", R"({"action":"downloadPause","transferID":"x"})", kFailure},
        {"immediateOpen", R"({"action":"immediateOpen","transferID":"t2"})", SuccessAnswerText(R"({"value":false})")},
        {"trayVersion", "", SuccessAnswerText(R"({"value":""})")},
        {"openFolder", R"({"action":"openFolder","folderPath":"/tmp"})", SuccessAnswerText("false")},
        {"removeResumeListInfo", "7", SuccessAnswerText(R"({"value":false})")},
        {"getResumeListInfo", R"({"action":"getResumeListInfo","uuid":""})", SuccessAnswerText(R"({"value":false})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.param);
        EXPECT_EQ(Page(c.action, c.param).raw, c.raw);
    }
    // A GET carries no form fields.
    EXPECT_EQ(testutil::HttpGet("127.0.0.1", 38080, "/webpage").raw, kFailure);
    // None of these started the tray.
    EXPECT_TRUE(StandIn().Starts().empty());
}

TEST_F(WebpageTest, PickerStartsTheTrayAndIsHeldUntilItsAnswer)
{
    StandIn().SetScript(R"({"rules": [{"action": "openFileDialog", "body": "true", "post_delay_ms": 300,
        "post_after": [[["_action", "fileinfo"], ["_id", "{field:_id}"], ["_fileinfo", "[\"/h\u00e9/a.txt\"]"]]]}]})");
    HttpAnswer page = Page("openFileDialog", R"({"action":"openFileDialog","uuid":"u-1","resource":"r",
        "allowExtension":"txt","isAddOneFile":"true"})");
    EXPECT_EQ(page.raw, SuccessAnswerText("[\"/h\xC3\xA9/a.txt\"]"));
    EXPECT_EQ(StandIn().Starts().size(), 1u);
    auto forwards = StandIn().Requests("openFileDialog");
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0].fields, (testutil::OrderedPairs{{"_action", "openFileDialog"},
                                                          {"_id", "u-1"},
                                                          {"_resource", "r"},
                                                          {"_allowExtension", "txt"},
                                                          {"_isAddOneFile", "true"}}));
    // A later answer for the same id writes nothing.
    EXPECT_FALSE(Tray()->ResponseCommand(L"u-1", "late"));
}

TEST_F(WebpageTest, WindowRequestsTheirFieldsAndFailures)
{
    ASSERT_TRUE(StartTray());
    StandIn().SetScript(R"({"rules": [{"action": "existDropZone", "body": "true"}]})");
    // Refused before the tray is asked.
    EXPECT_EQ(Page("openFileDialog", R"({"action":"openFileDialog"})").raw, kFailure);
    EXPECT_EQ(Page("addLocalFiles", R"({"action":"addLocalFiles","uuid":"a","filePath":""})").raw, kFailure);
    EXPECT_EQ(Page("showDropZone", R"({"action":"hideDropZone","uuid":"a"})").raw, kFailure);
    EXPECT_TRUE(StandIn().Requests("addLocalFiles").empty());
    EXPECT_TRUE(StandIn().Requests("showDropZone").empty());

    // The drop zone: defaults of the absent keys; held until hideDropZone drops it (failure once).
    std::future<HttpAnswer> drop = PageLater("showDropZone", R"({"action":"showDropZone","uuid":"z","dropId":"d"})");
    ASSERT_TRUE(StandIn().WaitForRequests("showDropZone", 1));
    ASSERT_TRUE(WaitHeld(1));
    auto forward = StandIn().Requests("showDropZone")[0];
    EXPECT_EQ(forward.fields, (testutil::OrderedPairs{{"_action", "showDropZone"},
                                                      {"_id", "z"},
                                                      {"_dropId", "d"},
                                                      {"_x", "0"},
                                                      {"_y", "0"},
                                                      {"_width", "0"},
                                                      {"_height", "0"},
                                                      {"_addEmptyDirectory", "true"},
                                                      {"_debug", "false"}}));
    EXPECT_EQ(Page("existDropZone", R"({"action":"existDropZone","uuid":"z"})").raw,
              SuccessAnswerText(R"({"value":true})"));
    EXPECT_EQ(Page("hideDropZone", R"({"action":"hideDropZone","uuid":"z"})").raw,
              SuccessAnswerText(R"({"value":true})"));
    EXPECT_EQ(drop.get().raw, kFailure);
    EXPECT_EQ(Respond({{"_action", "fileinfo"}, {"_id", "z"}, {"_fileinfo", "late"}}).status, 200);

    // directoryDialog sends an empty default folder; downloadPathDialog the page's.
    std::future<HttpAnswer> dir = PageLater("directoryDialog", R"({"action":"directoryDialog","uuid":"d1",
        "resource":"r","defaultPath":"/ignored"})");
    ASSERT_TRUE(StandIn().WaitForRequests("dirDialog", 1));
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_EQ(StandIn().Requests("dirDialog")[0].Field("_defaultPath"), "");
    EXPECT_EQ(Respond({{"_action", "dirPath"}, {"_id", "d1"}, {"_dirPath", "/picked"}}).status, 200);
    EXPECT_EQ(dir.get().raw, SuccessAnswerText("/picked"));
    std::future<HttpAnswer> path = PageLater("downloadPathDialog", R"({"action":"downloadPathDialog","uuid":"d2",
        "defaultPath":"/home"})");
    ASSERT_TRUE(StandIn().WaitForRequests("downloadPathDialog", 1));
    ASSERT_TRUE(WaitHeld(1));
    EXPECT_EQ(StandIn().Requests("downloadPathDialog")[0].Field("_defaultPath"), "/home");
    EXPECT_EQ(Respond({{"_action", "downloadPath"}, {"_id", "d2"}, {"_result", "/x"}}).status, 200);
    EXPECT_EQ(path.get().raw, SuccessAnswerText("/x"));
    EXPECT_EQ(StandIn().Starts().size(), 1u);
}

TEST_F(WebpageTest, APageThatLeftFreesItsPlace)
{
    ASSERT_TRUE(StartTray());
    StandIn().SetScript(R"({"rules": [{"action": "openFileDialog", "body": "true"}]})");
    // The page gives up once its request is held and closes its connection.
    const std::string body = testutil::MultipartBody(
        {{"_action", "openFileDialog"}, {"_param", R"({"action":"openFileDialog","uuid":"gone"})"}}, "b0undary");
    const std::string request =
        "POST /webpage HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + std::string(testutil::kTestPageOrigin) +
        "\r\nContent-Type: multipart/form-data; "
        "boundary=b0undary\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(38080);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(StandIn().WaitForRequests("openFileDialog", 1));
    ASSERT_TRUE(WaitHeld(1));
    close(fd);
    EXPECT_TRUE(WaitHeld(0));
    // A later answer for it writes nothing.
    EXPECT_FALSE(Tray()->ResponseCommand(L"gone", "late"));
    EXPECT_EQ(Respond({{"_action", "fileinfo"}, {"_id", "gone"}, {"_fileinfo", "late"}}).status, 200);
}

TEST_F(WebpageTest, TrayAnswersOfThePlainActions)
{
    ASSERT_TRUE(StartTray());
    StandIn().SetScript(R"({"rules": [{"action": "getDownloadPath", "body": "/home/\u00e9"},
        {"action": "openFolder", "body": "true"}, {"action": "executeFile", "body": ""},
        {"action": "getTempDirectoryPath", "body": "/tmp/tray"},
        {"path": "/version", "json": {"value": "2.0.0.1"}}]})");
    HttpAnswer path = Page("getDownloadPath", R"({"action":"getDownloadPath"})");
    EXPECT_EQ(path.raw, SuccessAnswerText("{\"value\":true,\"path\":\"/home/\xC3\xA9\"}"));
    EXPECT_EQ(path.Header("Content-Length"), "32");
    EXPECT_EQ(Page("openFolder", R"({"action":"openFolder","folderPath":"/tmp"})").raw, SuccessAnswerText("true"));
    EXPECT_EQ(StandIn().Requests("openFolder")[0].Field("_folderPath"), "/tmp");
    EXPECT_EQ(Page("execute", R"({"action":"execute","path":"/tmp/a.txt"})").raw, SuccessAnswerText("true"));
    EXPECT_EQ(StandIn().Requests("executeFile")[0].Field("_filePath"), "/tmp/a.txt");
    EXPECT_EQ(Page("trayVersion", "").raw, SuccessAnswerText(R"({"value":"2.0.0.1"})"));
    EXPECT_EQ(Page("existDropZone", R"({"action":"existDropZone","uuid":"n"})").raw,
              SuccessAnswerText(R"({"value":false})"));
}

TEST_F(WebpageTest, ResumeListFromTheDomainRows)
{
    OpenStore();
    testutil::WriteFile(m_dir->file("kept.bin"), "12345");
    const std::string kept = m_dir->file("kept.bin");
    const std::string gone = m_dir->file("gone.bin");
    const std::string folder = m_dir->path();
    auto store = CTransferInfoDBManager::Instance();
    const std::wstring uploadFiles =
        Utf8ToWide("[{\"filePath\":\"" + kept + "\",\"fileSize\":5},{\"filePath\":\"" + gone +
                   "\",\"fileSize\":3},{\"filePath\":\"" + folder + "\",\"fileSize\":\"99\"}]");
    ASSERT_TRUE(store->InsertDomainInfo(L"pages.example", "up-1", uploadFiles, true));
    ASSERT_TRUE(store->InsertDomainInfo(L"down.example", "down-1", L"[{\"a\":1}]", false));
    ASSERT_TRUE(store->InsertDomainInfo(L"empty.example", "up-2", L"", true));
    ASSERT_TRUE(store->InsertDomainInfo(L"odd.example", "up-3", L"{\"not\":\"array\"}", true));

    const std::string files = "[{\"filePath\":\"" + kept + "\",\"fileSize\":5,\"isRemove\":false},{\"filePath\":\"" +
                              gone + "\",\"fileSize\":3,\"isRemove\":true},{\"filePath\":\"" + folder +
                              "\",\"fileSize\":\"99\",\"isRemove\":false}]";
    std::string escaped;
    for (char c : files)
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    const std::string param = "{\"transferId\":\"up-1\",\"files\":\"" + escaped + "\",\"isChangeFile\":true}";
    std::string paramEscaped;
    for (char c : param)
        paramEscaped += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(Page("getResumeListInfo", R"({"action":"getResumeListInfo","uuid":"r1","domain":"pages.example",
        "isUpload":true})")
                  .raw,
              SuccessAnswerText("{\"value\":true,\"param\":\"" + paramEscaped + "\"}"));
    EXPECT_EQ(
        Page("getResumeListInfo", R"({"action":"getResumeListInfo","uuid":"r1","domain":"down.example"})").raw,
        SuccessAnswerText(R"({"value":true,"param":"{\"transferId\":\"down-1\",\"files\":\"[{\\\"a\\\":1}]\"}"})"));
    // A long answer (its head, then its body) arrives as the one block it would be.
    std::string longFiles = "[";
    for (int i = 0; i < 8000; ++i)
        longFiles += std::to_string(1000000000 + i) + ",";
    longFiles += "0]";
    ASSERT_TRUE(store->InsertDomainInfo(L"long.example", "down-2", longFiles, false));
    EXPECT_EQ(Page("getResumeListInfo", R"({"action":"getResumeListInfo","uuid":"r1","domain":"long.example"})").raw,
              SuccessAnswerText(R"({"value":true,"param":"{\"transferId\":\"down-2\",\"files\":\")" + longFiles +
                                R"(\"}"})"));
    EXPECT_EQ(Page("getResumeListInfo", R"({"action":"getResumeListInfo","uuid":"r2","domain":"odd.example",
        "isUpload":true})")
                  .raw,
              SuccessAnswerText(R"({"value":true,"param":"{\"transferId\":\"up-3\",\"isChangeFile\":false}"})"));
    for (const char* domain : {"empty.example", "none.example"}) {
        EXPECT_EQ(Page("getResumeListInfo", std::string(R"({"action":"getResumeListInfo","uuid":"r3","isUpload":true,
            "domain":")") + domain + "\"}")
                      .raw,
                  SuccessAnswerText(R"({"value":false})"));
    }
    EXPECT_EQ(Tray()->GetHeldRequestCount(), 0u);
    EXPECT_EQ(
        Page("removeResumeListInfo", R"({"action":"removeResumeListInfo","domain":"pages.example","isUpload":true})")
            .raw,
        SuccessAnswerText(R"({"value":true})"));
    EXPECT_EQ(Page("removeResumeListInfo", R"({"action":"removeResumeListInfo","domain":"none.example"})").raw,
              SuccessAnswerText(R"({"value":true})"));
    EXPECT_EQ(Page("getResumeListInfo", R"({"action":"getResumeListInfo","uuid":"r1","domain":"pages.example",
        "isUpload":true})")
                  .raw,
              SuccessAnswerText(R"({"value":false})"));
}

}  // namespace
