/*
 * Runs whole jobs through CTestManager against a local FixtureServer and checks how they end:
 * completed, paused, cancelled or failed. Scripted delays and error codes on the server hold a job
 * at a known point while the test stops it, answers its question or measures it. Tests wait for an
 * event or a logged request to synchronise, and join the manager before they read final events and
 * counters. The last test starts no job and calls the scheduler top-up directly, with workers that
 * take no items.
 */
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "common/core/CCorvCURL.h"
#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"

namespace {

using namespace std::chrono_literals;
using testutil::CTestManager;
using testutil::TestTransferJob;

// User and system time of all threads in the process, in seconds. Both microsecond parts are added
// before the division: 1 s user plus 250000 us system gives 1.25.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One job with its settings, files, manager and event recorder. With default options each file
// leads to two testSlice requests, which the expected counts below build on.
struct JobRun {
    JobRun(testutil::FixtureServer& fixture, int files, int sessions, const testutil::TestManagerOptions& options = {})
        : settings(testutil::MakeTestSettings(fixture.Url("/info"), sessions)),
          fileList(testutil::MakeTestFileList(files, fixture.Url("/data")))
    {
        // Sets a 50 ms status period before the manager is built; the spacing check in the first
        // test relies on it.
        settings->SetTransferStatusDelay(50);
        manager.reset(new CTestManager(settings, fileList, options));
        job.reset(new TestTransferJob(manager.get()));
    }
    // A failed ASSERT leaves the test early, perhaps with the job still running. Stopping and
    // joining here ends the manager's thread before the members it uses are destroyed.
    ~JobRun()
    {
        manager->Terminate(false);
        manager->join();
    }
    std::shared_ptr<CPropertyDataBase> settings;
    boost::shared_ptr<CFileInfoList> fileList;
    // Declared before job, so it is destroyed after it; job was given a raw pointer to this
    // manager.
    boost::shared_ptr<CTestManager> manager;
    std::unique_ptr<TestTransferJob> job;
};

TEST(ManagerBase, CompletedRunWithProgress)
{
    testutil::FixtureServer fixture;
    fixture.SetScript(R"({"rules":[{"action":"testSlice","delay_ms":80}]})");
    JobRun run(fixture, 3, 2);
    // The second argument is true here, and a third event, waitMft, follows completed; the runs
    // below that pass false record two events.
    ASSERT_TRUE(run.manager->Run(false, true));
    ASSERT_TRUE(run.job->WaitForEnd(30s));
    // WaitForEnd alone is not enough: the join lets the thread finish, so the last event and the
    // zero thread count are settled when read.
    run.manager->join();
    EXPECT_EQ((std::vector<std::string>{"start", "completed", "waitMft"}), run.job->Events());
    EXPECT_EQ("completed", run.manager->EndState());
    EXPECT_EQ(3, run.job->FilesCompleted());
    EXPECT_EQ(1u, fixture.Requests("getServerInfo").size());
    EXPECT_EQ(6u, fixture.Requests("testSlice").size());
    // Six requests, two for each of three files, at 1000 bytes each.
    EXPECT_EQ(6000u, run.manager->GetTransferTotalBytes());
    EXPECT_EQ(3, run.manager->GetTransferCompletedFileCount());
    EXPECT_EQ(0, run.manager->GetRunningTransferThreadCount());
    EXPECT_FALSE(run.manager->IsTransferStart());
    // Status callbacks come one period apart (never much closer).
    const auto times = run.job->StatusTimes();
    // Six requests of 80 ms over two sessions take at least 240 ms, enough for several 50 ms
    // periods. The 40 ms limit below leaves 10 ms for timer jitter.
    ASSERT_GE(times.size(), 2u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 40ms);
    std::printf("status callbacks: %zu over a run of 6 items\n", times.size());
}

TEST(ManagerBase, TlsRequestsRunOnEngineStacks)
{
    testutil::FixtureOptions options;
    options.https = true;
    testutil::FixtureServer fixture(options);
    // A static setting shared by the whole process: it must be in place before Run, and it is
    // cleared after the join so that later tests do not inherit it.
    CCorvCURL::SetTrustedCertificates(fixture.CaCertPath());
    auto settings = testutil::MakeTestSettings(fixture.HttpsBaseUrl() + "/info", 2);
    CTestManager manager(settings, testutil::MakeTestFileList(2, fixture.HttpsBaseUrl() + "/data"));
    TestTransferJob job(&manager);
    ASSERT_TRUE(manager.Run(false, false));
    ASSERT_TRUE(job.WaitForEnd(30s));
    manager.join();
    CCorvCURL::SetTrustedCertificates("");
    EXPECT_EQ("completed", manager.EndState());
    EXPECT_EQ(4u, fixture.Requests("testSlice").size());
}

TEST(ManagerBase, TerminatePausesOrCancels)
{
    struct Case {
        std::vector<bool> stops;  // Terminate calls in order
        const char* end;
    };
    // The last row shows that a cancel overrides an earlier pause: Terminate(true) followed by
    // Terminate(false) ends in "cancel".
    const Case cases[] = {{{true}, "pause"}, {{false}, "cancel"}, {{true, false}, "cancel"}};
    for (const Case& c : cases) {
        testutil::FixtureServer fixture;
        fixture.SetScript(R"({"rules":[{"action":"testSlice","delay_ms":300}]})");
        JobRun run(fixture, 4, 2);
        ASSERT_TRUE(run.manager->Run(false, false));
        // Waits until the server has seen a slice request, so the stop lands in the middle of the
        // transfer; the 300 ms reply delay keeps it there.
        while (fixture.Requests("testSlice").empty())
            std::this_thread::sleep_for(10ms);
        for (bool pause : c.stops)
            run.manager->Terminate(pause);
        ASSERT_TRUE(run.job->WaitForEnd(30s));
        run.manager->join();
        EXPECT_EQ(c.end, run.manager->EndState());
        EXPECT_EQ(1, run.job->Count(c.end));
        EXPECT_EQ(2u, run.job->Events().size());
        // A full run would make 4 x 2 = 8 requests, so fewer than 8 proves that the stop cut the
        // work short.
        EXPECT_LT(fixture.Requests("testSlice").size(), 8u);
    }
}

TEST(ManagerBase, TerminateBeforeRunOrWhileWaitingForFiles)
{
    testutil::FixtureServer fixture;
    {
        JobRun run(fixture, 1, 1);
        run.manager->join();  // no thread yet: returns at once
        // A stop given before Run is remembered: the thread still starts and reports "start", then
        // ends as paused without sending the handshake.
        run.manager->Terminate(true);
        ASSERT_TRUE(run.manager->Run(false, false));
        run.manager->join();
        EXPECT_EQ((std::vector<std::string>{"start", "pause"}), run.job->Events());
    }
    {
        // With an empty file list the job neither completes nor fails but waits for files, so it
        // takes the Terminate below to end it.
        JobRun run(fixture, 0, 1);
        ASSERT_TRUE(run.manager->Run(false, false));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(0, run.job->Count("cancel"));
        run.manager->Terminate(false);
        run.manager->join();
        EXPECT_EQ((std::vector<std::string>{"start", "cancel"}), run.job->Events());
    }
    EXPECT_TRUE(fixture.Requests("getServerInfo").empty());
}

TEST(ManagerBase, FailedHandshakeEndsTheJobBeforeSessions)
{
    testutil::FixtureServer fixture;
    fixture.SetScript(R"({"rules":[{"action":"getServerInfo","code":"5"}]})");
    JobRun run(fixture, 1, 2);
    // The job would answer retry, but the error arrives with its confirm flag off. The run still
    // ends in "error" after one callback, so that answer does not repeat the handshake.
    run.job->SetConfirm(TestTransferJob::CONFIRM_RETRY);
    ASSERT_TRUE(run.manager->Run(false, false));
    ASSERT_TRUE(run.job->WaitForEnd(30s));
    run.manager->join();
    EXPECT_EQ("error", run.manager->EndState());
    ASSERT_EQ(1u, run.job->Confirmations().size());
    EXPECT_FALSE(run.job->Confirmations()[0].IsConfirm());
    EXPECT_EQ(L"GetServerInfo", run.manager->GetTransferError().GetErrorType());
    EXPECT_TRUE(fixture.Requests("testSlice").empty());
}

TEST(ManagerBase, UnansweredConfirmationEndsWithTerminate)
{
    testutil::FixtureServer fixture;
    fixture.SetScript(R"({"rules":[{"action":"getServerInfo","code":"5"}]})");
    JobRun run(fixture, 1, 1);
    run.job->SetConfirm(TestTransferJob::CONFIRM_NEVER);
    ASSERT_TRUE(run.manager->Run(false, false));
    ASSERT_TRUE(run.job->WaitForConfirm(1, 30s));
    // Without this call the join below would block, because the manager is still waiting for an
    // answer.
    run.manager->Terminate(false);  // the job never answers
    run.manager->join();
    EXPECT_EQ(2u, run.job->Events().size());
}

TEST(ManagerBase, ConfirmAnswersDuringTheTransfer)
{
    struct Case {
        TestTransferJob::ConfirmMode mode;
        int deferMs;
        const char* end;
        // 0 means that the count is not checked. For a retry it is 5: two files with two slices
        // each, plus the failed request sent again.
        size_t slices;  // testSlice requests seen
        int filesCompleted;
    };
    const Case cases[] = {
        {TestTransferJob::CONFIRM_RETRY, 0, "completed", 5, 2},
        {TestTransferJob::CONFIRM_RETRY, 200, "completed", 5, 2},
        {TestTransferJob::CONFIRM_SKIP, 0, "error", 0, 1},
        {TestTransferJob::CONFIRM_FAIL, 0, "error", 0, 0},
        {TestTransferJob::CONFIRM_CANCEL, 0, "cancel", 0, 0},
    };
    for (const Case& c : cases) {
        testutil::FixtureServer fixture;
        // The first request fails; later ones wait a little so the outcome is not raced.
        fixture.SetScript(R"({"rules":[{"action":"testSlice","request":1,"code":"5"},
                                       {"action":"testSlice","delay_ms":100}]})");
        // A single session sends one request at a time, so the scripted failure of request 1 is
        // dealt with while no other slice is in flight.
        JobRun run(fixture, 2, 1);
        run.job->SetConfirm(c.mode, c.deferMs);
        ASSERT_TRUE(run.manager->Run(false, false));
        ASSERT_TRUE(run.job->WaitForEnd(30s)) << c.mode;
        run.manager->join();
        EXPECT_EQ(c.end, run.manager->EndState()) << c.mode;
        EXPECT_EQ(1u, run.job->Confirmations().size()) << c.mode;
        if (c.slices) {
            EXPECT_EQ(c.slices, fixture.Requests("testSlice").size()) << c.mode;
        }
        // The number of completed files is compared for retry and skip alone; the values in the
        // fail and cancel rows are not used.
        if (c.mode != TestTransferJob::CONFIRM_FAIL && c.mode != TestTransferJob::CONFIRM_CANCEL) {
            EXPECT_EQ(c.filesCompleted, run.job->FilesCompleted()) << c.mode;
        }
        if (c.mode == TestTransferJob::CONFIRM_FAIL) {
            EXPECT_EQ(5, run.manager->GetTransferError().GetStatusCode());
        }
        // A skip lets the other file complete, yet the job ends in "error"; this flag tells such
        // an end from a plain failure.
        if (c.mode == TestTransferJob::CONFIRM_SKIP) {
            EXPECT_TRUE(run.manager->IsTransferErrorAndSkipFile());
        }
    }
}

