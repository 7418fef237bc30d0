// The agent's job manager driven through its queue with jobs that run real threads (the
// fake jobs of tests/support/FakeAgentJob.h): the items of every kind, the page
// handshake, the id sets, the tray-result delivery, shut-down and a stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <boost/make_shared.hpp>

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "shared/schedule/CScheduleDailyInfo.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/FakeAgentJob.h"

using testutil::FakeAgentJob;
using testutil::FakeJobRegistry;

namespace {

// Each test pushes records into the manager's queue, waits until the manager's thread has handled
// them, then checks the manager's answers against the marks left on the fake jobs. The registry
// keeps every fake job it hands out, so a job can still be inspected after the manager has dropped
// it. The manager, the registry and the transfer store are singletons shared by the whole process,
// so the fixture builds and frees them in a fixed order. The helpers take this pointer by const
// reference and add no owner; the fixture's copy must be reset before FreeInstance().
typedef std::shared_ptr<CActivateTransferManagerThread> Manager;

// Tests the condition before the clock, so one that already holds passes even with a timeout of 0.
// The condition runs again every 2 ms, so it must be free of side effects: a page state poll can
// drop a job and does not belong in here.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Every item queued so far has been handled.
bool WaitIdle(const Manager& manager, int timeoutMs = 60000)
{
    // Compares counts of queue items only, so it says nothing about job threads: one handled start
    // gives 1 == 1 while its job still runs. To see a job dropped, wait for the job's end first
    // and for the idle queue second, because the ending job queues its own erase item.
    return WaitUntil([&] { return manager->HandledItemCount() == manager->PushedItemCount(); }, timeoutMs);
}

// Every call makes a new record, so when a terminate built here reaches a job started from another
// record, the match was made by id and not by pointer. The records are boost pointers while the
// jobs are std pointers, and the two do not convert into each other.
template <class T>
boost::shared_ptr<T> Record(const std::string& id)
{
    return boost::make_shared<T>(id);
}

// The schedule id comes first and is wide, the transfer id second and narrow. The manager finds
// schedule jobs by the first; the registry lists them by the second.
template <class T>
boost::shared_ptr<T> ScheduleRecord(const std::wstring& scheduleId, const std::string& id)
{
    return boost::make_shared<T>(scheduleId, id);
}

// Gives null for no job and also for two or more, so an unwanted second job fails a test just as a
// missing one does. After a deliberate restart of the same id use JobsFor(id).back() instead.
std::shared_ptr<FakeAgentJob> OnlyJob(const std::string& id)
{
    auto jobs = FakeJobRegistry::Get().JobsFor(id);
    return jobs.size() == 1 ? jobs.front() : nullptr;
}

// Gives every test a new manager, an emptied job registry and a store in a folder of its own.
// Whatever a test leaves in the singletons would otherwise show up in the next one, for example as
// an extra id in the download list.
class JobManagerTest : public testutil::AgentLibraryTest {
protected:
    bool MakeCertificate() const override { return false; }

    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        // A skip raised in the base SetUp() only returns from that function, so this one has to
        // leave by itself. GoogleTest still calls TearDown() afterwards, which therefore has to
        // cope with an m_manager that was never set.
        if (IsSkipped())
            return;
        FakeJobRegistry::Get().Reset();
        m_store.reset(new testutil::TempDir());
        // The table goes into this test's own folder, so rows inserted by one test are not found
        // by another.
        CTransferInfoDBManager::Instance()->CreateTable(m_store->path());
        // After the first Instance(), which registers the built-in job classes once.
        m_manager = CActivateTransferManagerThread::Instance();
        // A fatal failure here ends SetUp() and keeps the test body from running, so the tests can
        // use m_manager without checking it.
        ASSERT_TRUE(m_manager);
        testutil::RegisterFakeAgentJobs();
    }

    void TearDown() override
    {
        // The order matters: the fixture's reference goes first, then FreeInstance() joins the
        // jobs still held, and only after that are the registry and the store taken away from
        // under them. The base fixture is torn down last.
        m_manager.reset();
        CActivateTransferManagerThread::FreeInstance();
        CRetryTransferManagerThread::FreeInstance();
        // The lookups are static and outlive the manager. Registering an empty function for each
        // source keeps a lambda of this test from answering in the next one. The loop relies on
        // the enum values running from 0 to SCHEDULE_SOURCE_COUNT - 1.
        for (int source = 0; source < SCHEDULE_SOURCE_COUNT; ++source)
            CActivateTransferManagerThread::RegisterScheduleLookup(static_cast<eScheduleSource>(source), {});
        FakeJobRegistry::Get().Reset();
        CTransferInfoDBManager::FreeInstance();
        testutil::AgentLibraryTest::TearDown();
    }

