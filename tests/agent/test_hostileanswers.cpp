// The agent program as a client of hostile servers: a transfer server or a dispatch server
// that streams a 64 MiB answer to a slice GET (500 and 206), attachFile, getFileInfo, the
// registration and the command poll, and a transfer server that reads a slice and never
// answers. Each job ends with its error, the agent lives and answers, and its memory peak
// stays within tens of MiB of its size before the answer; an answer that comes slowly, but
// within the slice's time-out, is awaited.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/core/Sanitizers.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/CallbackReports.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::AgentProcess;
using testutil::FixtureServer;
using testutil::RawHttpServer;
using testutil::ResultReports;

const char* const kRegister = "/dispatch/iot/os/register";
const char* const kSchedules = "/private/get_schedule_info/";
// How far the agent's peak may pass its size before the answer, beside what an answer
// within its bound takes (its bytes, and a copy while they grow).
const long long kGrowthLimitKiB = 64 * 1024;
// The command poll's answer may hold a command list (16 MiB): the bound and its copy while
// it grows. ThreadSanitizer keeps two bytes of shadow a byte, and on a busy machine its
// allocator maps the grown block anew beside the old one's shadow (+81 or +163 MiB seen).
const long long kListBoundKiB = 16 * 1024;
#if defined(CORVANE_TSAN)
const long long kListAllowanceKiB = 7 * kListBoundKiB;
#else
const long long kListAllowanceKiB = 3 * kListBoundKiB;
#endif

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

enum class Kind { Download, Upload, Register, Poll };

struct AnswerCase {
    const char* name;
    Kind kind;
    const char* rule;    // the fixture's rule (dispatch cases: the rule of their path)
    const char* logged;  // error-log text of the failure, empty for none asked
};

// Slices of 64 KiB, one session, two retries a second apart.
const char* const kProperties = "{\"uploadSliceSize\": 65536, \"downloadSliceSize\": 65536, \"uploadSessionCount\": 1, "
                                "\"downloadSessionCount\": 1, \"retryTransferCount\": 2, \"retryTransferDelay\": 1";

const AnswerCase kFloodCases[] = {
    {"SliceGet500", Kind::Download, R"({"action": "download", "status": 500, "flood": 67108864})",
     "The answer is too large"},
    {"SliceGet206", Kind::Download, R"({"action": "download", "status": 206, "flood": 67108864})", ""},
    {"AttachFile", Kind::Upload, R"({"action": "attachFile", "flood": 67108864})", "The answer is too large"},
    {"GetFileInfo", Kind::Upload, R"({"action": "getFileInfo", "flood": 67108864})", "The answer is too large"},
    {"Registration", Kind::Register, R"("delay_ms": 10000, "flood": 67108864)",
     "SendRegister\tThe answer is too large"},
    {"CommandPoll", Kind::Poll, R"("request": 1, "delay_ms": 10000, "flood": 67108864)",
     "SyncCommand\tThe answer is too large"},
};

