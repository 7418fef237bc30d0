#include "common/engine/CSpeedCheck.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CCorvCURL.h"
#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/engine/COneSpeedCheck.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"

namespace {

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using testutil::FixtureRequest;
using testutil::FixtureServer;

const double MIB = 1048576.0;

class LogDir : public ::testing::Environment {
public:
    void SetUp() override { CCorvLog::SetLogPath(m_dir.path()); }
    testutil::TempDir m_dir;
};
::testing::Environment* const g_logDir = ::testing::AddGlobalTestEnvironment(new LogDir);

std::shared_ptr<CPropertyDataBase> Settings(int timeMs, int timeoutSeconds)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetSpeedCheckTime(timeMs);
    settings->SetSpeedCheckTimeoutSecond(timeoutSeconds);
    settings->SetUseProxy(false);
    return settings;
}

boost::shared_ptr<CFileInfo> File(const std::string& url, uint64_t size, const std::string& id = "f1")
{
    auto file = boost::make_shared<CFileInfo>();
    file->SetUniqueId(id);
    if (!url.empty())
        file->SetURL(Utf8ToWide(url));
    file->SetFileSize(size);
    return file;
}

// A sparse file of the given size in the fixture's storage.
void StoreFile(const FixtureServer& server, const std::string& name, uint64_t size)
{
    testutil::WriteFile(server.StoragePath(name), "");
    ASSERT_EQ(0, truncate(server.StoragePath(name).c_str(), static_cast<off_t>(size)));
}

// A settable clock for the sampling rules.
struct TestClock {
    ptime now = ptime(boost::gregorian::date(2024, 1, 2), boost::posix_time::hours(10));
    CSpeedCheck::Clock Function()
    {
        return [this]() { return now; };
    }
};

// ---- sampling and result arithmetic ----

TEST(SpeedCheckSampling, SampleOnlyAfterMoreThanTwoHundredMilliseconds)
{
    TestClock clock;
    CSpeedCheck check(Settings(1500, 2), File("", 0), true);
    check.SetClock(clock.Function());
    check.StartSampling();
    clock.now += milliseconds(200);
    check.CalculateTransferSpeed(1000);
    EXPECT_TRUE(check.GetTransferSpeedSamples().empty());
    clock.now += milliseconds(1);
    check.CalculateTransferSpeed(1000);
    ASSERT_EQ(1u, check.GetTransferSpeedSamples().size());
    EXPECT_EQ(static_cast<uint64_t>(1000.0 / 201 * 2000), check.GetTransferSpeedSamples()[0]);
    // The next interval starts at the sample just taken.
    clock.now += milliseconds(250);
    check.CalculateTransferSpeed(500);
    ASSERT_EQ(2u, check.GetTransferSpeedSamples().size());
    EXPECT_EQ(2000u, check.GetTransferSpeedSamples()[1]);
    EXPECT_EQ(2500u, check.GetTotalTransferByte());
}

TEST(SpeedCheckSampling, TrimmedMeanDiscountAndUnits)
{
    struct Case {
        int exclude;
        uint64_t expected;
    };
    for (const Case& c : {Case{0, 550}, Case{25, 650}, Case{99, 1000}, Case{100, 0}}) {
        CSpeedCheck check(Settings(1500, 2), File("", 0), true);
        for (uint64_t v : {700, 100, 1000, 300, 200, 900, 400, 600, 500, 800})
            check.PushTransferSpeed(v);
        check.SetExcludePercent(c.exclude);
        EXPECT_EQ(c.expected, check.GetTransferSpeed()) << "exclude " << c.exclude;
    }
    EXPECT_EQ(900000u, CSpeedCheck::ApplyDiscount(1000000, 10));
    EXPECT_EQ(1000000u, CSpeedCheck::ApplyDiscount(1000000, 0));
    EXPECT_DOUBLE_EQ(1.0, CSpeedCheck::ToMBytePerSecond(1048576));
}