    std::string ErrorLog() { return testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))); }

    // The ids of the download-kind jobs held, as the manager lists them for "x".
    std::string DownloadIds() { return m_manager->GetDownloadTransferIds("x"); }

    // Destroyed with the fixture object, that is after TearDown() has freed the store's singleton,
    // so the folder object outlives its user.
    std::unique_ptr<testutil::TempDir> m_store;
    Manager m_manager;
};

// ---- Start, terminate, erase ------------------------------------------------------------------

struct KindCase {
    const char* name;
    std::function<void(const Manager&, const std::string&)> start;
    std::function<void(const Manager&, const std::string&)> terminate;  // empty: the kind has none
    // Whether the kind's ids appear in GetDownloadTransferIds(). This is true for restore as well,
    // although its name does not say download.
    bool download;
};

// Takes each kind through the same round: a doubled start, an end, the drop and a second start.
// The rounds share one manager, so each must leave the download list empty for the next, which
// expects exactly one id in it.
TEST_F(JobManagerTest, StartTerminateAndEraseOfEachTransferIdKind)
{
    const std::vector<KindCase> cases = {
        {"upload",
         [](const Manager& m, const std::string& id) { m->PushStartActivateTransfer(Record<CTransferInfo>(id)); },
         [](const Manager& m, const std::string& id) { m->PushTerminateActivateTransfer(Record<CTransferInfo>(id)); },
         false},
        {"download",
         [](const Manager& m, const std::string& id) {
             m->PushStartActivateDownloadTransfer(Record<CTransferDownloadInfo>(id));
         },
         [](const Manager& m, const std::string& id) {
             m->PushTerminateActivateDownloadTransfer(Record<CTransferDownloadInfo>(id));
         },
         true},
        {"send",
         [](const Manager& m, const std::string& id) { m->PushStartSendTransfer(Record<CSendTransferInfo>(id)); },
         [](const Manager& m, const std::string& id) { m->PushTerminateSendTransfer(Record<CSendTransferInfo>(id)); },
         false},
        {"send download",
         [](const Manager& m, const std::string& id) {
             m->PushStartSendDownloadTransfer(Record<CSendDownloadTransferInfo>(id));
         },
         [](const Manager& m, const std::string& id) {
             m->PushTerminateSendDownloadTransfer(Record<CSendDownloadTransferInfo>(id));
         },
         true},
        {"restore",
         [](const Manager& m, const std::string& id) { m->PushStartRestore(Record<CRestoreTransferInfo>(id)); },
         {},
         true},
    };
    for (const KindCase& kind : cases) {
        SCOPED_TRACE(kind.name);
        // The registry is not reset between rounds, so each kind needs its own id for the job
        // counts to hold; "send download", for instance, gives "t-send download".
        const std::string id = std::string("t-") + kind.name;
        kind.start(m_manager, id);
        kind.start(m_manager, id);  // a held key: the second record is discarded
        ASSERT_TRUE(WaitIdle(m_manager));
        std::shared_ptr<FakeAgentJob> job = OnlyJob(id);
        ASSERT_TRUE(job) << "one job per id";
        EXPECT_EQ(job->m_runs, 1);
        // The list puts each id in single quotes, so the download round expects 't-download' with
        // the quotes and the upload round expects an empty string. DownloadIds() asks on behalf of
        // "x", an id no job here has; asking with the job's own id leaves that id out.
        EXPECT_EQ(DownloadIds(), kind.download ? "'" + id + "'" : "");
        EXPECT_EQ(m_manager->GetDownloadTransferIds(id), "") << "the given id is never listed";
        if (kind.terminate) {
            kind.terminate(m_manager, id);
        } else {
            // Restore has no working terminate: the item is counted as handled but leaves the job
            // running, so the job has to be finished by hand for the checks that follow.
            m_manager->PushTerminateRestore(Record<CRestoreTransferInfo>(id));
            ASSERT_TRUE(WaitIdle(m_manager));
            EXPECT_EQ(job->m_terminates, 0) << "kind 36 does nothing";
            job->Finish();
        }
        // The job's end must be seen before the queue is checked. Until the job has queued its
        // erase item the counts are already equal, and WaitIdle() alone could return with the job
        // still held.
        ASSERT_TRUE(job->WaitEnded());
        ASSERT_TRUE(WaitIdle(m_manager));
        EXPECT_GE(job->m_joins, 1) << "dropped only after its thread was joined";
        EXPECT_EQ(DownloadIds(), "");
        // Neither a terminated job nor one that finished normally may be passed on for a retry.
        EXPECT_EQ(FakeJobRegistry::Get().RetriedCount(), 0u);
        // Dropped: a new start makes a new job.
        kind.start(m_manager, id);
        ASSERT_TRUE(WaitIdle(m_manager));
        // Two jobs for the id prove that the first was really dropped: a start on a held id is
        // discarded and would have left the count at 1.
        EXPECT_EQ(FakeJobRegistry::Get().JobsFor(id).size(), 2u);
        FakeJobRegistry::Get().JobsFor(id).back()->Finish();
        ASSERT_TRUE(WaitUntil([&] { return FakeJobRegistry::Get().JobsFor(id).back()->WaitEnded(0); }));
        // Lets the second job's erase item be handled too, so that its id is out of the download
        // list before the next kind starts.
        ASSERT_TRUE(WaitIdle(m_manager));
    }
    EXPECT_FALSE(m_manager->HasActivateTransferId("t-upload"));
    EXPECT_FALSE(m_manager->HasActivateDownloadTransferId("t-download"));
}

