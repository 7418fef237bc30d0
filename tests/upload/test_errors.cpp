// Failures of the requests: the job's confirmation decides, the job ends in the right
// state, and every byte is counted once whatever was repeated.
#include <gtest/gtest.h>

#include "common/core/CCorvLog.h"
#include "common/datamodel/CTransferStatus.h"
#include "common/upload/CUploadScheduleThread.h"
#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureServer;
using testutil::TempDir;
using testutil::TestTransferJob;

namespace {

// Runs whole upload jobs against a scripted server and checks how each failure is settled. A
// script's rules pick requests by action and number and make them fail; the job's confirm mode
// answers the question that follows, and the test then reads the end state, the stored bytes and
// the byte counters. The table-driven test covers one failure per row with one session, so the
// numbering of requests is fixed. The detail tests look at request counts, waits, log lines and
// counters that must survive a restart. A job takes its confirm mode and files before it runs, and
// its results are read after it has ended.
const int64_t kSlice = 65536;
// Four full slices and a short fifth of 1234 bytes, 263378 bytes in all, so one pass over the file
// takes five attachFile requests.
const std::size_t kSize = 4 * 65536 + 1234;

// One row of the table: what the server does wrong, how the job answers, and what must be true
// afterwards.
struct ErrorCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters and
    // digits.
    const char* name;
    const char* script;
    // The answer to the confirmations. Rows that expect none use CONFIRM_FAIL, so a needless
    // question also spoils the end state.
    TestTransferJob::ConfirmMode confirm;
    const char* endState;
    bool stored;  // the file arrives intact
    // Exact number of confirmations, or -1 where the count is left unchecked.
    int confirmations;
};

class UploadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UploadErrors, EndsInTheRightStateAndCountsBytesOnce)
{
    const ErrorCase& c = GetParam();
    FixtureServer server;
    TempDir dir;
    server.SetScript(c.script);
    testutil::WriteFile(dir.file("f.bin"), Bytes(kSize));
    // The second file shows what a failure of the first does to the rest of the job.
    testutil::WriteFile(dir.file("g.bin"), Bytes(1000, 7));
    // One session: the failing requests are those of f.bin.
    Job job(Settings(server, dir, 1, kSlice));
    job.job->SetConfirm(c.confirm);
    // f.bin goes in first: its requests come first under one session, and it is the record at
    // index 0 read below.
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    job.AddFile(dir.file("g.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ(c.endState, job.EndState());
    // A negative count in the row turns this check off.
    if (c.confirmations >= 0) {
        EXPECT_EQ(c.confirmations, static_cast<int>(job.job->Confirmations().size()));
    }
    // Works both ways: a row with stored false fails if the whole file is found on the server.
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents.
    EXPECT_EQ(c.stored, testutil::ReadFile(server.StoragePath("f.bin")) == Bytes(kSize));
    // A failed or cancelled job stops; a skipped file leaves the others going.
    if (std::string(c.endState) == "completed" || c.confirm == TestTransferJob::CONFIRM_SKIP) {
        EXPECT_TRUE(testutil::ReadFile(server.StoragePath("g.bin")) == Bytes(1000, 7));
    }
    if (c.stored) {
        // The total is 263378 + 1000 = 264378. If the repeated second slice were counted twice,
        // the transferred bytes would read 264378 + 65536 = 329914.
        EXPECT_EQ(job.manager->GetTotalBytes(), job.manager->GetTransferTotalBytes());
        // The job's sum could hide two errors that cancel out, so the file's own counter is
        // checked too.
        EXPECT_EQ(kSize, boost::dynamic_pointer_cast<CUploadFileInfo>(job.files->GetFileInfo(0))->GetTransferBytes());
    }
}

// "request" is the number of the request within its action, so attachFile request 2 is the slice
// at offset 65536; "from" and "to" give a range. Two rows show where the answer does not decide:
// CustomErrorCancels ends in cancel although the job answers retry, and HttpErrorSkipped still
// ends in error although g.bin is sent.
const ErrorCase kCases[] = {
    {"HttpErrorRetried", R"({"rules":[{"action":"attachFile","request":2,"status":500}]})",
     TestTransferJob::CONFIRM_RETRY, "completed", true, 1},
    {"DroppedMidSliceRetried", R"({"rules":[{"action":"attachFile","request":2,"drop_after":40000}]})",
     TestTransferJob::CONFIRM_RETRY, "completed", true, 1},
    {"RedirectFollowedAndNotCountedTwice",
     R"({"rules":[{"action":"attachFile","request":2,"redirect":"/moved","status":307}]})",
     TestTransferJob::CONFIRM_FAIL, "completed", true, 0},
    {"GetFileInfoRedirect", R"({"rules":[{"action":"getFileInfo","request":1,"redirect":"/moved"}]})",
     TestTransferJob::CONFIRM_FAIL, "completed", true, 0},
    {"HttpErrorFails", R"({"rules":[{"action":"attachFile","request":2,"status":500}]})", TestTransferJob::CONFIRM_FAIL,
     "error", false, 1},
    {"HttpErrorSkipped", R"({"rules":[{"action":"attachFile","request":1,"status":404}]})",
     TestTransferJob::CONFIRM_SKIP, "error", false, -1},
    {"CustomErrorCancels",
     R"({"rules":[{"action":"attachFile","request":1,"customerrorcode":"1500","custom":{"msg":"M","detail":"D","cancel":"True"}}]})",
     TestTransferJob::CONFIRM_RETRY, "cancel", false, 1},
    {"CustomErrorConfirmedRetry",
     R"({"rules":[{"action":"getFileInfo","request":1,"customerrorcode":"1200","custom":{"msg":"M","detail":"D","confirm":"FALSE"}}]})",
     TestTransferJob::CONFIRM_RETRY, "completed", true, 1},
    {"AttachFileCompletedCode3Restarts", R"({"rules":[{"action":"attachFileCompleted","request":1,"code":"3"}]})",
     TestTransferJob::CONFIRM_RETRY, "completed", true, 1},
    {"AttachFileCompletedCode5Repeats", R"({"rules":[{"action":"attachFileCompleted","request":1,"code":"5"}]})",
     TestTransferJob::CONFIRM_RETRY, "completed", true, 1},
    {"AttachFileCompletedCode7Waits", R"({"rules":[{"action":"attachFileCompleted","from":1,"to":2,"code":"7"}]})",
     TestTransferJob::CONFIRM_FAIL, "completed", true, 0},
    {"AttachFileCompletedCode10Fails", R"({"rules":[{"action":"attachFileCompleted","request":1,"code":"10"}]})",
     TestTransferJob::CONFIRM_FAIL, "error", false, 1},
};

// The lambda names each instance after its row instead of its index, so one row can be picked with
// a test filter and adding rows does not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, UploadErrors, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UploadErrorsDetail, HandshakeFailureEndsBeforeAnyFile)
{
    FixtureServer server;
    TempDir dir;
    server.SetScript(R"({"rules":[{"action":"getServerInfo","code":"5"}]})");
    testutil::WriteFile(dir.file("f.bin"), Bytes(100));
    Job job(Settings(server, dir, 2, kSlice));
    // Retry is the answer most likely to keep the job going, which makes the end in error below
    // meaningful.
    job.job->SetConfirm(TestTransferJob::CONFIRM_RETRY);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("error", job.EndState());
    // Stops the test here if the count is wrong, because element 0 is read next.
    ASSERT_EQ(1u, job.job->Confirmations().size());
    // The error is reported as one that leaves no choice, which is why the retry answer has no
    // effect.
    EXPECT_FALSE(job.job->Confirmations()[0].IsConfirm());
    EXPECT_EQ(L"GetServerInfo", job.job->Confirmations()[0].GetErrorType());
    // No file was asked about, so the job stopped at the handshake.
    EXPECT_TRUE(server.Requests("getFileInfo").empty());
}

TEST(UploadErrorsDetail, RestartAndWaitRepeatTheRightRequests)
{
    // exchange sets the shorter wait and returns the previous one. The value is static and so
    // shared by the jobs of this process; the 600 ms bound below is two of these waits.
    const int pause = CUploadScheduleThread::s_waitRetryMs.exchange(300);
    {
        FixtureServer server;
        TempDir dir;
        // The first two closing requests are answered with code 7 and the third goes through.
        server.SetScript(R"({"rules":[{"action":"attachFileCompleted","from":1,"to":2,"code":"7"}]})");
        testutil::WriteFile(dir.file("f.bin"), Bytes(1000));
        Job job(Settings(server, dir, 1, kSlice));
        job.AddFile(dir.file("f.bin"), server.Url("/upload"));
        // Taken before the job starts, so the measured time is the waits plus the transfer and can
        // only serve as a lower bound.
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(job.RunToEnd());
        EXPECT_EQ("completed", job.EndState());
        // Code 7 waits before asking again, without a confirmation.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(600));
        // Two refusals and the one that succeeded.
        EXPECT_EQ(3u, server.Requests("attachFileCompleted").size());
        // Waiting repeats the closing request alone; a second getFileInfo would mean that the file
        // had been started again.
        EXPECT_EQ(1u, server.Requests("getFileInfo").size());
    }
    {
        FixtureServer server;
        TempDir dir;
        server.SetScript(R"({"rules":[{"action":"attachFileCompleted","request":1,"code":"2"}]})");
        testutil::WriteFile(dir.file("f.bin"), Bytes(kSize));
        // Two sessions, so the restart is also tried with slices going out in parallel.
        Job job(Settings(server, dir, 2, kSlice));
        job.job->SetConfirm(TestTransferJob::CONFIRM_RETRY);
        job.AddFile(dir.file("f.bin"), server.Url("/upload"));
        ASSERT_TRUE(job.RunToEnd());
        EXPECT_EQ("completed", job.EndState());
        // Code 2 starts the file again from getFileInfo.
        EXPECT_EQ(2u, server.Requests("getFileInfo").size());
        // Five slices, sent twice: the restart does not keep the slices of the first pass.
        EXPECT_EQ(10u, server.Requests("attachFile").size());
        // The first pass must be taken back before the second is counted, or the counter would
        // read 526756 for a file of 263378 bytes.
        EXPECT_EQ(job.manager->GetTotalBytes(), job.manager->GetTransferTotalBytes());
    }
    CUploadScheduleThread::s_waitRetryMs = pause;
}

// Returns the text of the basic logs under the test's own log folder. If none was written, cat's
// complaint is dropped and the result is empty, so a search for an expected line fails.
std::string BasicLog(const TempDir& dir)
{
    return testutil::ShellOutput("cat " + dir.file("logs") + "/CORVANE/*_BASIC.LOG 2>/dev/null");
}

TEST(UploadErrorsDetail, ConnectionFailuresWriteTheirLogLines)
{
    FixtureServer server;
    TempDir dir;
    // The log path is set on the class, not on a job, so it is set before the job that writes
    // there is made.
    CCorvLog::SetLogPath(dir.file("logs"));
    // getFileInfo and attachFileCompleted go on the job's kept connection: a drop there is
    // tried again at once on a new one, so the first two of each are dropped.
    server.SetScript(R"({"rules":[{"action":"getFileInfo","from":1,"to":2,"drop_after":10},
                                  {"action":"attachFile","request":1,"drop_after":1000},
                                  {"action":"attachFileCompleted","from":1,"to":2,"drop_after":10}]})");
    // Two slices, 0 to 65535 and 65536 to 99999. The dropped attachFile is the first, hence the
    // offsets expected in its log line; the end offset is inclusive.
    testutil::WriteFile(dir.file("f.bin"), Bytes(100000));
    auto settings = Settings(server, dir, 1, kSlice);
    settings->SetBasicLog(true);
    Job job(settings);
    job.job->SetConfirm(TestTransferJob::CONFIRM_RETRY);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("completed", job.EndState());
    // One each for getFileInfo, attachFile and attachFileCompleted, in that order because one
    // session sends them in turn. The immediate second try on a new connection asks nothing, so
    // two drops make one confirmation.
    ASSERT_EQ(3u, job.job->Confirmations().size());
    // The wording belongs to libcurl and can differ between its releases, so the expected lines
    // are built from the text the job reported.
    const std::wstring curlText = job.job->Confirmations()[0].GetErrorMessage();
    const std::string url = server.Url("/upload");
    const std::string path = dir.file("f.bin");
    const std::string log = BasicLog(dir);
    // Each expected line starts at a tab, leaving whatever stands before it unchecked, and runs to
    // the line end, so that extra text after the last field would be noticed.
    for (const std::string& line :
         {"\t" + path + "\t" + WideToUtf8(curlText) + "\tgetFileInfo Failed\r\n",
          "\t" + url + "\t" + path + "\tstartOffset: 0\tendOffset: 65535\t" +
              WideToUtf8(job.job->Confirmations()[1].GetErrorMessage()) + "\tattachFile Failed\r\n",
          "\t" + url + "\t" + path + "\t" + WideToUtf8(job.job->Confirmations()[2].GetErrorMessage()) +
              "\tattachFileCompleted Failed\r\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
}

TEST(UploadErrorsDetail, QuietStopWritesNoFailureLine)
{
    FixtureServer server;
    TempDir dir;
    CCorvLog::SetLogPath(dir.file("logs"));
    server.SetScript(R"({"upload_rate":262144})");
    // Large enough for the limited rate that the upload is still going when the pause arrives.
    testutil::WriteFile(dir.file("f.bin"), Bytes(8u << 20));
    auto settings = Settings(server, dir, 2, 4 << 20);
    settings->SetBasicLog(true);
    Job job(settings);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // True asks for a pause, which is a wanted stop and must not be logged as a failure.
    job.manager->Terminate(true);
    ASSERT_TRUE(job.job->WaitForEnd(std::chrono::minutes(1)));
    // The log is read only after the manager's thread has ended, so lines written while stopping
    // are included.
    job.manager->join();
    EXPECT_EQ("pause", job.EndState());
    const std::string log = BasicLog(dir);
    // Proves that the log was written and found; without it the next check would also pass on an
    // empty string.
    EXPECT_NE(std::string::npos, log.find("Upload Start")) << log;
    EXPECT_EQ(std::string::npos, log.find("Failed")) << log;
}

TEST(UploadErrorsDetail, RestartKeepsTheByteCountsTrue)
{
    // done.bin was completed by an earlier run (its bytes count as done, excluded from the
    // speed); f.bin is refused by attachFileCompleted with code 2 and sent again from the
    // start. The restart takes back only f.bin's own bytes: the excluded count stays
    // that of done.bin.
    FixtureServer server;
    TempDir dir;
    server.SetScript(R"({"rules":[{"action":"attachFileCompleted","request":1,"code":"2"}]})");
    testutil::WriteFile(dir.file("done.bin"), Bytes(5000, 3));
    testutil::WriteFile(dir.file("f.bin"), Bytes(kSize));
    Job job(Settings(server, dir, 1, kSlice));
    job.job->SetConfirm(TestTransferJob::CONFIRM_RETRY);
    // The returned record is prepared before the job runs, so the job starts with this file
    // already done.
    CUploadFileInfoPtr done = job.AddFile(dir.file("done.bin"), server.Url("/upload"));
    // The count and the completed flag go together: 5000 is the whole file, as a finished earlier
    // run would have left it.
    done->IncTransferBytes(5000);
    done->SetTransferCompleted(true);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("completed", job.EndState());
    // Both are for f.bin; the finished file is not asked about again.
    EXPECT_EQ(2u, server.Requests("getFileInfo").size());
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("f.bin")) == Bytes(kSize));
    CTransferStatus* status = job.manager->GetTransferStatus();
    // If the restart also cleared this count, the 5000 bytes of done.bin would be treated as sent
    // in this run.
    EXPECT_EQ(5000u, status->GetExcludeTransferBytes());
    // 5000 + 263378 = 268378 bytes on both sides, although f.bin went over the wire twice.
    EXPECT_EQ(job.manager->GetTotalBytes(), job.manager->GetTransferTotalBytes());
    // Both files count as completed, done.bin from before the run included.
    EXPECT_EQ(2, job.manager->GetTransferCompletedFileCount());
    // So the job's speed reads what was sent, not 0.
    EXPECT_GT(status->GetTransferSpeed(job.manager->GetTransferTotalBytes(), 0, false, 0), 0u);
}

