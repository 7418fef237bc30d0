// The tray program's jobs as clients of a hostile transfer server: a 64 MiB answer to a
// slice GET (500 and 206), attachFile or getFileInfo fails the request, the job ends with its
// error reported to the agent, the tray lives and answers, and its memory peak stays within
// tens of MiB of its size before the job; a slice whose answer never comes once its bytes
// are read fails after its time-out, is retried, and the job ends with its error.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

namespace {

using testutil::FixtureServer;
using testutil::RawHttpServer;
using testutil::TempDir;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

// How far the tray's peak may pass its size before the job.
const long long kGrowthLimitKiB = 64 * 1024;

struct AnswerCase {
    const char* name;
    bool download;
    const char* rule;
    int timeoutSeconds;  // "socketTimeoutSecond"
    bool retried;        // the first slice is asked again after its failure
};

const AnswerCase kCases[] = {
    {"SliceGet500", true, R"({"action": "download", "status": 500, "flood": 67108864})", 60, false},
    {"SliceGet206", true, R"({"action": "download", "status": 206, "flood": 67108864})", 60, false},
    {"AttachFile", false, R"({"action": "attachFile", "flood": 67108864})", 60, false},
    {"GetFileInfo", false, R"({"action": "getFileInfo", "flood": 67108864})", 60, false},
    // The first slice, read whole each time, then retried.
    {"AttachFileNeverAnswered", false, R"({"action": "attachFile", "silent": true})", 3, true},
};

struct TrayHostileAnswers : ::testing::TestWithParam<int> {
    RawHttpServer agent;
    FixtureServer fixture;
    TrayDesktop desktop;
    std::unique_ptr<TrayProcess> tray;
    TempDir files;
};

TEST_P(TrayHostileAnswers, TheJobEndsWithItsErrorWithinBoundedMemory)
{
    const AnswerCase& c = kCases[GetParam()];
    agent.SetDefaultResponse(RawHttpServer::Response(200));
    TrayOptions options;
    options.agentHttpPort = agent.Port();
    tray.reset(new TrayProcess(desktop, options));
    ASSERT_TRUE(tray->Start()) << tray->Output();
    // Slices of 64 KiB and one session; the job's two retries a second apart (below).
    testutil::WriteFile(tray->AgentDirectory() + "/property.conf",
                        "{\"uploadSliceSize\":65536,\"downloadSliceSize\":65536,\"uploadSessionCount\":1,"
                        "\"downloadSessionCount\":1,\"socketTimeoutSecond\":" +
                            std::to_string(c.timeoutSeconds) + "}");
    ASSERT_EQ(tray->Curl("/command", {"_action=setLoginId", "_loginId=user1", "_serviceName=Svc", "_stringTable="}),
              "true");
    fixture.SetScript(std::string("{\"rules\": [") + c.rule + "]}");
    std::string param;
    if (c.download) {
        testutil::WriteFile(fixture.StoragePath("dl.bin"), testutil::PatternBytes(100000, 5));
        param = "{\"retryCount\":2,\"retryDelay\":1,\"rootpath\":\"" + files.path() +
                "\",\"files\":[{\"downloadUrl\":\"" + fixture.Url("/dl.bin") +
                "\",\"printFileName\":\"dl.bin\",\"fileSize\":100000}]}";
    } else {
        testutil::WriteFile(files.file("up.bin"), testutil::PatternBytes(100000, 6));
        param = "{\"retryCount\":2,\"retryDelay\":1,\"transferServer\":\"" + fixture.Url("/upload") +
                "\",\"files\":[\"" + files.file("up.bin") + "\"]}";
    }
    ASSERT_TRUE(testutil::ResetPeakMemory(tray->Pid()));
    const long long start = testutil::ProcessMemoryKiB(tray->Pid(), "VmRSS");
    EXPECT_EQ(tray->Curl("/trayTransferCommand",
                         {"_action=transferStart", "_transferType=" + std::string(c.download ? "6" : "1"),
                          "_transferId=T1", "_retryTransfer=false", "_retryTransferCount=0", "_param=" + param}),
              "");
    ASSERT_TRUE(testutil::Eventually(
        [&] { return !agent.RequestsWith("resultError").empty() || !agent.RequestsWith("resultCompleted").empty(); },
        120000))
        << tray->Output();
    EXPECT_EQ(agent.RequestsWith("resultError").size(), 1u);
    EXPECT_TRUE(agent.RequestsWith("resultCompleted").empty());
    const long long peak = testutil::ProcessMemoryKiB(tray->Pid(), "VmHWM");
    std::printf("[ figures  ] %s: tray VmRSS %lld KiB at the start, VmHWM %lld KiB after the job (+%lld KiB)\n", c.name,
                start, peak, peak - start);
    EXPECT_LT(peak - start, kGrowthLimitKiB);
    if (c.retried) {
        const std::vector<testutil::FixtureRequest> slices = fixture.Requests("attachFile");
        ASSERT_GE(slices.size(), 2u);
        for (const testutil::FixtureRequest& slice : slices) {
            EXPECT_EQ(slice.Field("_start_offset"), "0");
            EXPECT_EQ(slice.fileLength, 65536);
        }
    }
    // The tray lives and answers.
    EXPECT_TRUE(tray->Running());
    EXPECT_EQ(tray->Curl("/command", {"_action=setLoginId", "_loginId=user1", "_serviceName=Svc", "_stringTable="}),
              "true");
}

INSTANTIATE_TEST_SUITE_P(Answers, TrayHostileAnswers, ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return kCases[info.param].name; });

}  // namespace
