// Page transfers through /webpage and the tray's results on /trayTransferResult, in a
// program linking the agent code: its own local server and job manager, the fixture server
// as the upload server, nginx as the download server, a real transfer store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "agent/core/AgentAnswers.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TrayLibraryTest.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"

using testutil::HttpAnswer;
using testutil::SeededBytes;

namespace {

const std::string kFailure = FailureAnswerText();
const std::string kEmpty = SuccessAnswerText("");

// SetUp makes the store and the folders; the two servers start in the tests that ask for them. A
// test without one leaves its pointer null, and the resets in TearDown accept that.
class WebTransfersTest : public testutil::TrayLibraryTest {
protected:
    void SetUp() override
    {
        TrayLibraryTest::SetUp();
        // GoogleTest's ASSERT and SKIP macros return only from the function they stand in, so a
        // skip or failure in the base SetUp must be looked up here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(CTransferInfoDBManager::Instance()->CreateTable("/opt/corvane-agent"));
        m_files.reset(new testutil::TempDir());
        ASSERT_EQ(::mkdir(m_files->file("served").c_str(), 0755), 0);
    }
    // GoogleTest calls this even after SetUp returned early, so the steps must cope with something
    // that was not made. The agent's side is freed before the servers it talks to, and m_files is
    // left to the destructor, so the folders outlast both.
    void TearDown() override
    {
        CActivateTransferManagerThread::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        m_nginx.reset();
        m_fixture.reset();
        TrayLibraryTest::TearDown();
    }
    // Starts nginx on the first call of a test and returns the same server afterwards. limitRate
    // counts on that first call alone: after Nginx(131072), a plain Nginx() returns the limited
    // server.
    testutil::NginxServer& Nginx(long long limitRate = 0)
    {
        if (!m_nginx) {
            testutil::NginxOptions options;
            options.root = m_files->file("served");
            options.limitRate = limitRate;
            m_nginx.reset(new testutil::NginxServer(options));
        }
        return *m_nginx;
    }
    static HttpAnswer Page(const std::string& action, const std::string& param)
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/webpage", {{"_action", action}, {"_param", param}}, {},
                                      20000);
    }
    static HttpAnswer TrayResult(const std::vector<std::pair<std::string, std::string>>& fields)
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/trayTransferResult", fields, {testutil::OwnSecretHeader()});
    }
    // Polls the state action until its answer names the state word; the last answer.
    static std::string PollUntil(const std::string& action, const std::string& id, const std::string& word,
                                 int timeoutMs = 60000)
    {
        const std::string param = "{\"action\":\"" + action + "\",\"transferID\":\"" + id + "\"}";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string body;
        while (std::chrono::steady_clock::now() < deadline) {
            HttpAnswer answer = Page(action, param);
            // A status other than 200 becomes text such as "status 500", so a caller can tell a
            // forgotten job from a state that did not come in time.
            body = answer.status == 200 ? answer.body : "status " + std::to_string(answer.status);
            // The quotes around the word make the match exact. Polls are 50 ms apart, so a state
            // that lasts less than that can be missed.
            if (body.find("\"transferState\":\"" + word + "\"") != std::string::npos)
                return body;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A time-out is not reported as such: the caller must look for the word again in what
        // comes back.
        return body;
    }
    std::unique_ptr<testutil::TempDir> m_files;
    std::unique_ptr<testutil::NginxServer> m_nginx;
    std::unique_ptr<testutil::FixtureServer> m_fixture;
};