TEST(SpeedCheckCallbacks, UploadWritesFillerUntilLimitAndCountsOnlyWhatItWrote)
{
    TestClock clock;
    CSpeedCheck check(Settings(1000, 2), File("", 0), true);
    check.SetClock(clock.Function());
    check.StartSampling();
    CSpeedCheckTransferItem item(&check, 1000, 60);
    item.StartTimer();
    std::vector<char> buffer(100, 'x');

    EXPECT_EQ(60u, SpeedCheckUpload(buffer.data(), 1, buffer.size(), &item));
    EXPECT_EQ(std::string(60, '\0'), std::string(buffer.data(), 60));
    EXPECT_EQ('x', buffer[60]);
    EXPECT_EQ(0u, SpeedCheckUpload(buffer.data(), 1, buffer.size(), &item));  // body complete
    EXPECT_EQ(60u, check.GetTotalTransferByte());

    item.InitOneTimeSliceSize();
    clock.now += milliseconds(1000);
    EXPECT_EQ(static_cast<size_t>(CURL_READFUNC_ABORT), SpeedCheckUpload(buffer.data(), 1, buffer.size(), &item));
    EXPECT_TRUE(item.IsEndtStart());
    EXPECT_EQ(60u, check.GetTotalTransferByte());  // the refused length never left
}

TEST(SpeedCheckCallbacks, DownloadCountsReceivedBytesAndStopsAtLimit)
{
    TestClock clock;
    CSpeedCheck check(Settings(1000, 2), File("", 0), false);
    check.SetClock(clock.Function());
    check.StartSampling();
    CSpeedCheckTransferItem item(&check, 1000, 5000);
    item.StartTimer();
    char data[64] = {};
    EXPECT_EQ(64u, SpeedCheckDownload(data, 1, sizeof(data), &item));
    EXPECT_EQ(64u, item.GetTransferByte());
    clock.now += milliseconds(999);
    EXPECT_EQ(64u, SpeedCheckDownload(data, 1, sizeof(data), &item));
    clock.now += milliseconds(1);
    EXPECT_EQ(0u, SpeedCheckDownload(data, 1, sizeof(data), &item));
    EXPECT_TRUE(item.IsEndtStart());
    EXPECT_EQ(192u, check.GetTotalTransferByte());
    EXPECT_EQ(128u, item.GetTransferByte());
}

// ---- against the fixture ----

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(SpeedCheckFixture, PacketModeMeasuresTheCappedUploadRate)
{
    // Bytes handed to the client count as sent: what waits in the socket's buffers must not
    // show as throughput.
    const long long rate = 8 * 1048576;
    FixtureServer server;
    server.SetScript("{\"upload_rate\": " + std::to_string(rate) + "}");
    CSpeedCheck check(Settings(3000, 6), File(server.Url("/speed"), 0), true);
    double mbyte = 0, mbit = 0;
    int responseTime = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(check.Execute(2, mbyte, mbit, responseTime, 0, 0));
    const double elapsed = Seconds(start);
    const double expected = 2.0 * rate / MIB;
    std::printf("upload: measured %.3f MB/s (%.3f Mbit/s), cap x sessions %.3f MB/s, response %d ms, %.2f s\n", mbyte,
                mbit, expected, responseTime, elapsed);
    // Never above the cap; a busy machine may stay below it.
    EXPECT_LE(mbyte, expected * 1.1);
    EXPECT_GT(mbyte, expected * 0.25);
    EXPECT_DOUBLE_EQ(mbyte * 8, mbit);
    EXPECT_GE(responseTime, 1);
    // Ends with its 3 s probes, not after them (a minute only on a starved machine).
    EXPECT_LT(elapsed, 60.0);

    // The aborted probe posts leave no complete request; the response-time probe does.
    // (An aborted probe may be logged after it, once the fixture has read what it got.)
    const std::vector<FixtureRequest> requests = server.Requests("speedCheck");
    auto found =
        std::find_if(requests.begin(), requests.end(), [](const FixtureRequest& r) { return r.fileLength == -1; });
    ASSERT_TRUE(found != requests.end());
    const FixtureRequest& fast = *found;
    EXPECT_EQ("POST", fast.method);
    EXPECT_EQ("/speed", fast.path);
    EXPECT_EQ(std::vector<std::string>{"_action"}, fast.fieldOrder);
    EXPECT_EQ("no-cache", fast.Header("cache-control"));
    EXPECT_EQ(-1, fast.fileLength);
}

