// The real agent's start-up with schedules: the schedule download from the dispatch
// fixture, the store it leaves, and a later start against a failing server.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <fcntl.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "common/core/CorvUtility.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "shared/store/CScheduleDBManager.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"

using testutil::AgentOptions;
using testutil::AgentProcess;

namespace {

class ScheduleProgramTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_fixture.reset(new testutil::DispatchFixture());
    }
    void TearDown() override
    {
        EndAgent();
        m_fixture.reset();
        testutil::AgentProgramTest::TearDown();
    }
    void Script(int status, const std::string& itemsJson)
    {
        m_fixture->SetScript(R"({"rules": [{"path": "/private/get_schedule_info/", "status": )" +
                             std::to_string(status) + R"(, "json": )" + itemsJson + "}]}");
        m_fixture->ClearLog();
    }
    AgentOptions Options()
    {
        AgentOptions options;
        // registered already: no registration request, the poll goes nowhere
        options.hostConf = "{\"host\": \"" + m_fixture->BaseUrl() + "\", \"uniqueId\": \"dev 9\", " +
                           "\"syncCommandUrl\": \"" + m_fixture->Url("/poll") + "\", \"syncCommandDelay\": 60000}";
        return options;
    }
    std::vector<std::shared_ptr<CScheduleBaseInfo>> StoredSchedules(const std::string& folder)
    {
        CScheduleDBManager store;
        store.CreateScheduleTable(folder);
        return store.GetScheduleInfo();
    }
    // Starts the agent with a real-time schedule of the folder that uploads to transfer, and
    // waits for the upload of the whole folder.
    void StartWatching(testutil::FixtureServer& transfer, const testutil::TempDir& watched);

    std::unique_ptr<testutil::DispatchFixture> m_fixture;
};

TEST_F(ScheduleProgramTest, StartUpDownloadsTheSchedulesAndKeepsThemWhenTheServerFails)
{
    testutil::TempDir watched;
    Script(200, R"({"items": [{"schedule-id": "m1", "rule-mode": "min", "rule-mode-val1": 600,
                               "target-url": "http://127.0.0.2:1/u", "send-addr": ["/tmp"]},
                              {"schedule-id": "rt", "rule-mode": "realtime", "target-url": "http://127.0.0.2:1/u",
                               "send-addr": ")" +
                    watched.path() + R"("}]})");
    m_agent.reset(new AgentProcess(*m_ns, Options()));
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(m_fixture->WaitForRequests("/private/get_schedule_info/", 1, 60000));
    std::vector<testutil::ScriptedRequest> requests = m_fixture->Requests("/private/get_schedule_info/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // only the percent-encoded JSON, url-encoded form
    EXPECT_EQ(requests[0].body, "{\"UniqueId\":\"dev%209\"}");
    bool urlEncoded = false;
    for (const auto& header : requests[0].headers)
        if (header.first == "Content-Type")
            urlEncoded = header.second.find("application/x-www-form-urlencoded") != std::string::npos;
    EXPECT_TRUE(urlEncoded);
    EXPECT_GE(m_agent->Stop(), 0);
    EXPECT_EQ(StoredSchedules(m_agent->Folder()).size(), 2u);

    // a failing server keeps what the last start stored
    Script(500, R"({"items": []})");
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(m_fixture->WaitForRequests("/private/get_schedule_info/", 1, 60000));
    EXPECT_GE(m_agent->Stop(), 0);
    EXPECT_EQ(StoredSchedules(m_agent->Folder()).size(), 2u);

    // an empty list empties them
    Script(200, R"({"items": []})");
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(m_fixture->WaitForRequests("/private/get_schedule_info/", 1, 60000));
    EXPECT_GE(m_agent->Stop(), 0);
    EXPECT_TRUE(StoredSchedules(m_agent->Folder()).empty());
}

// Waits until the fixture logged count requests of the action.
bool WaitForAction(testutil::FixtureServer& server, const std::string& action, size_t count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (server.Requests(action).size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void ScheduleProgramTest::StartWatching(testutil::FixtureServer& transfer, const testutil::TempDir& watched)
{
    Script(200, R"({"items": [{"schedule-id": "rt", "rule-mode": "realtime", "target-url": ")" +
                    transfer.Url("/upload") + R"(", "send-addr": ")" + watched.path() + R"("}]})");
    m_agent.reset(new AgentProcess(*m_ns, Options()));
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(WaitForAction(transfer, "attachFileCompleted", 1, 60000)) << m_agent->ErrorLog();
}

size_t CompletedCount(testutil::FixtureServer& server, const std::string& name)
{
    size_t count = 0;
    for (const testutil::FixtureRequest& request : server.Requests("attachFileCompleted"))
        count += request.Field("_orig_filename") == name ? 1 : 0;
    return count;
}