TEST_F(WebTransfersTest, UploadAndDownloadPolledUntilComplete)
{
    m_fixture.reset(new testutil::FixtureServer());
    const std::string upload = SeededBytes(1536 * 1024 + 5, 1);
    testutil::WriteFile(m_files->file("up.bin"), upload);
    // Paths and addresses are spliced into the JSON unescaped, so they must hold no quote or
    // backslash.
    const std::string uploadParam =
        R"({"action":"upload","transferID":"u1","domain":"pages.example","transferServer":")" +
        m_fixture->Url("/upload") + R"(","files":[{"filePath":")" + m_files->file("up.bin") +
        "\",\"fileSize\":" + std::to_string(upload.size()) + "}]}";
    EXPECT_EQ(Page("upload", uploadParam).raw, SuccessAnswerText(R"({"value":true})"));
    const std::string uploaded = PollUntil("uploadState", "u1", "Complete");
    EXPECT_NE(uploaded.find("\"transferState\":\"Complete\""), std::string::npos) << uploaded;
    // A plain comparison in EXPECT_TRUE keeps a megabyte of binary out of the failure message,
    // which EXPECT_EQ would print.
    EXPECT_TRUE(testutil::ReadFile(m_fixture->StoragePath("up.bin")) == upload);

    const std::string download = SeededBytes(2 * 1024 * 1024 + 3, 2);
    testutil::WriteFile(m_files->file("served/down.bin"), download);
    const std::string target = m_files->file("target");
    const std::string downloadParam =
        R"({"action":"download","transferID":"d1","domain":"pages.example","downloadPath":")" + target +
        R"(","files":[{"downloadUrl":")" + Nginx().Url("/down.bin") + R"(","printFileName":"down.bin","fileSize":)" +
        std::to_string(download.size()) + "}]}";
    EXPECT_EQ(Page("download", downloadParam).raw, SuccessAnswerText(R"({"value":true})"));
    const std::string downloaded = PollUntil("downloadState", "d1", "Complete");
    // The streamed lambda runs only when the expectation fails. The requests nginx saw, with range
    // and status, then tell a transfer that never began from one that stopped midway.
    EXPECT_NE(downloaded.find("\"transferState\":\"Complete\""), std::string::npos) << downloaded << [&] {
        std::string seen;
        for (const auto& r : Nginx().Requests())
            seen += r.method + " " + r.uri + " " + r.range + " " + std::to_string(r.status) + "\n";
        return seen + testutil::ShellOutput("ls -la " + target);
    }();
    EXPECT_TRUE(testutil::ReadFile(target + "/down.bin") == download);
}

// Pages polling one upload at once: each poll answers its state while the upload runs and
// ends, the job is forgotten once (later polls fail), and no poll sees the bytes go back.
TEST_F(WebTransfersTest, PollsOfOneUploadAtOnceSeeItEndAndForgetItOnce)
{
    m_fixture.reset(new testutil::FixtureServer());
    m_fixture->SetScript(R"({"upload_rate": 1048576})");
    const std::string upload = SeededBytes(1024 * 1024 + 7, 5);
    testutil::WriteFile(m_files->file("many.bin"), upload);
    const std::string param = R"({"action":"upload","transferID":"u2","transferServer":")" + m_fixture->Url("/upload") +
                              R"(","files":[{"filePath":")" + m_files->file("many.bin") +
                              "\",\"fileSize\":" + std::to_string(upload.size()) + "}]}";
    EXPECT_EQ(Page("upload", param).raw, SuccessAnswerText(R"({"value":true})"));
    const std::string state = R"({"action":"uploadState","transferID":"u2"})";
    // The pollers share this counter, so it is atomic. Each Seen belongs to one thread and is read
    // after the join, so it needs no lock.
    std::atomic<int> completeSeen(0);
    struct Seen {
        std::string fault;
        int polls = 0;
    };
    std::vector<Seen> seen(6);
    std::vector<std::thread> pollers;
    for (Seen& mine : seen) {
        pollers.emplace_back([&] {
            uint64_t lastBytes = 0;
            bool jobSeen = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                HttpAnswer answer = Page("uploadState", state);
                ++mine.polls;
                if (answer.status == 500)
                    return;  // forgotten: some poll saw the end (checked below)
                const size_t at = answer.body.find("\"transferBytes\":");
                // The start is queued: until the job is made, a poll hears only that it is ready.
                if (!jobSeen && answer.status == 200 && answer.body == R"({"value":true,"transferState":"Ready"})")
                    continue;
                // From here on a Ready answer without a byte count is a fault, since a job once
                // seen may not fall back to the queued state.
                jobSeen = true;
                if (answer.status != 200 || at == std::string::npos) {
                    mine.fault = "answer " + answer.raw;
                    return;
                }
                // 16 is the length of "transferBytes": with its quotes and colon; stoull then
                // reads the digits and stops at the first other character.
                const uint64_t bytes = std::stoull(answer.body.substr(at + 16));
                if (bytes < lastBytes) {
                    mine.fault = "bytes went back: " + answer.body;
                    return;
                }
                lastBytes = bytes;
                // Seeing Complete does not end the loop: the poller goes on until the job is
                // forgotten, so one thread may count more than once. That is why the check below
                // asks for more than zero and not for an exact number.
                if (answer.body.find("\"transferState\":\"Complete\"") != std::string::npos)
                    ++completeSeen;
            }
            mine.fault = "never forgotten";
        });
    }
    for (std::thread& poller : pollers)
        poller.join();
    for (const Seen& mine : seen)
        EXPECT_EQ(mine.fault, "") << mine.polls << " polls";
    EXPECT_GT(completeSeen.load(), 0);
    EXPECT_EQ(Page("uploadState", state).raw, kFailure);
    EXPECT_TRUE(testutil::ReadFile(m_fixture->StoragePath("many.bin")) == upload);
}

TEST_F(WebTransfersTest, ImmediateOpenDownloadsIntoTheTraysTemporaryFolderAndHasTheTrayOpenIt)
{
    ASSERT_TRUE(StartTray());
    const std::string temp = m_files->file("tray-temp");
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    StandIn().SetScript(R"({"rules": [{"action": "getTempDirectoryPath", "body": ")" + temp + R"("},
        {"action": "executeFile", "body": ""}]})");
    const std::string content = SeededBytes(700 * 1024, 4);
    testutil::WriteFile(m_files->file("served/doc.pdf"), content);
    // The page's own "downloadPath" is replaced by the agent's folder.
    const std::string param =
        R"({"action":"immediateOpen","transferID":"o1","downloadPath":"/etc","files":[{"downloadUrl":")" +
        Nginx().Url("/doc.pdf") + R"(","printFileName":"doc.pdf","fileSize":)" + std::to_string(content.size()) + "}]}";
    EXPECT_EQ(Page("immediateOpen", param).raw, SuccessAnswerText(R"({"value":true})"));
    EXPECT_NE(PollUntil("downloadState", "o1", "Complete").find("Complete"), std::string::npos);
    // The Complete state does not prove that the tray has been asked yet, so the request is waited
    // for before its path is read.
    ASSERT_TRUE(StandIn().WaitForRequests("executeFile", 1));
    const std::string opened = StandIn().Requests("executeFile")[0].Field("_filePath");
    // <temporary folder>/<new UUID>/doc.pdf
    ASSERT_EQ(opened.size(), temp.size() + 1 + 36 + 8) << opened;
    // The length check above must come first. It adds to the folder 1 for the slash, 36 for the
    // UUID and 8 for "/doc.pdf"; with fewer than 8 characters the second substr would throw.
    EXPECT_EQ(opened.substr(0, temp.size() + 1), temp + "/");
    EXPECT_EQ(opened.substr(opened.size() - 8), "/doc.pdf");
    EXPECT_TRUE(testutil::ReadFile(opened) == content);
    // 0111 masks the execute bits of owner, group and others: mode 0600 gives 0, while 0700 would
    // give 0100 and fail.
    EXPECT_EQ(testutil::FileMode(opened) & 0111, 0);
}

