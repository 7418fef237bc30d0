// A page upload killed (SIGKILL) while the server sits on the attachFileCompleted of some
// of its files, and resumed as a page resumes it (getResumeListInfo, then the same start
// with "resume": true): the server answers the first resumed attachFileCompleted with
// code 2 (file to be sent again). Each file is completed exactly once over both runs, with
// a second scheduler worker free during the error confirmation and with none, and with the
// free worker's selection forced into that confirmation (a test-build hook): the refused
// file is announced again only by its one restart. The job ends Complete (the restart
// always comes), and its final poll counts every file, those completed before the kill
// included, with no more bytes than the job has.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <rapidjson/document.h>

#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/StoreRows.h"
#include "tests/support/TestUtil.h"

using testutil::AgentProcess;
using testutil::FixtureServer;
using testutil::JsonString;
using testutil::SeededBytes;

namespace {

// Polls every 10 ms: the states waited for may pass quickly.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return testutil::Eventually(condition, timeoutMs, 10);
}

// Completions the server answered (attachFileCompleted with code 0), by file name.
void CountCompletions(const FixtureServer& fixture, std::map<std::string, int>& counts)
{
    for (const testutil::FixtureRequest& request : fixture.Requests("attachFileCompleted"))
        if (request.status == 200 && request.FileCode() == "0")
            ++counts[request.Field("_orig_filename")];
}

// The upload session count (scheduler workers): 2 leaves a worker free while the other
// waits for the error confirmation, 1 leaves none. forced: the free worker runs a file
// selection while the confirmation of the restart waits.
struct Workers {
    int sessions;
    bool forced;
};

class PageResumeTest : public testutil::AgentProgramTest, public ::testing::WithParamInterface<Workers> {};