TEST_F(JobManagerTest, FailedJobsGoToRetryAndRunFailuresLeaveNothing)
{
    m_manager->PushStartActivateTransfer(Record<CTransferInfo>("ok"));
    m_manager->PushStartActivateDownloadTransfer(Record<CTransferDownloadInfo>("bad"));
    ASSERT_TRUE(WaitIdle(m_manager));
    // The argument of Finish() says whether the job failed: "ok" ends without an error and is
    // simply dropped, while "bad" ends with one and is the only job expected in the retry list.
    OnlyJob("ok")->Finish(false);
    OnlyJob("bad")->Finish(true);
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->HasActivateDownloadTransferId("bad"); }));
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->HasActivateTransferId("ok"); }));
    // Fatal on purpose, because front() on the next line needs a list that is not empty.
    ASSERT_EQ(FakeJobRegistry::Get().RetriedCount(), 1u);
    EXPECT_EQ(FakeJobRegistry::Get().retried.front()->GetTransferId(), "bad");

    // Run() false: nothing is held and the download id leaves the set again.
    FakeJobRegistry::Get().failRun = true;
    m_manager->PushStartActivateDownloadTransfer(Record<CTransferDownloadInfo>("norun"));
    // A page poll answers true while its id is marked as being created, so the false answer below
    // also shows that a start whose Run() failed leaves no such mark behind.
    m_manager->PushStartWebpageDownload(Record<CWebpageDownloadTransferInfo>("pnorun"));
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_FALSE(m_manager->HasActivateDownloadTransferId("norun"));
    EXPECT_EQ(DownloadIds(), "");
    std::string text = "unchanged";
    EXPECT_FALSE(m_manager->GetWebpageDownloadTransferState("pnorun", text)) << "a page start that could not run";
    EXPECT_EQ(text, "unchanged");
}

// Both jobs get an erase item while still marked as running. Only the handed-over mark sets them
// apart: "tray" is dropped, "busy" is kept and the refusal is logged. Dropping "busy" would mean
// joining a thread that is still transferring and so blocking the manager's queue.
TEST_F(JobManagerTest, EraseOfAJobStillWorkingIsIgnoredUnlessHandedOver)
{
    m_manager->PushStartActivateTransfer(Record<CTransferInfo>("busy"));
    m_manager->PushStartActivateTransfer(Record<CTransferInfo>("tray"));
    ASSERT_TRUE(WaitIdle(m_manager));
    std::shared_ptr<FakeAgentJob> busy = OnlyJob("busy");
    std::shared_ptr<FakeAgentJob> tray = OnlyJob("tray");
    tray->SetHandedOver(true);
    tray->KeepRunningMark(true);
    tray->Finish();  // the job's own thread has handed over and ended; its mark stays
    ASSERT_TRUE(tray->WaitEnded());
    // An erase item from outside (the tray's erase request) while "busy" still transfers.
    m_manager->PushEraseTransfer(busy->GetRecord());
    m_manager->PushEraseTransfer(tray->GetRecord());
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_TRUE(m_manager->HasActivateTransferId("busy"));
    EXPECT_TRUE(busy->InRun()) << "the manager neither waited for nor released the working job";
    EXPECT_FALSE(m_manager->HasActivateTransferId("tray"));
    EXPECT_NE(ErrorLog().find("erase of the working job busy ignored"), std::string::npos) << ErrorLog();
    // The ignored erase does not strand the job: its own end queues another erase item, and that
    // one is accepted.
    busy->Finish();
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->HasActivateTransferId("busy"); }));
}

// ---- Page jobs ---------------------------------------------------------------------------------

