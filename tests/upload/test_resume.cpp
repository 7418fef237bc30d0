// Pause with Terminate(true) mid-transfer, then a resumed run from the stored slices.
#include <gtest/gtest.h>

#include <set>

#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureRequest;
using testutil::FixtureServer;
using testutil::TempDir;

namespace {

struct Runs {
    std::vector<FixtureRequest> first, second;  // slice requests ("attachFile" or "put") of each run
    std::string firstEnd, secondEnd;
    bool equalTotals = false;
};

// Uploads a file at a capped rate, pauses after pauseMs, then resumes with the same records
// (as the job's store gives them back: file info to be fetched again).
Runs PauseAndResume(FixtureServer& server, TempDir& dir, const std::string& source, eTransferMode mode, bool presigned,
                    int64_t slice, int rate, int pauseMs)
{
    Runs runs;
    const std::string action = presigned ? "put" : "attachFile";
    server.SetScript("{\"upload_rate\":" + std::to_string(rate) + "}");
    auto settings = Settings(server, dir, 1, slice);
    settings->IsPreSignedUrl(presigned);
    boost::shared_ptr<CFileInfoList> files;
    {
        Job job(settings);
        job.AddFile(source, server.Url("/upload"), mode);
        files = job.files;
        EXPECT_TRUE(job.Start());
        // The pause comes pauseMs after the first bytes left, however slow the start.
        for (int i = 0; i < 300 && job.manager->GetTransferTotalBytes() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        job.manager->Terminate(true);
        EXPECT_TRUE(job.job->WaitForEnd(std::chrono::seconds(30)));
        job.manager->join();
        runs.firstEnd = job.EndState();
    }
    // The server may still be reading what the cut request had already handed over.
    for (int i = 0; i < 150 && server.Requests(action).size() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runs.first = server.Requests(action);
    server.ClearLog();
    server.SetScript("{}");
    settings->SetResume(true);
    auto file = boost::dynamic_pointer_cast<CUploadFileInfo>(files->GetFileInfo(0));
    file->SetGetFileInfoCompleted(false);
    Job again(settings, files);
    EXPECT_TRUE(again.RunToEnd());
    runs.secondEnd = again.EndState();
    runs.second = server.Requests(action);
    runs.equalTotals = again.manager->GetTotalBytes() == again.manager->GetTransferTotalBytes();
    return runs;
}

TEST(UploadResume, PlainResumeSendsOnlyWhatIsMissing)
{
    FixtureServer server;
    TempDir dir;
    const std::size_t size = 12 * 65536 + 100;
    testutil::WriteFile(dir.file("p.bin"), Bytes(size));
    Runs runs = PauseAndResume(server, dir, dir.file("p.bin"), kPlain, false, 65536, 262144, 1200);
    EXPECT_EQ("pause", runs.firstEnd);
    EXPECT_EQ("completed", runs.secondEnd);
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("p.bin")) == Bytes(size));
    std::set<std::string> done;
    for (const auto& r : runs.first)
        if (r.status == 200 && r.answer.find("<file_code>0<") != std::string::npos)
            done.insert(r.Field("_orig_start_offset"));
    ASSERT_FALSE(done.empty());
    long long resent = 0;
    for (const auto& r : runs.second) {
        EXPECT_EQ(0u, done.count(r.Field("_orig_start_offset"))) << r.Field("_orig_start_offset");
        resent += r.fileLength;
    }
    EXPECT_LT(resent, static_cast<long long>(size - done.size() * 65536 + 1));
    EXPECT_TRUE(runs.equalTotals);
}

TEST(UploadResume, PresignedResumeSendsTheWholePart)
{
    FixtureServer server;
    TempDir dir;
    // Parts larger than what the socket buffers hold, so the pause cuts the first one.
    const std::size_t size = 16777216 + 1000000;
    testutil::WriteFile(dir.file("s.bin"), Bytes(size));
    Runs runs = PauseAndResume(server, dir, dir.file("s.bin"), kPlain, true, 16777216, 1048576, 1000);
    EXPECT_EQ("pause", runs.firstEnd);
    EXPECT_EQ("completed", runs.secondEnd);
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("s.bin")) == Bytes(size));
    ASSERT_FALSE(runs.second.empty());
    // A PUT replaces its part: the cut first part goes again in full.
    // The server held a piece of the cut part.
    const auto info = server.Requests("getFileInfo");
    ASSERT_EQ(1u, info.size());
    EXPECT_NE(std::string::npos, info[0].answer.find("\"transferCompleted\":false")) << info[0].answer;
    EXPECT_EQ(std::string::npos, info[0].answer.find("\"totalTransferBytes\":0,")) << info[0].answer;
    EXPECT_EQ(16777216, runs.second.front().fileLength);
    EXPECT_TRUE(runs.equalTotals);
}

TEST(UploadResume, CompressedResumeRestartsFromTheFirstSlice)
{
    FixtureServer server;
    TempDir dir;
    const std::size_t size = 12 * 65536 + 100;
    testutil::WriteFile(dir.file("c.bin"), Bytes(size));
    Runs runs = PauseAndResume(server, dir, dir.file("c.bin"), kCompress, false, 65536, 131072, 1200);
    EXPECT_EQ("pause", runs.firstEnd);
    EXPECT_EQ("completed", runs.secondEnd);
    EXPECT_TRUE(InflateZipEntry(testutil::ReadFile(server.StoragePath("c.bin"))) == Bytes(size));
    ASSERT_FALSE(runs.second.empty());
    EXPECT_EQ("1", runs.second.front().Field("_index"));
    EXPECT_EQ("0", runs.second.front().Field("_start_offset"));
    EXPECT_TRUE(runs.equalTotals);
}

}  // namespace