class HostileAnswerTest : public testutil::AgentProgramFixture<::testing::TestWithParam<int>> {
protected:
    void StartAgent(const std::string& properties, const std::string& hostConf = std::string())
    {
        testutil::AgentOptions options;
        options.hostConf = hostConf;
        m_agent.reset(new AgentProcess(*m_ns, options));
        testutil::WriteFile(m_agent->Path("property.conf"), properties);
        ASSERT_TRUE(m_agent->Start());
    }
    // From now on the agent's peak counts; its size now.
    long long MarkStart()
    {
        EXPECT_TRUE(testutil::ResetPeakMemory(m_agent->Pid()));
        return testutil::ProcessMemoryKiB(m_agent->Pid(), "VmRSS");
    }
    // Its peak since the mark above the size then, printed for the case.
    long long GrowthKiB(long long startKiB, const char* name)
    {
        const long long peak = testutil::ProcessMemoryKiB(m_agent->Pid(), "VmHWM");
        std::printf("[ figures  ] %s: agent VmRSS %lld KiB at the start, VmHWM %lld KiB after the answer (+%lld KiB)\n",
                    name, startKiB, peak, peak - startKiB);
        return peak - startKiB;
    }
    void ExpectAliveAndAnswering()
    {
        EXPECT_TRUE(m_agent->IsRunning());
        EXPECT_EQ(testutil::HttpGet("127.0.0.1", AgentProcess::kPort, "/info", {}, 60000).status, 200);
    }
    // Starts a /command job of one file against the fixture; its results go to callback.
    void StartJob(Kind kind, const std::string& id, FixtureServer& fixture, const RawHttpServer& callback)
    {
        std::string param;
        if (kind == Kind::Download) {
            testutil::WriteFile(fixture.StoragePath("dl.bin"), testutil::PatternBytes(100000, 5));
            param = "{\"action\": \"download\", \"transferID\": " + Quote(id) +
                    ", \"retryCount\": 0, \"rootpath\": " + Quote(m_files.path()) +
                    ", \"callbackURL\": " + Quote(callback.Url("/cb")) +
                    ", \"files\": [{\"downloadUrl\": " + Quote(fixture.Url("/dl.bin")) +
                    ", \"printFileName\": \"dl.bin\", \"fileSize\": 100000}]}";
        } else {
            testutil::WriteFile(m_files.file("up.bin"), testutil::PatternBytes(100000, 6));
            param = "{\"action\": \"upload\", \"transferID\": " + Quote(id) + ", \"retryCount\": 0, " +
                    "\"transferServer\": " + Quote(fixture.Url("/upload")) +
                    ", \"callbackURL\": " + Quote(callback.Url("/cb")) + ", \"files\": [" +
                    Quote(m_files.file("up.bin")) + "]}";
        }
        const testutil::HttpAnswer answer =
            testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/command",
                                   {{"_action", kind == Kind::Download ? "download" : "upload"}, {"_param", param}});
        ASSERT_EQ(answer.status, 200) << answer.raw;
    }
    static bool Ended(const RawHttpServer& callback, const std::string& id)
    {
        return ResultReports(callback, id, "transferError") + ResultReports(callback, id, "transferCompleted") > 0;
    }

    testutil::TempDir m_files;
};