TEST_F(JobManagerTest, PageEraseHandshakeInBothOrders)
{
    // Poll sees the final state first: the erase item drops the job.
    m_manager->PushStartWebpageUpload(Record<CWebpageTransferInfo>("p1"));
    ASSERT_TRUE(WaitIdle(m_manager));
    std::shared_ptr<FakeAgentJob> first = OnlyJob("p1");
    EXPECT_FALSE(m_manager->FindCreatingWebpageTransferId("p1"));
    std::string text;
    ASSERT_TRUE(m_manager->GetWebpageUploadTransferState("p1", text));
    EXPECT_EQ(text, "{\"state\":1}");
    // A page job is dropped only when two things have happened, in either order: a poll has
    // returned its final state, and its erase item has been handled. Here the poll comes first, so
    // the erase after Finish() removes the job without a further poll.
    first->SetState(WEBPAGE_TRANSFER_COMPLETE);
    ASSERT_TRUE(m_manager->GetWebpageUploadTransferState("p1", text));
    EXPECT_TRUE(m_manager->HasWebpageUploadTransferID("p1")) << "the job has not ended yet";
    first->Finish();
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->HasWebpageUploadTransferID("p1"); }));
    EXPECT_FALSE(m_manager->GetWebpageUploadTransferState("p1", text));

    // Erase first: the job stays until the page polls its final state.
    m_manager->PushStartWebpageDownload(Record<CWebpageDownloadTransferInfo>("p2"));
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_EQ(DownloadIds(), "'p2'");
    std::shared_ptr<FakeAgentJob> second = OnlyJob("p2");
    // Now the erase item is handled first. The job and its id stay held, so the page can still
    // read the final state 2; that single poll returns the text and drops the job before it
    // returns, which is why no wait follows it.
    second->Finish();
    ASSERT_TRUE(second->WaitEnded());
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_TRUE(m_manager->HasWebpageDownloadTransferID("p2"));
    text.clear();
    ASSERT_TRUE(m_manager->GetWebpageDownloadTransferState("p2", text));
    EXPECT_EQ(text, "{\"state\":2}");
    EXPECT_FALSE(m_manager->HasWebpageDownloadTransferID("p2"));
    EXPECT_EQ(DownloadIds(), "");
    EXPECT_FALSE(m_manager->GetWebpageDownloadTransferState("p2", text));

    // While a start is queued the poll answers true and leaves the text.
    m_manager->InsertCreatingWebpageTransferId("p3");
    // The mark is a set entry and not a counter: inserted twice, it is gone after one erase. No
    // job exists for "p3", so the true answer below comes from the mark alone.
    m_manager->InsertCreatingWebpageTransferId("p3");
    text = "before";
    EXPECT_TRUE(m_manager->GetWebpageUploadTransferState("p3", text));
    EXPECT_EQ(text, "before");
    m_manager->EraseCreatingWebpageTransferId("p3");
    EXPECT_FALSE(m_manager->FindCreatingWebpageTransferId("p3"));
}

// A pause ends the job's thread as completion does, but state 4 is not final: the job object must
// survive its erase item and any number of polls, because the later start or cancel needs it.
TEST_F(JobManagerTest, PausedPageJobsResumeCancelAndAreNeverDroppedByPolls)
{
    m_manager->PushStartWebpageUpload(Record<CWebpageTransferInfo>("pp"));
    ASSERT_TRUE(WaitIdle(m_manager));
    std::shared_ptr<FakeAgentJob> job = OnlyJob("pp");
    m_manager->PushPauseWebpageUpload(Record<CWebpageTransferInfo>("pp"));
    ASSERT_TRUE(job->WaitEnded());
    ASSERT_TRUE(WaitIdle(m_manager));
    std::string text;
    // Three polls, because one poll of a finished job would already have dropped it. Here each of
    // them must still find the job.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_manager->GetWebpageUploadTransferState("pp", text));
    EXPECT_EQ(text, "{\"state\":4}");
    EXPECT_TRUE(m_manager->HasWebpageUploadTransferID("pp"));

    // A start resumes the same job object.
    m_manager->PushStartWebpageUpload(Record<CWebpageTransferInfo>("pp"));
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_EQ(FakeJobRegistry::Get().JobsFor("pp").size(), 1u);
    // The count goes from 1 to 2 on the same object, and m_resume shows that the second run was
    // started as a continuation.
    EXPECT_EQ(job->m_runs, 2);
    EXPECT_TRUE(job->m_resume);
    EXPECT_FALSE(m_manager->FindCreatingWebpageTransferId("pp"));

    // Paused while its thread still winds down: the start is discarded.
    job->IgnoreTerminate(true);
    m_manager->PushPauseWebpageUpload(Record<CWebpageTransferInfo>("pp"));
    m_manager->PushStartWebpageUpload(Record<CWebpageTransferInfo>("pp"));
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_EQ(job->m_runs, 2);
    EXPECT_FALSE(m_manager->FindCreatingWebpageTransferId("pp"));
    // The switch must be turned back before Terminate(), which would otherwise be ignored as well
    // and leave WaitEnded() waiting for a thread that does not stop.
    job->IgnoreTerminate(false);
    job->Terminate(true);
    ASSERT_TRUE(job->WaitEnded());

    // Cancel of the paused job: its cancellation report, then its erase item drops it at once.
    m_manager->PushTerminateWebpageUpload(Record<CWebpageTransferInfo>("pp"));
    // No poll takes part here: unlike a completed job, a cancelled one does not wait for the page
    // to read its last state.
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->HasWebpageUploadTransferID("pp"); }));
    EXPECT_EQ(job->m_cancelMft, 1);
}