TEST(UploadErrorsDetail, SkippedFileRefusedWithCode2IsAskedAboutAgain)
{
    // The closing request of a skipped file answered with code 2: the restart asks the
    // server about the file again instead of leaving it out of the work for ever.
    FixtureServer server;
    // The skip rule matches only the first getFileInfo, so the question repeated after the restart
    // gets an ordinary answer and the file is sent.
    TempDir dir;
    server.SetScript(R"({"rules":[{"action":"getFileInfo","request":1,"items":{"file_skip":"1"}},
                                  {"action":"attachFileCompleted","request":1,"code":"2"}]})");
    testutil::WriteFile(dir.file("f.bin"), Bytes(kSize));
    Job job(Settings(server, dir, 1, kSlice));
    job.job->SetConfirm(TestTransferJob::CONFIRM_RETRY);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    // The explicit limit turns a file that is never taken up again into a failed test instead of a
    // long wait.
    ASSERT_TRUE(job.RunToEnd(std::chrono::minutes(1)));
    EXPECT_EQ("completed", job.EndState());
    EXPECT_EQ(2u, server.Requests("getFileInfo").size());
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("f.bin")) == Bytes(kSize));
    // The bytes the skip counted as done were taken back before the file was sent.
    EXPECT_EQ(job.manager->GetTotalBytes(), job.manager->GetTransferTotalBytes());
    // In the end nothing was skipped, so no bytes may stay excluded from the speed.
    EXPECT_EQ(0u, job.manager->GetTransferStatus()->GetExcludeTransferBytes());
}

}  // namespace
