// A stop while large slices arrive under the job's rate cap: the requests in flight are cut
// also while the cap holds them back, the job ends long before a slice could have arrived,
// and the rows it keeps let a later run finish the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/download/CDownloadManagerThread.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;

namespace {

const int64_t kSlice = 8 << 20;
// What the cap lets through in two seconds.
const uint64_t kHeld = 16 << 10;

// Bytes asked for by the 2xx slice GETs of the log ("Range: bytes=S-E").
uint64_t RangeBytes(const std::vector<FixtureRequest>& requests)
{
    uint64_t total = 0;
    for (const FixtureRequest& r : requests) {
        unsigned long long s = 0, e = 0;
        if (r.status / 100 == 2 && sscanf(r.Header("range").c_str(), "bytes=%llu-%llu", &s, &e) == 2)
            total += e - s + 1;
    }
    return total;
}

}  // namespace

TEST(DownloadCancel, StopCutsTheSlicesHeldBackByTheCapAndAResumeCompletesTheFile)
{
    FixtureServer server;
    // Two slices, both fetched at once.
    const std::string data = PatternBytes(kSlice + kSlice / 2, 31);
    WriteFile(server.StoragePath("big.bin"), data);
    struct Case {
        bool pause;
        const char* end;
    };
    for (const Case& c : {Case{true, "pause"}, Case{false, "cancel"}}) {
        SCOPED_TRACE(c.end);
        // The server sends far faster than the cap: the sessions are held back by it.
        server.SetScript(R"({"download_rate":524288})");
        server.ClearLog();
        DownloadJobOptions options;
        options.highSpeed = true;
        options.sliceSize = kSlice;
        // Under the cap a slice would take a quarter of an hour.
        options.finishTimeout = std::chrono::seconds(30);
        DownloadSliceStore store;
        DownloadTestJob first(2, "range", options);
        // 8 KiB/s for each session.
        first.settings->SetLimitRate(16);
        auto record = first.Add("big", server.Url("/big.bin"), L"big.bin", data.size());
        first.store = &store;
        first.Start();
        // Each request has received bytes and is held back by the cap, which lets a slice
        // through in a quarter of an hour.
        auto received = [&](uint64_t start) { return first.manager->GetReceivedBytes("big", start, 0); };
        for (int i = 0; i < 12000 && (received(0) < kHeld || received(kSlice) < kHeld); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(received(0), kHeld);
        ASSERT_GE(received(kSlice), kHeld);
        first.manager->Terminate(c.pause);
        ASSERT_EQ(first.Finish(), c.end);
        for (uint64_t start : {uint64_t(0), uint64_t(kSlice)})
            EXPECT_LT(received(start), static_cast<uint64_t>(kSlice / 2)) << start;
        EXPECT_EQ(first.job->FilesCompleted(), 0);
        EXPECT_FALSE(record->IsTransferCompleted());
        EXPECT_EQ(ReadFile(first.Path("big.bin")), "");
        ASSERT_TRUE(boost::filesystem::exists(first.Path("big.bin.cvn")));

        // A new run from the stored rows, in the same folder and without either cap.
        server.SetScript("{}");
        options.finishTimeout = std::chrono::seconds(60);
        DownloadTestJob second(2, "range", options);
        second.dir = std::move(first.dir);
        // Cut requests of the first run may reach the log late: this run has its own query.
        auto file = second.Add("big", server.Url("/big.bin?run=2"), L"big.bin", data.size());
        const uint64_t stored = store.Restore("big", file);
        second.Start();
        ASSERT_EQ(second.Finish(), "completed") << second.LastError();
        EXPECT_TRUE(ReadFile(second.Path("big.bin")) == data);
        EXPECT_FALSE(boost::filesystem::exists(second.Path("big.bin.cvn")));
        std::vector<FixtureRequest> resumed;
        for (const FixtureRequest& r : server.Requests("download"))
            if (r.query == "run=2")
                resumed.push_back(r);
        EXPECT_EQ(RangeBytes(resumed), data.size() - stored);
    }
}