// ---- All-terminate and shut-down -----------------------------------------------------------------

TEST_F(JobManagerTest, AllTerminateJoinsAndClearsDownloadIds)
{
    for (const char* id : {"d1", "d2"})
        m_manager->PushStartActivateDownloadTransfer(Record<CTransferDownloadInfo>(id));
    m_manager->PushStartActivateTransfer(Record<CTransferInfo>("u1"));
    m_manager->PushStartRestore(Record<CRestoreTransferInfo>("r1"));
    ASSERT_TRUE(WaitIdle(m_manager));
    // The list holds the downloads and the restore job, separated by commas; the upload "u1" is
    // held but not listed.
    EXPECT_EQ(DownloadIds(), "'d1','d2','r1'");
    m_manager->PushAllTerminateActivateDownloadTransfer();
    ASSERT_TRUE(WaitIdle(m_manager));
    for (const char* id : {"d1", "d2"}) {
        EXPECT_FALSE(m_manager->HasActivateDownloadTransferId(id));
        // Checked without a wait of its own: once the all-terminate item counts as handled, the
        // threads must already have been joined. The restore job and the upload are outside its
        // reach and stay.
        EXPECT_FALSE(OnlyJob(id)->InRun()) << "joined before the item ended";
        EXPECT_EQ(OnlyJob(id)->m_terminates, 1);
    }
    EXPECT_EQ(DownloadIds(), "'r1'");
    EXPECT_TRUE(m_manager->HasActivateTransferId("u1"));

    // 37: no Terminate; the tray watch is stopped, the job joined, its id leaves the set.
    std::shared_ptr<FakeAgentJob> restore = OnlyJob("r1");
    // Keeps the fake job from queueing its own erase item. Its id can then leave the list only
    // through the all-terminate item below, which is what this part has to show.
    restore->EraseAtEnd(false);
    restore->KeepRunningMark(true);
    restore->Finish();  // a restore job's thread ends once it has handed over
    ASSERT_TRUE(restore->WaitEnded());
    m_manager->PushAllTerminateRestore();
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_EQ(restore->m_terminates, 0);
    EXPECT_EQ(restore->m_trayWatchStops, 1);
    EXPECT_GE(restore->m_joins, 1);
    EXPECT_EQ(DownloadIds(), "");
}

// The shut-down item terminates and joins the transfers but leaves the restore job running. It
// also ends the manager's thread, so an item queued after it starts nothing.
TEST_F(JobManagerTest, ShutDownJoinsAllButBackupAndRestoreAndHandlesNothingBehind)
{
    m_manager->PushStartActivateTransfer(Record<CTransferInfo>("u"));
    m_manager->PushStartActivateDownloadTransfer(Record<CTransferDownloadInfo>("d"));
    m_manager->PushStartSendTransfer(Record<CSendTransferInfo>("s"));
    m_manager->PushStartWebpageUpload(Record<CWebpageTransferInfo>("p"));
    m_manager->PushStartWebpageDownload(Record<CWebpageDownloadTransferInfo>("pd"));
    m_manager->PushStartRestore(Record<CRestoreTransferInfo>("r"));
    ASSERT_TRUE(WaitIdle(m_manager));
    m_manager->PushAllTerminateTransfer();
    m_manager->PushStartActivateTransfer(Record<CTransferInfo>("behind"));
    // Waits for the manager's thread to end. WaitIdle() would not fit, because the item queued as
    // "behind" is not handled.
    m_manager->join();
    for (const char* id : {"u", "d", "s", "p", "pd"}) {
        SCOPED_TRACE(id);
        std::shared_ptr<FakeAgentJob> job = OnlyJob(id);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->m_terminates, 1);
        EXPECT_FALSE(job->InRun());
    }
    EXPECT_TRUE(OnlyJob("s")->m_keepRows) << "a send job keeps its stored rows at shut-down";
    EXPECT_EQ(OnlyJob("r")->m_terminates, 0);
    EXPECT_TRUE(OnlyJob("r")->InRun());
    EXPECT_TRUE(FakeJobRegistry::Get().JobsFor("behind").empty());
    EXPECT_EQ(DownloadIds(), "'r'");
    // Has to come before the release below: that release joins the restore job and would otherwise
    // wait for a run nobody ends.
    OnlyJob("r")->Finish();
    // The manager's release joins what the shut-down left.
    m_manager.reset();
    CActivateTransferManagerThread::FreeInstance();
    EXPECT_FALSE(CActivateTransferManagerThread::Existing());
    // The registry still holds the job, so its state can be read although the manager is gone.
    EXPECT_FALSE(FakeJobRegistry::Get().JobsFor("r").front()->InRun());
}