TEST_P(HostileAnswerTest, ALargeAnswerFailsTheRequestWithinBoundedMemory)
{
    const AnswerCase& c = kFloodCases[GetParam()];
    long long start = 0;
    // The servers outlive the agent's run.
    std::unique_ptr<FixtureServer> transfer;
    std::unique_ptr<RawHttpServer> results;
    std::unique_ptr<testutil::DispatchFixture> dispatcher;
    if (c.kind == Kind::Download || c.kind == Kind::Upload) {
        transfer.reset(new FixtureServer());
        results.reset(new RawHttpServer());
        FixtureServer& fixture = *transfer;
        const RawHttpServer& callback = *results;
        fixture.SetScript(std::string("{\"rules\": [") + c.rule + "]}");
        StartAgent(std::string(kProperties) + "}");
        start = MarkStart();
        StartJob(c.kind, "flood-1", fixture, callback);
        ASSERT_TRUE(testutil::Eventually([&] { return Ended(callback, "flood-1"); }, 120000)) << m_agent->ErrorLog();
        EXPECT_EQ(ResultReports(callback, "flood-1", "transferError"), 1);
        EXPECT_EQ(ResultReports(callback, "flood-1", "transferCompleted"), 0);
    } else {
        dispatcher.reset(new testutil::DispatchFixture());
        testutil::DispatchFixture& dispatch = *dispatcher;
        const std::string poll = dispatch.Url("/poll");
        const std::string registration = c.kind == Kind::Register
                                             ? std::string(c.rule)
                                             : R"("json": {"syncUrl": ")" + poll + R"(", "uniqueId": "dev-1"})";
        dispatch.SetScript(std::string(R"({"rules": [{"path": ")") + kRegister + "\", " + registration +
                           R"(}, {"path": ")" + kSchedules + R"(", "json": {"items": []}})" +
                           (c.kind == Kind::Poll ? std::string(R"(, {"path": "/poll", )") + c.rule + "}" : "") + "]}");
        StartAgent(std::string(kProperties) + "}",
                   "{\"host\": \"" + dispatch.BaseUrl() + "\", \"syncCommandDelay\": 200}");
        // The answer is held back for 10 s after its request arrived: the mark comes before it.
        const std::string path = c.kind == Kind::Register ? kRegister : "/poll";
        ASSERT_TRUE(dispatch.WaitForRequests(path, 1, 60000));
        start = MarkStart();
        ASSERT_LT(NowMs() - dispatch.Requests(path)[0].timeMs, 9000) << "the mark came too late";
        // The agent goes on after the failed answer: the schedules after the registration,
        // the next poll after the poll.
        ASSERT_TRUE(dispatch.WaitForRequests(c.kind == Kind::Register ? kSchedules : "/poll",
                                             c.kind == Kind::Register ? 1 : 2, 120000))
            << m_agent->ErrorLog();
    }
    ExpectAliveAndAnswering();
    EXPECT_LT(GrowthKiB(start, c.name), kGrowthLimitKiB + (c.kind == Kind::Poll ? kListAllowanceKiB : 0));
    if (*c.logged) {
        EXPECT_NE(m_agent->ErrorLog().find(c.logged), std::string::npos) << m_agent->ErrorLog();
    }
    EXPECT_GE(m_agent->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileAnswerTest, ::testing::Range(0, static_cast<int>(std::size(kFloodCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return kFloodCases[info.param].name; });

// An upload slice whose answer never comes once its bytes are read fails after its
// time-out ("socketTimeoutSecond" 3 here) and is retried, and the job ends with its error;
// an answer that comes 2 s late within a time-out of 30 s is awaited.
struct LateAnswerCase {
    const char* name;
    const char* rule;
    int timeoutSeconds;
    const char* result;
};

const LateAnswerCase kLateCases[] = {
    {"NeverAnswered", R"({"action": "attachFile", "silent": true})", 3, "transferError"},
    {"AnsweredLate", R"({"action": "attachFile", "delay_ms": 2000})", 30, "transferCompleted"},
};

class LateAnswerTest : public HostileAnswerTest {};

TEST_P(LateAnswerTest, TheSliceAnswerIsAwaitedForItsTimeOut)
{
    const LateAnswerCase& c = kLateCases[GetParam()];
    FixtureServer fixture;
    fixture.SetScript(std::string("{\"rules\": [") + c.rule + "]}");
    RawHttpServer callback;
    StartAgent(std::string(kProperties) + ", \"socketTimeoutSecond\": " + std::to_string(c.timeoutSeconds) + "}");
    StartJob(Kind::Upload, "late-1", fixture, callback);
    ASSERT_TRUE(testutil::Eventually([&] { return Ended(callback, "late-1"); }, 120000))
        << fixture.Requests("attachFile").size() << " attachFile requests\n"
        << m_agent->ErrorLog();
    EXPECT_EQ(ResultReports(callback, "late-1", c.result), 1);
    const std::vector<testutil::FixtureRequest> slices = fixture.Requests("attachFile");
    if (std::string(c.result) == "transferError") {
        // The first slice, read whole each time, then retried.
        ASSERT_GE(slices.size(), 2u);
        for (const testutil::FixtureRequest& slice : slices) {
            EXPECT_EQ(slice.Field("_start_offset"), "0");
            EXPECT_EQ(slice.fileLength, 65536);
            EXPECT_EQ(slice.status, 0);
        }
    } else {
        EXPECT_EQ(slices.size(), 2u);
        EXPECT_TRUE(testutil::ReadFile(fixture.StoragePath("up.bin")) == testutil::PatternBytes(100000, 6));
    }
    ExpectAliveAndAnswering();
    EXPECT_GE(m_agent->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, LateAnswerTest, ::testing::Range(0, static_cast<int>(std::size(kLateCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return kLateCases[info.param].name; });

}  // namespace
