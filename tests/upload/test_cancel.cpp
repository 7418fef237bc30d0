// A stop while large slices are sent under the job's rate cap: the slice requests in flight
// are cut also while the cap holds them back, the job ends long before a slice could have
// gone out, and a resumed run sends the rest.
#include <gtest/gtest.h>

#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureRequest;
using testutil::FixtureServer;
using testutil::TempDir;

namespace {

const int64_t kSlice = 8 << 20;

TEST(UploadCancel, StopCutsTheSlicesHeldBackByTheCapAndAResumeCompletesTheFile)
{
    TempDir dir;
    // Two slices, both sent at once.
    const std::string source = Bytes(kSlice + kSlice / 2, 7);
    testutil::WriteFile(dir.file("big.bin"), source);
    struct Case {
        bool pause;
        const char* end;
    };
    for (const Case& c : {Case{true, "pause"}, Case{false, "cancel"}}) {
        SCOPED_TRACE(c.end);
        FixtureServer server;
        auto settings = Settings(server, dir, 2, kSlice);
        // 1 KiB/s for each session: libcurl holds a request back for a minute once it has
        // handed over its first buffer, and a slice would take hours.
        settings->SetLimitRate(2);
        boost::shared_ptr<CFileInfoList> files;
        {
            Job job(settings);
            job.AddFile(dir.file("big.bin"), server.Url("/upload"));
            files = job.files;
            ASSERT_TRUE(job.Start());
            // Both slice requests have sent bytes.
            for (int i = 0; i < 3000 && job.manager->GetTransferringThreadCount() < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(2, job.manager->GetTransferringThreadCount());
            job.manager->Terminate(c.pause);
            ASSERT_TRUE(job.job->WaitForEnd(std::chrono::seconds(30)));
            job.manager->join();
            EXPECT_EQ(c.end, job.EndState());
            // Far less than a slice went out, and no slice or file counts as sent.
            EXPECT_LT(job.manager->GetTransferTotalBytes(), static_cast<uint64_t>(kSlice / 4));
            EXPECT_EQ(0, job.job->FilesCompleted());
            auto file = boost::dynamic_pointer_cast<CUploadFileInfo>(files->GetFileInfo(0));
            ASSERT_TRUE(file);
            for (int i = 0; i < file->GetFileSliceCount(); ++i)
                EXPECT_FALSE(file->GetFileSliceFromIndex(i)->IsTransferCompleted()) << i;
        }
        // The server has read what the cut requests had handed over.
        for (int i = 0; i < 300 && server.Requests("attachFile").size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<FixtureRequest> cut = server.Requests("attachFile");
        ASSERT_EQ(2u, cut.size());
        for (const FixtureRequest& r : cut) {
            EXPECT_EQ(0, r.status);
            EXPECT_LT(r.fileLength, kSlice / 4);
        }
        EXPECT_TRUE(server.Requests("attachFileCompleted").empty());

        // A resumed run without the cap: only what the server lacks goes out.
        server.ClearLog();
        settings->SetLimitRate(0);
        settings->SetResume(true);
        auto file = boost::dynamic_pointer_cast<CUploadFileInfo>(files->GetFileInfo(0));
        file->SetGetFileInfoCompleted(false);
        Job again(settings, files);
        ASSERT_TRUE(again.RunToEnd(std::chrono::seconds(120)));
        EXPECT_EQ("completed", again.EndState());
        EXPECT_TRUE(testutil::ReadFile(server.StoragePath("big.bin")) == source);
        long long resent = 0;
        for (const FixtureRequest& r : server.Requests("attachFile"))
            resent += r.fileLength;
        long long held = 0;
        for (const FixtureRequest& r : cut)
            held += r.fileLength;
        EXPECT_EQ(static_cast<long long>(source.size()) - held, resent);
        EXPECT_EQ(again.manager->GetTotalBytes(), again.manager->GetTransferTotalBytes());
    }
}

}  // namespace