// ---- Schedule-driven jobs -------------------------------------------------------------------------

TEST_F(JobManagerTest, ScheduleStartsAndTheDailyBackupRestartRule)
{
    // A lookup answers with a schedule, or with null when the id is unknown, which the manager
    // takes as a deleted schedule. Only "s1" exists for this source and only "b1" for the daily
    // backup.
    CActivateTransferManagerThread::RegisterScheduleLookup(SCHEDULE_SOURCE_SCHEDULES, [](const std::wstring& id) {
        return id == L"s1" ? std::make_shared<CScheduleDailyInfo>() : std::shared_ptr<CScheduleDailyInfo>();
    });
    CActivateTransferManagerThread::RegisterScheduleLookup(SCHEDULE_SOURCE_DAILY_BACKUP, [](const std::wstring& id) {
        return id == L"b1" ? std::make_shared<CScheduleDailyInfo>() : std::shared_ptr<CScheduleDailyInfo>();
    });
    // A schedule that no longer exists: its stored rows go, nothing starts.
    auto gone = ScheduleRecord<CScheduleTransferInfo>(L"missing", "sgone");
    // The row has to be in the store first; without it the check further down that it is gone
    // would prove nothing.
    ASSERT_TRUE(CTransferInfoDBManager::Instance()->InsertTransferInfo(gone));
    m_manager->PushStartScheduleTransfer(gone);
    m_manager->PushStartScheduleTransfer(ScheduleRecord<CScheduleTransferInfo>(L"s1", "st1"));
    m_manager->PushStartScheduleDownloadTransfer(ScheduleRecord<CScheduleDownloadTransferInfo>(L"s1", "sd1"));
    // Neither lookup knows "f1", yet the job starts, so folder monitoring does not depend on them.
    // The second record has the same schedule id and is handed to the running "fm1" as a batch, so
    // no job "fm2" is made.
    m_manager->PushStartDirectoryMonitoringTransfer(ScheduleRecord<CDirectoryMonitoringTransferInfo>(L"f1", "fm1"));
    m_manager->PushStartDirectoryMonitoringTransfer(ScheduleRecord<CDirectoryMonitoringTransferInfo>(L"f1", "fm2"));
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("sgone"));
    EXPECT_TRUE(FakeJobRegistry::Get().JobsFor("sgone").empty());
    ASSERT_TRUE(OnlyJob("st1"));
    EXPECT_EQ(DownloadIds(), "'sd1'") << "kind 9 holds the transfer id";
    ASSERT_TRUE(OnlyJob("fm1"));
    EXPECT_EQ(OnlyJob("fm1")->m_folderBatches, 1) << "a held folder-monitoring job takes the batch";
    EXPECT_TRUE(FakeJobRegistry::Get().JobsFor("fm2").empty());
    // Terminate by schedule id.
    m_manager->PushTerminateScheduleDownloadTransfer(ScheduleRecord<CScheduleDownloadTransferInfo>(L"s1", "other"));
    ASSERT_TRUE(OnlyJob("sd1")->WaitEnded());
    ASSERT_TRUE(WaitUntil([&] { return DownloadIds().empty(); }));

    // Daily backup: a new run stops a retry run of the same schedule and starts after it.
    m_manager->PushStartDailyBackup(ScheduleRecord<CDailyBackupTransferInfo>(L"b1", "bk1"));
    ASSERT_TRUE(WaitIdle(m_manager));
    std::shared_ptr<FakeAgentJob> first = OnlyJob("bk1");
    ASSERT_TRUE(first);
    m_manager->PushStartDailyBackup(ScheduleRecord<CDailyBackupTransferInfo>(L"b1", "bk2"));
    ASSERT_TRUE(WaitIdle(m_manager));
    EXPECT_EQ(first->m_terminates, 0) << "not a retry run: the new item is discarded";
    EXPECT_TRUE(FakeJobRegistry::Get().JobsFor("bk2").empty());
    first->SetRetryRun(true);
    m_manager->PushStartDailyBackup(ScheduleRecord<CDailyBackupTransferInfo>(L"b1", "bk3"));
    // Waits for the job itself and not for the idle queue, since "bk3" may start only after "bk1"
    // has been stopped.
    ASSERT_TRUE(WaitUntil([&] { return OnlyJob("bk3") != nullptr; }));
    EXPECT_EQ(first->m_terminates, 1);
    EXPECT_EQ(first->m_removeRows, 1);
    // The replaced run must not be retried, or it would compete with the run that took its place.
    EXPECT_EQ(FakeJobRegistry::Get().RetriedCount(), 0u);
    // The tray's error report reaches the backup job by schedule id; completion does not.
    EXPECT_FALSE(m_manager->DeliveryTransferCompleted(TRANSFER_INFO_DAILY_BACKUP, "b1", L""));
    EXPECT_TRUE(m_manager->DeliveryTransferError(TRANSFER_INFO_DAILY_BACKUP, "b1", L"gone"));
    // Finish() without an argument led to no retry in the first test; here the error delivered
    // just before makes the ended backup go to the retry list.
    OnlyJob("bk3")->Finish();
    ASSERT_TRUE(WaitUntil([&] { return FakeJobRegistry::Get().RetriedCount() == 1u; }));
}