TEST(ManagerBase, StatusPeriodZeroDoesNotSpin)
{
    testutil::FixtureServer fixture;
    fixture.SetScript(R"({"rules":[{"action":"testSlice","delay_ms":400}]})");
    JobRun run(fixture, 1, 1);
    // Replaces the 50 ms set by JobRun, and must do so before Run starts the job.
    run.settings->SetTransferStatusDelay(0);
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.manager->Run(false, false));
    ASSERT_TRUE(run.job->WaitForEnd(30s));
    run.manager->join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t calls = run.job->StatusTimes().size();
    std::printf("status period 0: %zu callbacks, %.3f s CPU over %.3f s\n", calls, ProcessCpuSeconds() - cpuBefore,
                wall);
    // A busy loop would make hundreds of thousands of calls in this time.
    EXPECT_LE(calls, static_cast<size_t>(wall * 1000 / CTransferStatusThread::MIN_PERIOD_MS) + 5);
}

TEST(ManagerBase, IdleWorkersSleepWhileOneIsBusy)
{
    // Both ways of putting work back are run. The CPU figures are only printed for comparison;
    // what is asserted is that the job completes.
    for (bool idleRequeue : {true, false}) {
        testutil::FixtureServer fixture;
        testutil::TestManagerOptions options;
        options.slicesPerFile = 2;
        options.prepareDelayMs = 700;  // one worker holds the only file
        options.idleRequeue = idleRequeue;
        JobRun run(fixture, 1, 4, options);
        ASSERT_TRUE(run.manager->Run(false, false));
        while (fixture.Requests("getServerInfo").empty())
            std::this_thread::sleep_for(5ms);
        // The sample starts 100 ms after the handshake is seen and lasts 400 ms, so it is over at
        // about 500 ms, inside the 700 ms for which one worker holds the file.
        std::this_thread::sleep_for(100ms);
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(400ms);
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: process CPU %.3f s over %.3f s while 3 of 4 workers are idle\n",
                    idleRequeue ? "idle requeue" : "plain requeue", cpu, wall);
        ASSERT_TRUE(run.job->WaitForEnd(30s));
        run.manager->join();
        EXPECT_EQ("completed", run.manager->EndState());
    }
}

