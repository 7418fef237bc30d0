// Session count, slice size and rate limit by mode; presigned uploads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureServer;
using testutil::TempDir;

namespace {

// Checks how the mode of a job shapes its transfer. The first test calls the choice of session
// count and slice size directly with a table of settings. The other two run jobs and read the
// effect of the same choice from the requests: a rate limit divided over the sessions, and
// presigned slices that go out by PUT.
TEST(UploadModes, SessionCountAndSliceSizeTable)
{
    // Without high speed the requested values are ignored: one session, and slices of 2 MiB or, if
    // presigned, 5 MiB. With high speed they are kept, but a presigned slice is raised to at least
    // 5 MiB: 1048576 becomes 5242880, while 10485760 stays.
    struct Case {
        bool highSpeed, presigned;
        int sessions;
        int64_t slice;
        int wantSessions;
        int64_t wantSlice;
    } cases[] = {
        {false, false, 8, 10485760, 1, 2097152},
        {false, true, 8, 10485760, 1, 5242880},
        {true, false, 4, 1048576, 4, 1048576},
        {true, true, 4, 1048576, 4, 5242880},
        {true, true, 4, 10485760, 4, 10485760},
        {true, false, 0, 1048576, 1, 1048576},  // no session count still runs one
    };
    for (const Case& c : cases) {
        CPropertyDataBase settings;
        settings.IsHighSpeed(c.highSpeed);
        settings.IsPreSignedUrl(c.presigned);
        settings.SetUploadSessionCount(c.sessions);
        settings.SetUploadSliceSize(c.slice);
        // Both start at a value that no row expects, so a result left unset is noticed.
        int sessions = 0;
        int64_t slice = 0;
        CUploadManagerThread::ChooseSessionAndSliceSize(settings, sessions, slice);
        // The streamed settings identify the failing row, as the loop gives no other hint.
        EXPECT_EQ(c.wantSessions, sessions) << c.highSpeed << c.presigned << c.sessions;
        EXPECT_EQ(c.wantSlice, slice) << c.highSpeed << c.presigned << c.slice;
    }
}

TEST(UploadModes, HighSpeedSplitsTheRateLimitOverItsSessions)
{
    FixtureServer server;
    TempDir dir;
    testutil::WriteFile(dir.file("f.bin"), Bytes(600000));
    auto settings = Settings(server, dir, 4, 65536);
    settings->SetLimitRate(100000);  // KiB/s for the whole job
    Job job(settings);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("completed", job.EndState());
    // 100000 KiB/s are 102400000 bytes/s, so each of the four sessions gets 25600000.
    EXPECT_EQ(100000 * 1024 / 4, settings->GetCalculatedLimitRate());
    EXPECT_TRUE(Bytes(600000) == testutil::ReadFile(server.StoragePath("f.bin")));
    // Nine full slices make 589824 bytes and a tenth carries the remaining 10176.
    EXPECT_EQ(10u, server.Requests("attachFile").size());
}

TEST(UploadModes, PresignedSlicesGoByPutWithoutTheCookie)
{
    FixtureServer server;
    TempDir dir;
    const std::size_t size = 5242880 + 300000;
    testutil::WriteFile(dir.file("big.bin"), Bytes(size));
    // Asks for 1 MiB slices on purpose; the presigned minimum raises them to 5242880, which leaves
    // a second slice of 300000.
    auto settings = Settings(server, dir, 2, 1048576);
    settings->IsPreSignedUrl(true);
    settings->SetCookie("SID=secret-cookie");
    Job job(settings);
    job.AddFile(dir.file("big.bin"), server.Url("/upload"));
    // A finished file drops its slices: they are kept here as they complete.
    std::mutex completedMutex;
    std::map<uint64_t, engine::FileSlicePtr> completed;
    // Runs on the upload's threads, hence the lock. Keying by start offset lets a slice be found
    // whatever order the two finish in.
    job.manager->SetFileSliceCompletedCallback([&](engine::FileInfoPtr, engine::FileSlicePtr slice) {
        std::lock_guard<std::mutex> lock(completedMutex);
        completed[slice->GetTransferStartOffset()] = slice;
    });
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("completed", job.EndState());
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("big.bin")) == Bytes(size));
    auto attach = server.Requests("attachFile");
    ASSERT_EQ(2u, attach.size());  // 5 MiB minimum slices
    for (const auto& a : attach) {
        // The attachFile request brings no file data here; the bytes follow in the PUT.
        EXPECT_EQ(-1, a.fileLength);
        EXPECT_EQ("1", a.Field("_presigngedUrl"));
        // The upload server still gets the cookie; only the PUT to the presigned address must go
        // without it, as checked below.
        EXPECT_NE("", a.Header("cookie"));
    }
    auto puts = server.Requests("put");
    ASSERT_EQ(2u, puts.size());
    std::vector<long long> lengths;
    for (const auto& p : puts) {
        EXPECT_EQ("", p.Header("cookie"));
        lengths.push_back(p.fileLength);
    }
    // Two sessions may finish in either order, so the lengths are sorted before comparing.
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ((std::vector<long long>{300000, 5242880}), lengths);
    // The bytes sent by PUT are counted once, and the attachFile requests that prepare them add
    // nothing.
    EXPECT_EQ(job.manager->GetTotalBytes(), job.manager->GetTransferTotalBytes());
    // The slices keep the PUT's ETag without its quotes.
    ASSERT_EQ(1u, completed.count(0));
    EXPECT_EQ(L"etag-0", completed[0]->GetETag());
}

}  // namespace