// ---- Tray results and the ask-resume answer ----------------------------------------------------

TEST_F(JobManagerTest, DeliveryByRecordKind)
{
    m_manager->PushStartActivateTransfer(Record<CTransferInfo>("u"));
    m_manager->PushStartActivateDownloadTransfer(Record<CTransferDownloadInfo>("d"));
    m_manager->PushStartSendTransfer(Record<CSendTransferInfo>("s"));
    m_manager->PushStartSendDownloadTransfer(Record<CSendDownloadTransferInfo>("sd"));
    m_manager->PushStartWebpageUpload(Record<CWebpageTransferInfo>("p"));
    m_manager->PushStartWebpageDownload(Record<CWebpageDownloadTransferInfo>("pd"));
    // Answers with a schedule for whatever id is asked, so both schedule starts below find theirs.
    CActivateTransferManagerThread::RegisterScheduleLookup(
        SCHEDULE_SOURCE_SCHEDULES, [](const std::wstring&) { return std::make_shared<CScheduleDailyInfo>(); });
    m_manager->PushStartScheduleTransfer(ScheduleRecord<CScheduleTransferInfo>(L"sch", "su"));
    m_manager->PushStartScheduleDownloadTransfer(ScheduleRecord<CScheduleDownloadTransferInfo>(L"schd", "sdl"));
    ASSERT_TRUE(WaitIdle(m_manager));

    struct Row {
        eTransferInfoType kind;
        const char* id;
        bool completed, cancel, error;
    };
    // Each row gives the expected return value of the three deliveries. Schedule kinds are
    // addressed by schedule id and accept only the error, and an id that is held under another
    // kind is not found.
    const Row rows[] = {
        {TRANSFER_INFO_UPLOAD, "u", true, true, true},
        {TRANSFER_INFO_DOWNLOAD, "d", true, true, true},
        {TRANSFER_INFO_SEND, "s", true, true, true},
        {TRANSFER_INFO_SEND_DOWNLOAD, "sd", true, true, true},
        {TRANSFER_INFO_WEBPAGE, "p", true, true, true},
        {TRANSFER_INFO_WEBPAGE_DOWNLOAD, "pd", true, true, true},
        {TRANSFER_INFO_SCHEDULE, "sch", false, false, true},
        {TRANSFER_INFO_SCHEDULE_DOWNLOAD, "schd", false, false, true},
        {TRANSFER_INFO_SCHEDULE, "su", false, false, false},  // by schedule id, not transfer id
        {TRANSFER_INFO_UPLOAD, "d", false, false, false},     // the kind picks the map
        {TRANSFER_INFO_RESTORE, "u", false, false, false},
        {TRANSFER_INFO_REAL_TIME, "u", false, false, false},
    };
    // The three deliveries run in this order on the same held job, so a page job is left with the
    // state of the last one, the error. That is why state 5 is expected below and not the
    // completion or the cancel.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " kind " + std::to_string(row.kind));
        EXPECT_EQ(m_manager->DeliveryTransferCompleted(row.kind, row.id, L"done"), row.completed);
        EXPECT_EQ(m_manager->DeliveryTransferCancel(row.kind, row.id, L"stop"), row.cancel);
        EXPECT_EQ(m_manager->DeliveryTransferError(row.kind, row.id, L"fail"), row.error);
    }
    // Page jobs take the result as their page state, the others only the error mark.
    std::string text;
    ASSERT_TRUE(m_manager->GetWebpageUploadTransferState("p", text));
    EXPECT_EQ(text, "{\"state\":5}");
    EXPECT_TRUE(OnlyJob("u")->IsTransferError());
    // Stays at 1 although the restore and real-time rows also name "u": a delivery under the wrong
    // kind must not touch the job.
    EXPECT_EQ(OnlyJob("u")->m_completed, 1);

    // The ask-resume answer reaches a held page download only.
    EXPECT_TRUE(m_manager->SetAskResumeResult("pd", L"{\"resume\":true}"));
    EXPECT_EQ(OnlyJob("pd")->m_askResume, L"{\"resume\":true}");
    EXPECT_EQ(OnlyJob("pd")->m_notified, 1);
    EXPECT_FALSE(m_manager->SetAskResumeResult("p", L"x"));
    EXPECT_FALSE(m_manager->SetAskResumeResult("none", L"x"));
    // Counts "s" alone; the send download "sd" is held under another kind.
    EXPECT_EQ(m_manager->GetSendTransferTransferCount(), 1u);
}

