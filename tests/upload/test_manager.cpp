// End states of the upload manager's start-up paths.
#include <gtest/gtest.h>

#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureServer;
using testutil::TempDir;

namespace {

// Checks the one state in which the manager ends when it has nothing to do, is refused, or is
// stopped before or during a transfer. Terminate(true) must lead to pause and Terminate(false) to
// cancel. Tests that stop a running job start it, wait until it is in the wanted phase, terminate
// it, wait for the end to be reported and then join the manager before reading its state.
TEST(UploadManager, StartUpPathsEndInOneState)
{
    FixtureServer server;
    TempDir dir;
    {
        // Nothing to send and nothing to come: completed without a session.
        Job job(Settings(server, dir, 2, 65536));
        ASSERT_TRUE(job.RunToEnd(std::chrono::minutes(1)));
        EXPECT_EQ("completed", job.EndState());
        // The server is shared by the blocks, so this check belongs to the first one, before
        // another job can have left requests.
        EXPECT_TRUE(server.Requests("getServerInfo").empty());
    }
    {
        Job job(Settings(server, dir, 2, 65536));
        // The job refuses at its start, and that counts as an error, not as a cancel.
        job.job->SetStartAnswer(false);
        ASSERT_TRUE(job.RunToEnd(std::chrono::minutes(1)));
        EXPECT_EQ("error", job.EndState());
    }
    {
        Job job(Settings(server, dir, 2, 65536));
        // The stop is asked for before the manager runs; it must be remembered and not lost when
        // the thread starts.
        job.manager->Terminate(false);
        ASSERT_TRUE(job.RunToEnd(std::chrono::minutes(1)));
        EXPECT_EQ("cancel", job.EndState());
    }
    {
        // Waiting for a first record while additions are still open: a pause ends the wait.
        Job job(Settings(server, dir, 2, 65536));
        // Telling the list that more may come keeps the empty job from completing at once, as it
        // did in the first block.
        job.files->IsFinishAdditionFile(false);
        ASSERT_TRUE(job.Start());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        job.manager->Terminate(true);
        ASSERT_TRUE(job.job->WaitForEnd(std::chrono::minutes(1)));
        job.manager->join();
        EXPECT_EQ("pause", job.EndState());
        // The end is reported exactly once, although both the wait and the stop could report it.
        EXPECT_EQ(1, job.job->Count("pause"));
    }
}

TEST(UploadManager, PauseMidTransferStopsEveryThread)
{
    FixtureServer server;
    TempDir dir;
    server.SetScript(R"({"upload_rate":100000})");
    // Too much for the limited rate within half a second, so the pause falls in the middle of the
    // file.
    testutil::WriteFile(dir.file("f.bin"), Bytes(2000000));
    Job job(Settings(server, dir, 3, 65536));
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    job.manager->Terminate(true);
    ASSERT_TRUE(job.job->WaitForEnd(std::chrono::minutes(1)));
    job.manager->join();
    EXPECT_EQ("pause", job.EndState());
    // Join covers the manager's own thread; this count shows that its transfer threads are gone
    // too.
    EXPECT_EQ(0, job.manager->GetRunningTransferThreadCount());
    EXPECT_LT(job.manager->GetTransferTotalBytes(), job.manager->GetTotalBytes());
    // A file sent in part must not be closed on the server.
    EXPECT_TRUE(server.Requests("attachFileCompleted").empty());
}

TEST(UploadManager, CancelAbandonsASliceWaitingForItsAnswer)
{
    // Every byte of the slice is sent; the server holds its answer for a minute.
    FixtureServer server;
    TempDir dir;
    server.SetScript(R"({"rules":[{"action":"attachFile","delay_ms":60000}]})");
    testutil::WriteFile(dir.file("f.bin"), Bytes(1000));
    Job job(Settings(server, dir, 1, 65536));
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.Start());
    // Polls for at most 200 times 50 ms, about 10 seconds, until the bytes are out; a fixed sleep
    // could cancel too early and miss the waiting phase.
    for (int i = 0; i < 200 && job.manager->GetTransferTotalBytes() < 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Confirms that the loop ended because everything was sent and not because its tries ran out.
    ASSERT_EQ(1000, job.manager->GetTransferTotalBytes());
    job.manager->Terminate(false);
    // Well before the held answer would come.
    ASSERT_TRUE(job.job->WaitForEnd(std::chrono::seconds(30)));
    job.manager->join();
    EXPECT_EQ("cancel", job.EndState());
}

}  // namespace