TEST_P(PageResumeTest, ARefusedCompletionAfterAResumeCompletesEachFileOnce)
{
    const int sessions = GetParam().sessions;
    m_agent.reset(new AgentProcess(*m_ns));
    testutil::TempDir files;
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin"};
    std::string list;
    uint64_t totalSize = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string bytes = SeededBytes(3000 + i, static_cast<int>(31 + i));
        testutil::WriteFile(files.file(names[i]), bytes);
        totalSize += bytes.size();
        list += std::string(i ? ", " : "") + "{\"filePath\": " + JsonString(files.file(names[i])) +
                ", \"fileSize\": " + std::to_string(bytes.size()) + "}";
    }
    FixtureServer fixture;
    // The first two files complete; the server sits on the completion of the later ones.
    fixture.SetScript(R"({"rules": [{"action": "attachFileCompleted", "from": 3, "silent": true}]})");
    testutil::WriteFile(m_agent->Path("property.conf"), "{\"uploadSessionCount\": " + std::to_string(sessions) + "}");
    ASSERT_TRUE(m_agent->Start());
    const std::string id = "page-resume-1";
    auto post = [&](const std::string& action, const std::string& members) {
        return testutil::HttpPostForm(
            "127.0.0.1", AgentProcess::kPort, "/webpage",
            {{"_action", action},
             {"_param", "{\"action\": " + JsonString(action) + ", \"transferID\": " + JsonString(id) + members + "}"}});
    };
    const std::string start =
        ", \"domain\": \"resume.test\", \"transferServer\": " + JsonString(fixture.Url("/upload")) +
        ", \"retryDelay\": 0, \"retryCount\": 5" + ", \"files\": [" + list + "]";
    ASSERT_EQ(post("upload", start).status, 200);

    const std::string store = m_agent->Path("transferInfo/transferFileInfo");
    auto rows = [&](const std::string& where) { return testutil::RowCount(store, "transferFileInfo_table", where); };
    auto silent = [&] {
        int count = 0;
        for (const testutil::FixtureRequest& request : fixture.Requests("attachFileCompleted"))
            count += request.status == 0;
        return count;
    };
    // Killed once every worker waits on a completion and the store holds the files' rows.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return silent() >= sessions && rows("isTransferCompleted = 1") >= 2 &&
                   rows("isSignalAttachFileCompleted = 1 AND isTransferCompleted = 0") >= sessions;
        },
        60000))
        << "silent " << silent() << ", completed rows " << rows("isTransferCompleted = 1") << "\n"
        << m_agent->ErrorLog();
    m_agent->Signal(SIGKILL);
    ASSERT_TRUE(m_agent->WaitForExit(60000));
    std::map<std::string, int> completions;
    CountCompletions(fixture, completions);

    // The server has lost what it held of the first file it is asked to complete.
    fixture.SetScript(R"({"rules": [{"action": "attachFileCompleted", "request": 1, "code": "2"}]})");
    fixture.ClearLog();
    testutil::TempDir marks;
    const std::string released = marks.file("released");
    if (GetParam().forced)
        m_agent->SetEnvironment("CORVANE_TEST_SELECT_BEFORE_RESTART", released);
    ASSERT_TRUE(m_agent->Start());
    const testutil::HttpAnswer offered =
        testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/webpage",
                               {{"_action", "getResumeListInfo"},
                                {"_param", R"({"action": "getResumeListInfo", "uuid": "u1", "domain": "resume.test",
                                              "isUpload": true})"}});
    ASSERT_NE(offered.body.find("\"value\":true"), std::string::npos) << offered.raw;
    ASSERT_EQ(post("upload", start + ", \"resume\": true").status, 200);

    rapidjson::Document last;
    ASSERT_TRUE(WaitUntil(
        [&] {
            last.Parse(post("uploadState", "").body.c_str());
            return last.IsObject() && last.HasMember("transferState") &&
                   std::string(last["transferState"].GetString()) != "Transferring" &&
                   std::string(last["transferState"].GetString()) != "Ready";
        },
        60000))
        << "no end; the server saw:\n"
        << testutil::DescribeRequestsOf(fixture.Requests(), "c.bin") << m_agent->ErrorLog();
    EXPECT_EQ(std::string(last["transferState"].GetString()), "Complete");
    EXPECT_EQ(last["totalFileCount"].GetInt(), 4);
    EXPECT_EQ(last["transferCompletedFileCount"].GetInt(), 4);
    EXPECT_EQ(last["totalBytes"].GetUint64(), totalSize);
    EXPECT_LE(last["transferBytes"].GetUint64(), last["totalBytes"].GetUint64());
    // The code 2 was given, and each file was completed once over both runs.
    std::string refused;
    long long refusedAt = 0;
    for (const testutil::FixtureRequest& request : fixture.Requests("attachFileCompleted"))
        if (refused.empty() && request.FileCode() == "2") {
            refused = request.Field("_orig_filename");
            refusedAt = request.seq;
        }
    ASSERT_FALSE(refused.empty());
    // After the refusal the file is announced by its restart only, not also by a worker
    // that took the reset file meanwhile (forced: while the confirmation was held, before
    // the time the hold ended).
    const long long releasedUs = GetParam().forced ? std::stoll(testutil::ReadFile(released)) : 0;
    int announced = 0, announcedWhileHeld = 0;
    for (const testutil::FixtureRequest& request : fixture.Requests("getFileInfo"))
        if (request.seq > refusedAt && request.Field("_clientpath") == files.file(refused)) {
            ++announced;
            announcedWhileHeld += request.timeUs < releasedUs;
        }
    EXPECT_EQ(announced, 1) << testutil::DescribeRequestsOf(fixture.Requests(), refused);
    EXPECT_EQ(announcedWhileHeld, 0) << testutil::DescribeRequestsOf(fixture.Requests(), refused);
    CountCompletions(fixture, completions);
    for (const std::string& name : names) {
        EXPECT_EQ(completions[name], 1) << name << "\n" << testutil::DescribeRequestsOf(fixture.Requests(), name);
        EXPECT_TRUE(testutil::ReadFile(fixture.StoragePath(name)) == testutil::ReadFile(files.file(name))) << name;
    }
    EXPECT_GE(m_agent->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Workers, PageResumeTest,
                         ::testing::Values(Workers{2, false}, Workers{1, false}, Workers{2, true}),
                         [](const ::testing::TestParamInfo<Workers>& info) {
                             if (info.param.forced)
                                 return std::string("OneFreeTakingDuringTheConfirmation");
                             return info.param.sessions == 1 ? std::string("NoneFree") : std::string("OneFree");
                         });

}  // namespace