// ---- Many threads at once ------------------------------------------------------------------------

TEST_F(JobManagerTest, StressOfQueueingPollsAndDeliveries)
{
    // Eight threads make 600 calls each, 4800 in all, on just six ids, so starts, ends, polls and
    // deliveries keep meeting on the same jobs. Each thread seeds its generator with its own
    // number, which repeats its random sequence from run to run, but not the interleaving of the
    // threads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int round = 0; round < 600; ++round) {
                // Spreads each thread's calls over at least 180 ms (600 times 0.3 ms), which
                // leaves the manager time to handle items in between.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                const std::string id = "x" + std::to_string(random() % 6);
                std::string text;
                switch (random() % 11) {
                case 0:
                    m_manager->PushStartActivateTransfer(Record<CTransferInfo>(id));
                    break;
                case 1:
                    m_manager->PushTerminateActivateTransfer(Record<CTransferInfo>(id));
                    break;
                case 2:
                    m_manager->PushStartActivateDownloadTransfer(Record<CTransferDownloadInfo>(id));
                    break;
                case 3:
                    m_manager->PushTerminateActivateDownloadTransfer(Record<CTransferDownloadInfo>(id));
                    break;
                case 4:
                    m_manager->PushStartWebpageDownload(Record<CWebpageDownloadTransferInfo>(id));
                    break;
                case 5:
                    m_manager->PushPauseWebpageDownload(Record<CWebpageDownloadTransferInfo>(id));
                    break;
                case 6:
                    m_manager->PushTerminateWebpageDownload(Record<CWebpageDownloadTransferInfo>(id));
                    break;
                case 7:
                    m_manager->GetWebpageDownloadTransferState(id, text);
                    break;
                case 8:
                    m_manager->DeliveryTransferError(TRANSFER_INFO_DOWNLOAD, id, L"e");
                    break;
                case 9:
                    m_manager->GetDownloadTransferIds(id);
                    break;
                default:
                    // Ends about a quarter of the jobs made for the id, half of those as failed,
                    // so erases and retries run alongside the queueing.
                    for (const auto& job : FakeJobRegistry::Get().JobsFor(id))
                        if (random() % 4 == 0)
                            job->Finish(random() % 2 == 0);
                    break;
                }
            }
        });
    }
    // All pushing threads must be joined before the idle check, because the count of pushed items
    // is final only then. They also use m_manager, which is reset below.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(WaitIdle(m_manager, 60000));
    EXPECT_GT(FakeJobRegistry::Get().jobs.size(), 10u);
    // Jobs may still be running at this point. The release has to stop and join them, and the
    // limit of one minute turns a slow release into a failed check.
    const auto started = std::chrono::steady_clock::now();
    m_manager.reset();
    CActivateTransferManagerThread::FreeInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    // No daily backup is started in this test, so the exception in the condition spares no job
    // here: each one must be out of its run.
    for (const auto& job : FakeJobRegistry::Get().jobs)
        EXPECT_FALSE(job->InRun() && job->GetJobClass() != AGENT_JOB_DAILY_BACKUP) << job->GetTransferId();
}

}  // namespace
