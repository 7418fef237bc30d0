// Received bytes reach the writer in blocks of up to 2 MiB that are reused from job to
// job: large slices, slices that are not a multiple of a block, and a connection cut
// in the middle of a block must all give the file byte for byte. A block that fills
// slowly goes to the writer once its first byte is half a second old, also while the
// server sends nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <boost/filesystem.hpp>
#include "common/core/CPropertyDataBase.h"
#include "common/download/CDownloadTransferThread.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;

namespace {

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

// Runs one ranged download job; the end event.
std::string Download(const std::string& url, const std::string& dir, uint64_t size, int sessions, int64_t slice)
{
    DownloadJobOptions options;
    options.transferId = "blocks";
    options.socketTimeoutSecond = 30;
    options.highSpeed = true;
    options.sliceSize = slice;
    options.folder = dir;
    options.finishTimeout = std::chrono::seconds(120);
    DownloadTestJob job(sessions, "range", options);
    job.Add("f", url, L"out.bin", size);
    return job.Run(TestTransferJob::CONFIRM_RETRY);
}

// How many leading bytes of the file at path are those of data.
size_t WrittenPrefix(const std::string& path, const std::string& data)
{
    const std::string written = ReadFile(path);
    const size_t common = std::min(written.size(), data.size());
    return static_cast<size_t>(std::mismatch(data.begin(), data.begin() + common, written.begin()).first -
                               data.begin());
}

}  // namespace

TEST(ReceiveBlocksTest, LargeSlicesArriveWholeAcrossJobsAndCutConnections)
{
    CDownloadTransferThread::SetNotReadyDelayMs(0);
    FixtureServer server;
    const int64_t mib = 1 << 20;
    struct Case {
        int64_t slice;
        uint64_t size;
        int sessions;
        long long dropAfter;
    };
    const Case cases[] = {
        {2 * mib, 5 * mib + 12345, 3, -1},   // whole blocks and a short last slice
        {2 * mib, 4 * mib, 2, -1},           // second job: blocks come back from the first
        {3 * mib, 7 * mib + 1, 3, -1},       // a block and a part of one per slice
        {2 * mib, 6 * mib, 1, mib + 4321},   // cut inside a block: the rest is fetched again
        {4 * mib, 4 * mib + 7, 1, 3 * mib},  // cut inside the second block of a slice
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("slice " + std::to_string(c.slice) + " size " + std::to_string(c.size) + " drop " +
                     std::to_string(c.dropAfter));
        const std::string data = Pattern(c.size, seed++);
        WriteFile(server.StoragePath("src.bin"), data);
        server.SetScript(c.dropAfter < 0 ? std::string("{}")
                                         : R"({"rules":[{"action":"download","request":1,"drop_after":)" +
                                               std::to_string(c.dropAfter) + "}]}");
        server.ClearLog();
        TempDir dir;
        ASSERT_EQ(Download(server.Url("/src.bin"), dir.path(), c.size, c.sessions, c.slice), "completed");
        EXPECT_TRUE(ReadFile(dir.file("out.bin")) == data);
        EXPECT_FALSE(boost::filesystem::exists(dir.file("out.bin.cvn")));
        if (c.dropAfter >= 0) {
            // The refetch starts right after the bytes that arrived before the cut.
            bool resumed = false;
            for (const FixtureRequest& r : server.Requests("download"))
                resumed = resumed || r.Header("range") ==
                                         "bytes=" + std::to_string(c.dropAfter) + "-" + std::to_string(c.slice - 1);
            EXPECT_TRUE(resumed);
        }
    }
}

TEST(ReceiveBlocksTest, ACappedSessionsBytesReachThePartialFileWhileTheSliceRuns)
{
    FixtureServer server;
    const std::string data = Pattern(1 << 20, 9);
    WriteFile(server.StoragePath("src.bin"), data);
    struct Case {
        const char* name;
        int limitKiB;        // the job's rate cap
        const char* script;  // the fixture's
        size_t seen;         // bytes the partial file holds before the slice is done
    };
    const Case cases[] = {
        {"the server holds the rest of the slice", 4096, R"({"rules":[{"action":"download","hold_after":300000}]})",
         300000},
        // 8 s for the file: a busy machine still looks while the slice runs.
        {"the cap holds the bytes back", 128, "{}", 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetScript(c.script);
        TempDir dir;
        DownloadJobOptions options;
        options.sliceSize = static_cast<int64_t>(data.size());  // one slice, gathered in one block
        options.folder = dir.path();
        DownloadTestJob job(1, "range", options);
        job.settings->SetLimitRate(c.limitKiB);
        job.Add("f", server.Url("/src.bin"), L"out.bin", data.size());
        job.Start(TestTransferJob::CONFIRM_RETRY);
        size_t prefix = 0;
        EXPECT_TRUE(Eventually(
            [&] {
                prefix = WrittenPrefix(dir.file("out.bin.cvn"), data);
                return prefix >= c.seen && prefix < data.size();
            },
            30000))
            << prefix;
        server.SetScript("{}");
        ASSERT_EQ(job.Finish(), "completed") << job.LastError();
        EXPECT_TRUE(ReadFile(dir.file("out.bin")) == data);
    }
}