TEST_F(WebTransfersTest, PauseCancelAndTheTraysResults)
{
    testutil::WriteFile(m_files->file("served/slow.bin"), SeededBytes(8 * 1024 * 1024, 3));
    // The limit must go with the first Nginx() call. At 128 KiB a second 8 MiB takes about 64 s
    // over one connection, so the jobs are still running when the result, pause and cancel arrive.
    const std::string url = Nginx(128 * 1024).Url("/slow.bin");
    // Each id gets its own folder, so d2 and d3 do not write the same file. The 8388608 must match
    // the 8 MiB written above.
    auto param = [&](const std::string& id) {
        return R"({"action":"download","transferID":")" + id + R"(","downloadPath":")" + m_files->file("t-" + id) +
               R"(","files":[{"downloadUrl":")" + url + R"(","printFileName":"slow.bin","fileSize":8388608}]})";
    };
    EXPECT_EQ(Page("download", param("d2")).raw, SuccessAnswerText(R"({"value":true})"));
    EXPECT_NE(PollUntil("downloadState", "d2", "Transferring").find("Transferring"), std::string::npos);
    // The tray's result for a page download job: its next poll shows it.
    EXPECT_EQ(TrayResult({{"_action", "resultCompleted"}, {"_transferType", "9"}, {"_transferId", "d2"}}).raw, kEmpty);
    // The state now comes from the tray's result, not from the bytes: the limited download could
    // not have finished within these 5 s.
    EXPECT_NE(PollUntil("downloadState", "d2", "Complete", 5000).find("Complete"), std::string::npos);

    EXPECT_EQ(Page("download", param("d3")).raw, SuccessAnswerText(R"({"value":true})"));
    EXPECT_NE(PollUntil("downloadState", "d3", "Transferring").find("Transferring"), std::string::npos);
    EXPECT_EQ(Page("downloadPause", R"({"action":"downloadPause","transferID":"d3"})").raw,
              SuccessAnswerText(R"({"value":true,"hasTransferID":"true"})"));
    EXPECT_NE(PollUntil("downloadState", "d3", "Pause").find("Pause"), std::string::npos);
    EXPECT_EQ(Page("downloadCancel", R"({"action":"downloadCancel","transferID":"d3","controlID":"c"})").raw,
              SuccessAnswerText(R"({"value":true,"hasTransferID":"true"})"));
    // A paused job ends with a cancel report and is forgotten.
    const std::string cancelled = PollUntil("downloadState", "d3", "Cancel", 5000);
    // Both outcomes are right: a poll may catch the cancel report, or come after the job is
    // forgotten, in which case PollUntil runs its 5 s out and returns "status 500".
    EXPECT_TRUE(cancelled.find("\"transferState\":\"Cancel\"") != std::string::npos || cancelled == "status 500")
        << cancelled;

    // Results fail for a type that is not a number and for ids this test never started;
    // eraseTransferThread succeeds even for an unknown id and without a type. The action must come
    // first in fields, as the failure message prints fields[0].
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string raw;
    } cases[] = {
        {{{"_action", "resultError"}, {"_transferType", "abc"}, {"_transferId", "d3"}}, kFailure},
        {{{"_action", "resultCompleted"}, {"_transferType", "2"}, {"_transferId", "s1"}}, kFailure},
        {{{"_action", "resultCancel"}, {"_transferType", "9"}, {"_transferId", "never"}}, kFailure},
        {{{"_action", "ResultError"}, {"_transferType", "9"}, {"_transferId", "d3"}}, kFailure},
        {{{"_action", "eraseTransferThread"}, {"_transferType", "11"}, {"_transferId", "backup-1"}}, kEmpty},
        {{{"_action", "eraseTransferThread"}, {"_transferId", "nobody"}}, kEmpty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayResult(c.fields).raw, c.raw) << c.fields[0].second;
    // The download ids the agent runs, without the asker's own.
    EXPECT_NE(TrayResult({{"_action", "getDownloadTransferIds"}, {"_transferId", "x"}}).body.find("'d2'"),
              std::string::npos);
    // The query before this one shows that d2 is still listed after its Complete result, so its
    // absence here comes from the asker's id. The single quotes keep it from matching inside a
    // longer id.
    EXPECT_EQ(TrayResult({{"_action", "getDownloadTransferIds"}, {"_transferId", "d2"}}).body.find("'d2'"),
              std::string::npos);
}

}  // namespace