TEST_F(ScheduleProgramTest, RealTimeScheduleUploadsEachChangedFileOnce)
{
    testutil::FixtureServer transfer;
    testutil::TempDir watched;
    testutil::WriteFile(watched.file("before.txt"), "already here");
    ASSERT_NO_FATAL_FAILURE(StartWatching(transfer, watched));
    EXPECT_EQ(CompletedCount(transfer, "before.txt"), 1u);

    const int fd = ::open(watched.file("new.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string data;
    for (int i = 0; i < 3; ++i) {
        const std::string piece(70000, static_cast<char>('a' + i));
        ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        data += piece;
    }
    ::close(fd);
    ASSERT_TRUE(WaitForAction(transfer, "attachFileCompleted", 2, 60000));
    ASSERT_EQ(::rename(watched.file("before.txt").c_str(), watched.file("renamed.txt").c_str()), 0);
    ASSERT_TRUE(WaitForAction(transfer, "attachFileCompleted", 3, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(CompletedCount(transfer, "new.bin"), 1u);
    EXPECT_EQ(CompletedCount(transfer, "renamed.txt"), 1u);
    EXPECT_EQ(transfer.Requests("attachFileCompleted").size(), 3u);
    EXPECT_EQ(testutil::ReadFile(transfer.StoragePath("new.bin")), data);
    EXPECT_GE(m_agent->Stop(), 0);
}

// A writer that pauses far longer than the quiet time keeps its file open: the file goes up
// once, whole, after the close, and a file closed at once goes up meanwhile. The signal a
// lease break sends (SIGIO) leaves the agent running.
TEST_F(ScheduleProgramTest, AFileHeldOpenForWritingIsUploadedOnceWholeAfterItsClose)
{
    testutil::FixtureServer transfer;
    testutil::TempDir watched;
    ASSERT_NO_FATAL_FAILURE(StartWatching(transfer, watched));

    const std::string held = watched.file("held.bin");
    const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string data(70000, 'a');
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const auto paused = std::chrono::steady_clock::now();
    testutil::WriteFile(watched.file("closed.bin"), "closed at once");
    ASSERT_TRUE(WaitForAction(transfer, "attachFileCompleted", 2, 60000)) << m_agent->ErrorLog();
    EXPECT_EQ(CompletedCount(transfer, "closed.bin"), 1u);
    // folder monitoring has asked the kernel about its files by now
    m_agent->Signal(SIGIO);
    std::this_thread::sleep_until(paused + std::chrono::seconds(3));
    EXPECT_TRUE(m_agent->IsRunning());
    EXPECT_EQ(CompletedCount(transfer, "held.bin"), 0u);  // not while it was open

    const std::string rest(70000, 'b');
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    data += rest;
    ::close(fd);
    ASSERT_TRUE(WaitForAction(transfer, "attachFileCompleted", 3, 60000)) << m_agent->ErrorLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(CompletedCount(transfer, "held.bin"), 1u);
    EXPECT_EQ(transfer.Requests("attachFileCompleted").size(), 3u);
    EXPECT_EQ(testutil::ReadFile(transfer.StoragePath("held.bin")), data);
    EXPECT_GE(m_agent->Stop(), 0);
}

TEST_F(ScheduleProgramTest, ABurstOfNewFilesIsUploadedOnceEachOverSeveralUploads)
{
    testutil::FixtureServer transfer;
    testutil::TempDir watched;
    ASSERT_NO_FATAL_FAILURE(StartWatching(transfer, watched));

    // more files than one upload takes, written while the first ones upload
    const int files = 700;
    for (int i = 0; i < files; ++i)
        testutil::WriteFile(watched.file("b" + std::to_string(i) + ".bin"), std::string(1024, static_cast<char>(i)));
    // A minute to three on a busy machine under a sanitizer, longer among other such tests
    // on two cores: only a run that completes no file for a minute is stuck.
    for (size_t before = 0; !WaitForAction(transfer, "attachFileCompleted", 1 + files, 60000);) {
        const size_t now = transfer.Requests("attachFileCompleted").size();
        ASSERT_GT(now, before) << now << " completed, none in the last minute\n" << m_agent->ErrorLog();
        before = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::map<std::string, int> completed;
    for (const testutil::FixtureRequest& request : transfer.Requests("attachFileCompleted"))
        ++completed[request.Field("_orig_filename")];
    EXPECT_EQ(completed.size(), static_cast<size_t>(1 + files));
    for (int i = 0; i < files; ++i) {
        const std::string name = "b" + std::to_string(i) + ".bin";
        EXPECT_EQ(completed[name], 1) << name << testutil::DescribeRequestsOf(transfer.Requests(), name);
        EXPECT_EQ(testutil::ReadFile(transfer.StoragePath(name)), std::string(1024, static_cast<char>(i))) << name;
    }
    EXPECT_GE(m_agent->Stop(), 0);
}

}  // namespace
