// Redirects on every download path: the hop bound, the cookie on a host change and a stop
// during a redirect loop, against the loopback fixture server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "common/core/CCorvCURL.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvUtility.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/download/CDownloadTransferThread.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;

namespace {

const size_t kHopBound = CCorvCURL::MAX_REDIRECT_COUNT + 1;  // the request and its redirects

DownloadJobOptions ShortJob()
{
    DownloadJobOptions options;
    options.highSpeed = true;
    options.finishTimeout = std::chrono::seconds(20);
    return options;
}

}  // namespace

TEST(DownloadRedirects, EveryPathStopsAfterTheHopBoundAsATransportFailure)
{
    FixtureServer server;
    const std::string data = PatternBytes(5000, 21);
    WriteFile(server.StoragePath("r.bin"), data);
    struct Case {
        const char* name;
        const char* type;    // download type
        const char* action;  // the fixture's action name of the looping request
        bool presigned;
        bool actions;
    };
    const Case cases[] = {
        {"stream slice", "stream", "download", false, false},
        {"range slice", "range", "download", false, false},
        {"presign request", "range", "getPreSignedUrl", true, false},
        {"DownloadStart", "range", "DownloadStart", false, true},
        {"DownloadComplete", "range", "DownloadComplete", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every request of the action is sent back to the same place.
        server.SetScript(std::string(R"({"rules":[{"action":")") + c.action + R"(","redirect":")" +
                         server.Url("/r.bin") + (c.presigned ? "?_presign=1" : "") + R"("}]})");
        server.ClearLog();
        DownloadTestJob job(1, c.type, ShortJob());
        job.settings->IsPreSignedUrl(c.presigned);
        job.settings->IsDownloadAction(c.actions);
        job.Add("r", server.Url("/r.bin") + (c.presigned ? "?_presign=1" : ""), L"r.bin", data.size());
        job.Start(TestTransferJob::CONFIRM_FAIL);
        ASSERT_EQ(job.Finish(), "error");
        EXPECT_EQ(server.Requests(c.action).size(), kHopBound);
        ASSERT_FALSE(job.job->Confirmations().empty());
        const CTransferError error = job.job->Confirmations().back();
        EXPECT_EQ(error.GetErrorType(), CURL_ERROR);
        EXPECT_EQ(error.GetStatusCode(), static_cast<int>(CURLE_TOO_MANY_REDIRECTS));
    }
}

TEST(DownloadRedirects, CookieGoesOnlyToTheFirstHost)
{
    FixtureServer server;
    const std::string data = PatternBytes(3000, 22);
    WriteFile(server.StoragePath("c.bin"), data);
    // The same server under another host name.
    const std::string otherHost = "http://localhost:" + std::to_string(server.Port());
    struct Case {
        const char* name;
        const char* type;
        const char* action;
        bool actions;
    };
    const Case cases[] = {
        {"stream slice", "stream", "download", false},
        {"range slice", "range", "download", false},
        {"DownloadStart", "range", "DownloadStart", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // First a hop on the same host, then one to the other host.
        server.SetScript(std::string(R"({"rules":[)") + R"({"action":")" + c.action + R"(","request":1,"redirect":")" +
                         server.Url("/c.bin") + R"("},{"action":")" + c.action + R"(","request":2,"redirect":")" +
                         otherHost + R"(/c.bin"}]})");
        server.ClearLog();
        DownloadTestJob job(1, c.type, ShortJob());
        job.settings->IsDownloadAction(c.actions);
        job.settings->SetCookie("sid=abc123");
        job.Add("c", server.Url("/c.bin"), L"c.bin", data.size());
        job.Start(TestTransferJob::CONFIRM_FAIL);
        ASSERT_EQ(job.Finish(), "completed") << job.LastError();
        EXPECT_EQ(ReadFile(job.Path("c.bin")), data);
        const std::vector<FixtureRequest> requests = server.Requests(c.action);
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests[0].Header("cookie"), "sid=abc123");
        EXPECT_EQ(requests[1].Header("cookie"), "sid=abc123");
        EXPECT_EQ(requests[2].Header("host"), "localhost:" + std::to_string(server.Port()));
        EXPECT_EQ(requests[2].Header("cookie"), "");
        // The next request starts anew on the file's own host, with the cookie.
        for (size_t i = 3; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].Header("cookie"), "sid=abc123") << i;
    }
}

TEST(DownloadRedirects, StopDuringARedirectLoopEndsTheJobAtTheNextHop)
{
    FixtureServer server;
    WriteFile(server.StoragePath("s.bin"), PatternBytes(5000, 23));
    // Slow hops: the whole chain would take over 20 s, one hop 2 s.
    server.SetScript(std::string(R"({"rules":[{"action":"download","delay_ms":2000,"redirect":")") +
                     server.Url("/s.bin") + R"("}]})");
    DownloadTestJob job(1, "stream", ShortJob());
    job.Add("s", server.Url("/s.bin"), L"s.bin", 5000);
    job.Start(TestTransferJob::CONFIRM_RETRY);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto stop = std::chrono::steady_clock::now();
    job.manager->Terminate(false);
    EXPECT_EQ(job.Finish(), "cancel");
    const auto took = std::chrono::steady_clock::now() - stop;
    EXPECT_LT(took, std::chrono::seconds(10))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_LT(server.Requests("download").size(), kHopBound);
}