TEST(SpeedCheckFixture, FileModeMeasuresTheCappedDownloadRate)
{
    const long long rate = 2 * 1048576;
    FixtureServer server;
    StoreFile(server, "big.bin", 64ull << 20);
    server.SetScript("{\"download_rate\": " + std::to_string(rate) + "}");
    CSpeedCheck check(Settings(2500, 5), File(server.Url("/big.bin"), 64ull << 20), false);
    double mbyte = 0, mbit = 0;
    int responseTime = 0;
    ASSERT_TRUE(check.Execute(3, mbyte, mbit, responseTime, 0, 0));
    const double expected = 3.0 * rate / MIB;
    std::printf("download: measured %.3f MB/s, cap x sessions %.3f MB/s, response %d ms\n", mbyte, expected,
                responseTime);
    EXPECT_NEAR(expected, mbyte, expected * 0.5);

    const std::vector<FixtureRequest> requests = server.Requests("download");
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ("bytes=0-" + std::to_string(64ull << 20), requests.front().Header("range"));
    EXPECT_EQ("bytes=0-193", requests.back().Header("range"));  // response-time probe
}

TEST(SpeedCheckFixture, StreamModeAsksByOffsetQuery)
{
    FixtureServer server;
    StoreFile(server, "s.bin", 4096);
    struct Case {
        std::string url;
        std::string query;
    };
    for (const Case& c : {Case{"/s.bin", "_StartOffset=0&_EndOffset=4096&fileSize=4096"},
                          Case{"/s.bin?a=1", "a=1&_StartOffset=0&_EndOffset=4096&fileSize=4096"}}) {
        server.ClearLog();
        auto settings = Settings(200, 2);
        settings->SetDownloadType("stream");
        CSpeedCheck check(settings, File(server.Url(c.url), 4096), false);
        EXPECT_TRUE(check.CheckSpeedFromFile(0));
        const std::vector<FixtureRequest> requests = server.Requests("download");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(c.query, requests.front().query);
        EXPECT_EQ("", requests.front().Header("range"));
    }
}