// A scheduler whose workers take nothing until told to stop.
class PassiveManager : public CTestManager {
public:
    using CTestManager::CTestManager;
    class Passive : public CScheduleBaseThread {
    public:
        using CScheduleBaseThread::CScheduleBaseThread;
        void InsertWorkingFileInfo(engine::FileInfoPtr) override {}
        void RemoveTransferCompletedFileInfo() override {}
        bool LoadResumeFile(engine::TransferFileInfoPtr, const std::wstring&) override { return false; }
        void CreateFileSlice(const CScheduleItem&) override {}
        // Keeps each worker alive without touching the queue, so pushed items stay countable and
        // the thread count holds until stop is set.
        void Entry() override
        {
            while (!stop)
                std::this_thread::sleep_for(2ms);
        }
        // Written by the test thread and read by the workers, hence atomic.
        std::atomic<bool> stop{false};
    };
    bool CreateScheduleThread() override
    {
        passive.reset(new Passive(m_settings, m_fileList, &m_transferQueue));
        // The base class gets the same object that passive keeps; the typed pointer lets a test
        // push items, read counts and set stop.
        SetScheduleThread(passive);
        return true;
    }
    boost::shared_ptr<Passive> passive;
};

TEST(ManagerBase, ScheduleTopUpToTwiceTheSessions)
{
    // Four sessions give a target of 8 queued items: with 3 pending, 5 are added; with 9 pending,
    // nothing is added and nothing removed.
    for (auto [pending, expected] : {std::pair<int, int>{3, 8}, {9, 9}}) {
        auto settings = testutil::MakeTestSettings("", 4);
        PassiveManager manager(settings, testutil::MakeTestFileList(1, "http://127.0.0.1:1/"));
        manager.SetSessionCount(4);
        // Called before a scheduler exists, the top-up answers false instead of failing on the
        // missing object.
        EXPECT_FALSE(manager.RunScheduleThread());  // no scheduler
        ASSERT_TRUE(manager.CreateScheduleThread());
        for (int i = 0; i < pending; ++i)
            manager.passive->PushCreateFileSlice("");
        EXPECT_TRUE(manager.RunScheduleThread());
        EXPECT_EQ(expected, manager.passive->GetCreateFileSliceCount());
        EXPECT_EQ(4, manager.passive->ThreadCount());
        // Has to precede the join, since the workers leave their loop on this flag alone.
        manager.passive->stop = true;
        manager.passive->join();
    }
    auto settings = testutil::MakeTestSettings("", 2);
    PassiveManager failed(settings, testutil::MakeTestFileList(1, "http://127.0.0.1:1/"));
    failed.SetSessionCount(2);
    ASSERT_TRUE(failed.CreateScheduleThread());
    // Once the job has failed, the top-up answers false and starts no worker, so this manager
    // needs neither stop nor join.
    failed.SetTransferError(true, CTransferError());
    EXPECT_FALSE(failed.RunScheduleThread());
    EXPECT_EQ(0, failed.passive->ThreadCount());
}

}  // namespace