TEST(SpeedCheckFixture, WholeAnswersBeforeTheLimitStillEndAtTheLimit)
{
    FixtureServer server;
    StoreFile(server, "small.bin", 1000);
    // 3 s: a busy machine can take a second for one request.
    CSpeedCheck check(Settings(3000, 2), File(server.Url("/small.bin"), 1000), false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(check.CheckSpeedFromFile(0));
    const double elapsed = Seconds(start);
    std::printf("whole-file answers: %zu requests in %.2f s\n", server.Requests("download").size(), elapsed);
    EXPECT_GT(server.Requests("download").size(), 1u);
    EXPECT_LT(elapsed, 60.0);
}

TEST(SpeedCheckFixture, FailuresEndTheProbe)
{
    FixtureServer server;
    StoreFile(server, "empty.bin", 0);
    // A missing file: one request, no success.
    {
        CSpeedCheck check(Settings(1000, 2), File(server.Url("/missing.bin"), 5000), false);
        EXPECT_FALSE(check.CheckSpeedFromFile(0));
        EXPECT_EQ(1u, server.Requests("download").size());
    }
    // A folder or an empty file sends nothing.
    server.ClearLog();
    {
        auto folder = File(server.Url("/dir"), 5000);
        folder->SetFolder(true);
        CSpeedCheck onFolder(Settings(1000, 2), folder, false);
        EXPECT_FALSE(onFolder.CheckSpeedFromFile(0));
        CSpeedCheck onEmpty(Settings(1000, 2), File(server.Url("/empty.bin"), 0), false);
        EXPECT_FALSE(onEmpty.CheckSpeedFromFile(0));
        CSpeedCheck noFile(Settings(1000, 2), boost::shared_ptr<CFileInfo>(), true);
        double mbyte = 1, mbit = 1;
        int responseTime = 0;
        EXPECT_FALSE(noFile.Execute(1, mbyte, mbit, responseTime, 0, 0));
        EXPECT_EQ(0.0, mbyte);
        EXPECT_EQ(0.0, mbit);
        EXPECT_TRUE(server.Requests().empty());
    }
}

TEST(SpeedCheckFixture, RedirectsAreFollowedAndBounded)
{
    FixtureServer server;
    StoreFile(server, "a.bin", 500);
    StoreFile(server, "b.bin", 500);
    // One redirect: the next request goes to the target.
    server.SetScript("{\"rules\":[{\"action\":\"download\",\"request\":1,\"redirect\":\"" + server.Url("/b.bin") +
                     "\"}]}");
    {
        CSpeedCheck check(Settings(1000, 2), File(server.Url("/a.bin"), 500), false);
        int responseTime = 0;
        EXPECT_TRUE(check.ExecuteFastSpeedCheck(responseTime));
        EXPECT_GE(responseTime, 1);
        const std::vector<FixtureRequest> requests = server.Requests("download");
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("/a.bin", requests[0].path);
        EXPECT_EQ("/b.bin", requests[1].path);
        EXPECT_EQ("bytes=0-193", requests[1].Header("range"));
    }
    // Endless redirects end after the bound, for every probe kind.
    server.SetScript("{\"rules\":[{\"action\":\"*\",\"redirect\":\"" + server.Url("/loop") + "\"}]}");
    const size_t bound = CCorvCURL::MAX_REDIRECT_COUNT + 1;
    for (bool packet : {true, false}) {
        server.ClearLog();
        CSpeedCheck check(Settings(60000, 2), File(server.Url("/loop"), 500), packet);
        int responseTime = 7;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(check.ExecuteFastSpeedCheck(responseTime));
        EXPECT_EQ(0, responseTime);
        EXPECT_EQ(bound, server.Requests().size()) << "packet " << packet;
        if (!packet) {
            server.ClearLog();
            EXPECT_FALSE(check.CheckSpeedFromFile(0));
            EXPECT_EQ(bound, server.Requests().size());
        }
        EXPECT_LT(Seconds(start), 20.0);
    }
}

TEST(SpeedCheckFixture, CookieStaysWithTheFirstHost)
{
    FixtureServer server;
    StoreFile(server, "a.bin", 500);
    const std::string other = "http://localhost:" + std::to_string(server.Port()) + "/a.bin";
    server.SetScript("{\"rules\":[{\"action\":\"download\",\"request\":1,\"redirect\":\"" + other + "\"}]}");
    auto settings = Settings(1000, 2);
    settings->SetCookie("sid=secret");
    CSpeedCheck check(settings, File(server.Url("/a.bin"), 500), false);
    int responseTime = 0;
    EXPECT_TRUE(check.ExecuteFastSpeedCheck(responseTime));
    const std::vector<FixtureRequest> requests = server.Requests("download");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("sid=secret", requests[0].Header("cookie"));
    EXPECT_EQ("", requests[1].Header("cookie"));
}

TEST(SpeedCheckFixture, PacketResponseTimeNeedsFileCodeZero)
{
    FixtureServer server;
    struct Case {
        std::string rule;
        bool ok;
    };
    for (const Case& c : {Case{"", true}, Case{"{\"action\":\"speedCheck\",\"code\":\"1\"}", false},
                          Case{"{\"action\":\"speedCheck\",\"body\":\"no items\"}", false},
                          Case{"{\"action\":\"speedCheck\",\"status\":500}", false}}) {
        server.SetScript("{\"rules\":[" + c.rule + "]}");
        server.ClearLog();
        CSpeedCheck check(Settings(1000, 2), File(server.Url("/p"), 0), true);
        int responseTime = -1;
        EXPECT_EQ(c.ok, check.ExecuteFastSpeedCheck(responseTime)) << c.rule;
        EXPECT_EQ(c.ok, responseTime >= 1) << c.rule;
        const std::vector<FixtureRequest> requests = server.Requests("speedCheck");
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(std::vector<std::string>{"_action"}, requests[0].fieldOrder);
    }
}

TEST(SpeedCheckFixture, FileResponseTimeRangeFollowsTheFileSize)
{
    FixtureServer server;
    StoreFile(server, "r.bin", 1000);
    for (const auto& c : {std::make_pair(1000, "bytes=0-193"), std::make_pair(100, "bytes=0-99")}) {
        server.ClearLog();
        CSpeedCheck check(Settings(1000, 2), File(server.Url("/r.bin"), c.first), false);
        int responseTime = 0;
        EXPECT_TRUE(check.ExecuteFastSpeedCheck(responseTime));
        ASSERT_EQ(1u, server.Requests("download").size());
        EXPECT_EQ(c.second, server.Requests("download")[0].Header("range"));
    }
}

// ---- one-shot check ----

boost::shared_ptr<CFileInfoList> ListOf(const std::vector<uint64_t>& sizes, const std::string& url = "http://h/x")
{
    auto list = boost::make_shared<CFileInfoList>();
    for (size_t i = 0; i < sizes.size(); ++i)
        list->InsertFileInfo(File(url, sizes[i], "id" + std::to_string(i)));
    return list;
}

TEST(OneSpeedCheck, TablesMapThroughputWithFallbacks)
{
    const CSpeedCheckData tables = CPropertyDataBase().GetSpeedCheckData();
    COneSpeedCheck one(Settings(1000, 2), ListOf({}), tables, true);
    struct Case {
        double mbyte;
        int sessions;
        long long slice;
    };
    for (const Case& c :
         {Case{0.5, 30, 2097152}, Case{1.5, 1, 2097152}, Case{150, 10, 2097152}, Case{20000, 10, 1048576}}) {
        EXPECT_EQ(c.sessions, one.GetSessionCount(c.mbyte)) << c.mbyte;
        EXPECT_EQ(c.slice, one.GetMaximumSliceSize(c.mbyte)) << c.mbyte;
    }
    int sessions = 0;
    long long slice = 0;
    EXPECT_EQ(2, one.ApplyScenario(sessions, slice));  // nothing measured yet: 0 MiB/s
    EXPECT_EQ(30, sessions);
    EXPECT_EQ(2097152, slice);

    CSpeedCheckData empty;
    COneSpeedCheck bare(Settings(1000, 2), ListOf({}), empty, true);
    EXPECT_EQ(0, bare.ApplyScenario(sessions, slice));
    EXPECT_EQ(1, sessions);
    EXPECT_EQ(1048576, slice);
}

TEST(OneSpeedCheck, ChoosesTheFileToProbe)
{
    const CSpeedCheckData tables;
    struct Case {
        std::vector<uint64_t> sizes;
        long long download;  // size of the chosen file, -1 for none
        long long upload;
    };
    for (const Case& c :
         {Case{{100, 0, 5000, 300}, 5000, 100}, Case{{100, 50}, 50, 100}, Case{{0, 0}, -1, 0}, Case{{}, -1, -1}}) {
        COneSpeedCheck one(Settings(1000, 2), ListOf(c.sizes), tables, false);
        auto down = one.ChooseDownloadFile();
        auto up = one.ChooseUploadFile();
        EXPECT_EQ(c.download, down ? static_cast<long long>(down->GetFileSize()) : -1);
        EXPECT_EQ(c.upload, up ? static_cast<long long>(up->GetFileSize()) : -1);
    }
}

TEST(OneSpeedCheck, FailedMeasurementLeavesOutputs)
{
    const CSpeedCheckData tables = CPropertyDataBase().GetSpeedCheckData();
    for (bool packet : {true, false}) {
        COneSpeedCheck one(Settings(300, 2), ListOf(packet ? std::vector<uint64_t>{} : std::vector<uint64_t>{0}),
                           tables, packet);
        int sessions = -5;
        long long slice = -5;
        EXPECT_FALSE(one.Execute(0, sessions, slice));
        EXPECT_EQ(-5, sessions);
        EXPECT_EQ(-5, slice);
        EXPECT_EQ(0.0, one.GetMBytePerSecond());
    }
}

TEST(OneSpeedCheck, MeasuresTheJobServerAndAppliesTheTables)
{
    FixtureServer server;
    StoreFile(server, "job.bin", 32ull << 20);
    server.SetScript("{\"download_rate\": 1048576}");
    const CSpeedCheckData tables = CPropertyDataBase().GetSpeedCheckData();
    COneSpeedCheck one(Settings(1500, 4), ListOf({10, 32ull << 20}, server.Url("/job.bin")), tables, false);
    int sessions = 0;
    long long slice = 0;
    ASSERT_TRUE(one.Execute(2, sessions, slice));
    std::printf("one-shot: %.3f MB/s -> %d sessions, %lld-byte slices, response %d ms\n", one.GetMBytePerSecond(),
                sessions, slice, one.GetResponseSpeed());
    EXPECT_NEAR(2.0, one.GetMBytePerSecond(), 1.0);
    EXPECT_EQ(one.GetSessionCount(one.GetMBytePerSecond()), sessions);
    EXPECT_EQ(2097152, slice);
    EXPECT_DOUBLE_EQ(one.GetMBytePerSecond() * 8, one.GetMBitPerSecond());
    EXPECT_GE(one.GetResponseSpeed(), 1);
    // Every probe asked for the large file.
    for (const FixtureRequest& r : server.Requests("download"))
        EXPECT_EQ("/job.bin", r.path);
}

}  // namespace
