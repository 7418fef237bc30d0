// The retry scenario, the retry list and the retry scheduler on the settable schedule
// clock, with a real transfer store and the job manager building fake jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CRetryTransferInfoList.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "agent/jobmanager/CRetryTransferScenario.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CRealTimeTransferInfo.h"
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
#include "shared/schedule/ScheduleClock.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/FakeAgentJob.h"

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testutil::FakeJobRegistry;

namespace {

// Checks the condition before the deadline, so one that already holds passes whatever the timeout.
// The deadline runs on the steady clock, because the schedule clock of these tests stands still
// until a test moves it.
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

// ---- Scenario ---------------------------------------------------------------------------------

TEST(RetryScenario, DefaultTableAndEdgeCases)
{
    const CRetryTransferScenario defaults;
    // Each pair is a retry count and the delay expected for it. The counts sit on both sides of
    // every step: 10 still gives 0 while 11 gives 30, and 60 gives 30 while 61 gives 180.
    const std::pair<int32_t, int32_t> table[] = {
        {-1, 0},    {0, 0},      {10, 0},     {11, 30},    {60, 30},           {61, 180},
        {110, 180}, {111, 1800}, {160, 1800}, {161, 3600}, {2147483646, 3600}, {2147483647, 3600},
    };
    for (const auto& row : table)
        EXPECT_EQ(defaults.GetDelaySecond(row.first), row.second) << "count " << row.first;
    ASSERT_EQ(defaults.GetItems().size(), 5u);
    // The last default row ends one below the largest int32_t. Count 2147483647 therefore matches
    // no row and gets the fallback of 3600, which happens to equal that row's delay.
    EXPECT_EQ(defaults.GetItems()[4].GetMaxReteryCount(), 2147483646);

    CRetryTransferScenario scenario;
    // A new scenario already holds the five default rows, so they must go before an empty table
    // can be tested.
    scenario.ClearRetryTransferScenario();
    EXPECT_EQ(scenario.GetDelaySecond(0), 3600) << "an empty table";
    // A negative count gives 0 even with no rows, while 0 gives the fallback of 3600: negative
    // counts do not get as far as the fallback.
    EXPECT_EQ(scenario.GetDelaySecond(-5), 0);
    // Five texts that must add no row: no JSON, an empty text, a missing member, an empty array,
    // and an object where an array belongs. They run on the emptied table, so a row from any of
    // them would show in GetItems().
    scenario.SetRetryTransferScenario(std::wstring(L"not json"));
    scenario.SetRetryTransferScenario(std::wstring(L""));
    scenario.SetRetryTransferScenario(std::wstring(L"{\"other\":[]}"));
    scenario.SetRetryTransferScenario(std::wstring(L"{\"retryTransferScenario\":[]}"));
    scenario.SetRetryTransferScenario(std::wstring(L"{\"retryTransferScenario\":{\"a\":1}}"));
    EXPECT_TRUE(scenario.GetItems().empty());

    // Earlier rows win where rows overlap; a second text appends behind them.
    scenario.AddRetryTransferScenarioItem(0, 100, 5);
    scenario.SetRetryTransferScenario(
        std::wstring(L"{\"retryTransferScenario\":[{\"minReteryCount\":10,\"maxReteryCount\":20,\"delaySecond\":99},"
                     L"{\"minReteryCount\":200,\"maxReteryCount\":null,\"delaySecond\":\"45\"},"
                     L"{\"minReteryCount\":300,\"maxReteryCount\":400,\"delaySecond\":45.5},"
                     L"{\"minReteryCount\":500,\"maxReteryCount\":600,\"delaySecond\":true}]}"));
    EXPECT_EQ(scenario.GetDelaySecond(15), 5);
    // The row added first ends at 100 and the next row above it starts at 200, so 150 matches
    // nothing and falls back to 3600.
    EXPECT_EQ(scenario.GetDelaySecond(150), 3600) << "a gap";
    EXPECT_EQ(scenario.GetDelaySecond(250), 45) << "a string holding 45; null maximum: no upper bound";
    EXPECT_EQ(scenario.GetDelaySecond(100000), 45);

    CRetryTransferScenario minimumOnly;
    minimumOnly.ClearRetryTransferScenario();
    // A row with just a minimum has no upper bound and a delay of 0. Count 4 lies below it and
    // gets the fallback; 5 and 999999 both match it.
    minimumOnly.SetRetryTransferScenario(std::wstring(L"{\"retryTransferScenario\":[{\"minReteryCount\":5}]}"));
    EXPECT_EQ(minimumOnly.GetDelaySecond(4), 3600);
    EXPECT_EQ(minimumOnly.GetDelaySecond(5), 0);
    EXPECT_EQ(minimumOnly.GetDelaySecond(999999), 0);

    // In the table above, the rows from 300 and 500 lie behind the open-ended row from 200 and are
    // not reached. The fractional and boolean delays get their own table here, one count for each
    // row.
    CRetryTransferScenario oddValues;
    oddValues.ClearRetryTransferScenario();
    oddValues.SetRetryTransferScenario(
        std::wstring(L"{\"retryTransferScenario\":[{\"minReteryCount\":1,\"maxReteryCount\":1,\"delaySecond\":45.5},"
                     L"{\"minReteryCount\":2,\"maxReteryCount\":2,\"delaySecond\":true}]}"));
    // The 0 also shows that the row was kept: a dropped row would give the fallback of 3600.
    EXPECT_EQ(oddValues.GetDelaySecond(1), 0);
    EXPECT_EQ(oddValues.GetDelaySecond(2), 0);
}

// ---- List and scheduler ---------------------------------------------------------------------------

class RetryTest : public testutil::AgentLibraryTest {
protected:
    bool MakeCertificate() const override { return false; }

    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        // A skip in the base SetUp leaves just that function, so this one has to test for it and
        // return too.
        if (IsSkipped())
            return;
        m_now = boost::posix_time::time_from_string("2024-03-01 12:00:00");
        // The scheduler thread reads this clock while a test moves it, hence the lock. The
        // function captures the fixture, so TearDown has to take it out again before the fixture
        // is destroyed.
        SetScheduleClock([this] {
            std::lock_guard<std::mutex> guard(m_clockMutex);
            return m_now;
        });
        FakeJobRegistry::Get().Reset();
        // After the first Instance(), which registers the built-in job classes once.
        ASSERT_TRUE(CActivateTransferManagerThread::Instance());
        testutil::RegisterFakeAgentJobs();
        // A new directory for each test keeps the rows stored by one test out of the start-up load
        // of another.
        m_store.reset(new testutil::TempDir());
        CTransferInfoDBManager::Instance()->CreateTable(m_store->path());
    }

    void TearDown() override
    {
        // The scheduler goes first because it hands records to the job manager, and the store goes
        // after both since they work with it. The store's directory outlives this function:
        // m_store is released with the fixture.
        CRetryTransferManagerThread::FreeInstance();
        CActivateTransferManagerThread::FreeInstance();
        FakeJobRegistry::Get().Reset();
        SetScheduleClock({});
        CTransferInfoDBManager::FreeInstance();
        testutil::AgentLibraryTest::TearDown();
    }

    ptime Now()
    {
        std::lock_guard<std::mutex> guard(m_clockMutex);
        return m_now;
    }
    void Advance(int secondsToAdd)
    {
        {
            // The inner block gives up m_clockMutex before Notify() is called. The woken scheduler
            // reads the time through the same mutex, so notifying under it could make the two
            // threads wait on each other.
            std::lock_guard<std::mutex> guard(m_clockMutex);
            m_now += seconds(secondsToAdd);
        }
        // Moving m_now wakes nobody: the scheduler sleeps until it is told to look at the clock
        // again.
        CRetryTransferManagerThread::Instance()->Notify();
    }

    // Makes a record whose last transfer was just now, so the count alone decides when it is due:
    // 0 at once, 11 after 30 s, 61 after 180 s, 200 after 3600 s. A maximum of 0 means no limit.
    template <class T>
    boost::shared_ptr<T> Failed(const std::string& id, int32_t count, int32_t maximum = 0)
    {
        auto record = boost::make_shared<T>(id);
        record->SetRetryTransferCount(count);
        record->SetMaxRetryTransferCount(maximum);
        record->SetLastTransferTime(Now());
        return record;
    }

    // The jobs started for an id, with the retry counts their records had at the start.
    std::size_t StartsOf(const std::string& id) { return FakeJobRegistry::Get().JobsFor(id).size(); }

    // Guards m_now, which the test thread writes and the scheduler thread reads through the
    // schedule clock.
    std::mutex m_clockMutex;
    ptime m_now;
    std::unique_ptr<testutil::TempDir> m_store;
};

TEST_F(RetryTest, ListKeysOwnersAndSelection)
{
    // A list of the test's own, with no scheduler working on it, so it changes through the calls
    // below and nothing else.
    CRetryTransferInfoList list;
    // Kinds the list does not keep.
    EXPECT_FALSE(list.Push(Failed<CWebpageTransferInfo>("w", 0)));
    EXPECT_FALSE(list.Push(Failed<CWebpageDownloadTransferInfo>("wd", 0)));
    EXPECT_FALSE(list.Push(Failed<CRealTimeTransferInfo>("rt", 0)));
    EXPECT_FALSE(list.Push(Failed<CDirectoryMonitoringTransferInfo>("fm", 0)));
    EXPECT_EQ(list.Size(), 0u);

    auto send = Failed<CSendTransferInfo>("send", 0);
    send->SetSenderId(L"alice");
    // The scheduled kinds carry two ids, here schedule id b1 and transfer id bk. The list files
    // such a record under the first one.
    auto backup = boost::make_shared<CDailyBackupTransferInfo>(L"b1", "bk");
    backup->SetUserId(L"alice");
    backup->SetLastTransferTime(Now());
    auto schedule = boost::make_shared<CScheduleTransferInfo>(L"s1", "st");
    schedule->SetLastTransferTime(Now());
    ASSERT_TRUE(list.Push(send));
    ASSERT_TRUE(list.Push(backup));
    ASSERT_TRUE(list.Push(schedule));
    EXPECT_EQ(list.GetTransferInfo(L"s1"), schedule) << "scheduled kinds by schedule id";
    EXPECT_EQ(list.GetTransferInfo(L"send"), send);
    // An owner's count includes the records that have no owner. The scheduled one has none, so it
    // counts for everybody: 1 for nobody signed in, 3 for alice with her send and her backup, and
    // 1 for the differently spelt Alice.
    EXPECT_EQ(list.Count(L""), 1);
    EXPECT_EQ(list.Count(L"alice"), 3);
    EXPECT_EQ(list.Count(L"Alice"), 1) << "owners compare exactly";
    // All three records are due at the same time, but the send and the backup belong to alice and
    // are passed over for an empty login.
    EXPECT_EQ(list.GetFirstTransferInfo(L""), schedule);

    // Equal due times: the last key wins; an earlier time wins over the key.
    auto a = Failed<CTransferInfo>("a", 0);
    auto z = Failed<CTransferInfo>("z", 0);
    list.Push(a);
    list.Push(z);
    EXPECT_EQ(list.GetFirstTransferInfo(L""), z);
    a->SetLastTransferTime(Now() - seconds(1));
    // Pushed again so that the due time is worked out from the changed last transfer time.
    list.Push(a);
    EXPECT_EQ(list.GetFirstTransferInfo(L""), a);
    // A later add under the key replaces the record and its due time (count 11: 30 s).
    auto a2 = Failed<CTransferInfo>("a", 11);
    list.Push(a2);
    EXPECT_EQ(list.GetTransferInfo(L"a"), a2);
    EXPECT_EQ(a2->GetNextTransferTime(), Now() + seconds(30));
    // The new record under a is due in 30 s, so z, due now, is first again.
    EXPECT_EQ(list.GetFirstTransferInfo(L""), z);

    // Stop-retry records leave without a store change; records at their maximum are marked.
    auto stopped = Failed<CTransferInfo>("stopped", 0);
    stopped->IsStopRetry(true);
    auto spent = Failed<CTransferInfo>("spent", 3, 3);
    // Stored as well as listed, because the stop-retry mark is looked up in the store below.
    ASSERT_TRUE(CTransferInfoDBManager::Instance()->InsertTransferInfo(spent));
    list.Push(stopped);
    list.Push(spent);
    // Called for its side effect: while it looks for the first record, it drops those that may not
    // be retried. The returned record does not matter here.
    list.GetFirstTransferInfo(L"");
    EXPECT_FALSE(list.GetTransferInfo(L"stopped"));
    EXPECT_FALSE(list.GetTransferInfo(L"spent"));
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->IsStopRetry("spent"));
    // Below the maximum a record stays eligible (count 2 of 3).
    auto last = Failed<CTransferInfo>("last", 2, 3);
    // Due 100 s ago, which puts it ahead of z. If it were wrongly held back at count 2 of 3, z
    // would come out instead.
    last->SetLastTransferTime(Now() - seconds(100));
    list.Push(last);
    EXPECT_EQ(list.GetFirstTransferInfo(L""), last);
    EXPECT_TRUE(list.RemoveIfSame(L"last", last));
    // The key a now holds a2, so passing the older record removes nothing. The comparison is by
    // record and not by key alone, which protects a newer record pushed in the meantime.
    EXPECT_FALSE(list.RemoveIfSame(L"a", a));
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
}

TEST_F(RetryTest, SchedulerHandsOverOnTheClockWithoutPolling)
{
    std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance();
    ASSERT_TRUE(retry);
    // Count 0: due at once, handed over (the same object) with count 1.
    auto now = Failed<CTransferInfo>("now", 0);
    retry->Push(now);
    ASSERT_TRUE(WaitUntil([&] { return StartsOf("now") == 1; }));
    EXPECT_EQ(FakeJobRegistry::Get().JobsFor("now").front()->GetRecord(), now);
    // Read as soon as the job exists, so the scheduler has to raise the count and set the last
    // transfer time before it hands the record over.
    EXPECT_EQ(now->GetRetryTransferCount(), 1);
    EXPECT_EQ(now->GetLastTransferTime(), Now());

    // Count 11: 30 s after its last hand-over.
    auto later = Failed<CTransferDownloadInfo>("later", 11);
    retry->Push(later);
    ASSERT_TRUE(WaitUntil([&] { return retry->GetList().Size() == 1u; }));
    const uint64_t passes = retry->GetPassCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // One more pass is allowed, since the pass caused by the push may still be under way when the
    // count is read. A polling thread would go well beyond that in 300 ms.
    EXPECT_LE(retry->GetPassCount(), passes + 1) << "the thread sleeps while nothing is due";
    // 29 s is one short of the delay for count 11. The next second reaches exactly 30 s, and a
    // record is due at that moment, not after it.
    Advance(29);
    // There is nothing to wait for when no job should start, so a fixed pause gives a wrong
    // hand-over time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(StartsOf("later"), 0u);
    Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return StartsOf("later") == 1; }));
    EXPECT_EQ(later->GetRetryTransferCount(), 12);

    // The owner test: a send record waits until its sender signs in.
    auto send = Failed<CSendTransferInfo>("send", 0);
    send->SetSenderId(L"bob");
    retry->Push(send);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(StartsOf("send"), 0u);
    CCorvIotTrayManager::Instance()->SetLoginId(L"bob");
    // The record has been due since its push and just lacked its owner, so the scheduler needs a
    // nudge here and no clock change.
    retry->Notify();
    ASSERT_TRUE(WaitUntil([&] { return StartsOf("send") == 1; }));
    CCorvIotTrayManager::Instance()->SetLoginId(L"");

    // Remove before the due time: the stored rows go and nothing is handed over.
    auto removed = Failed<CTransferInfo>("removed", 61);
    ASSERT_TRUE(CTransferInfoDBManager::Instance()->InsertTransferInfo(removed));
    retry->Push(removed);
    retry->Remove(L"removed");
    retry->Remove(L"unknown");
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("removed"));
    // Count 61 means a delay of 180 s, so 200 s is past the time at which the record would have
    // been handed over.
    Advance(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(StartsOf("removed"), 0u);
    EXPECT_EQ(retry->GetList().Size(), 0u);
}

TEST_F(RetryTest, MaximumRetriesAndTheRetryCommand)
{
    std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance();
    // Maximum 3: three hand-overs (counts 0, 1, 2), then stop-retry is stored.
    auto record = Failed<CTransferInfo>("max3", 0, 3);
    ASSERT_TRUE(CTransferInfoDBManager::Instance()->InsertTransferInfo(record));
    std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance();
    // The fourth push finds count 3 of 3 and must start no job, so the loop leaves right after it.
    // Counts up to 10 have no delay, which is why the clock need not move between the rounds.
    for (std::size_t attempt = 1; attempt <= 4; ++attempt) {
        retry->Push(record);
        if (attempt > 3)
            break;
        ASSERT_TRUE(WaitUntil([&] { return StartsOf("max3") == attempt; })) << attempt;
        // A job is counted when it is made, before its run starts (which clears a finish).
        auto job = FakeJobRegistry::Get().JobsFor("max3").back();
        ASSERT_TRUE(WaitUntil([&] { return job->InRun(); })) << attempt;
        job->Finish();
        // The manager may still list the job for a moment after its finish, so the next push waits
        // until the id is gone.
        ASSERT_TRUE(WaitUntil([&] { return !jobs->HasActivateTransferId("max3"); })) << attempt;
    }
    ASSERT_TRUE(WaitUntil([&] { return CTransferInfoDBManager::Instance()->IsStopRetry("max3"); }));
    EXPECT_EQ(StartsOf("max3"), 3u);
    EXPECT_EQ(retry->GetList().Size(), 0u);

    // The retry command clears stop-retry and starts at once with count 0.
    ASSERT_TRUE(retry->RetryTransfer("max3"));
    ASSERT_TRUE(WaitUntil([&] { return StartsOf("max3") == 4u; }));
    boost::shared_ptr<CTransferBaseInfo> again = FakeJobRegistry::Get().JobsFor("max3").back()->GetRecord();
    // A hand-over by the scheduler would have raised the count to 1; the 0 shows the command's own
    // start.
    EXPECT_EQ(again->GetRetryTransferCount(), 0);
    EXPECT_TRUE(again->IsRetryTransfer());
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->IsStopRetry("max3"));

    // Not stored, or a kind that is never retried: false, nothing changes.
    EXPECT_FALSE(retry->RetryTransfer("nothing"));
    auto folder = boost::make_shared<CDirectoryMonitoringTransferInfo>(L"watch", "folder");
    // Marked beforehand, so that the check below can tell whether the refused command cleared the
    // mark.
    folder->IsStopRetry(true);
    ASSERT_TRUE(CTransferInfoDBManager::Instance()->InsertTransferInfo(folder));
    EXPECT_FALSE(retry->RetryTransfer("folder"));
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->IsStopRetry("folder"));
}

TEST_F(RetryTest, StartUpLoadAndStopDuringALongWait)
{
    auto waiting = Failed<CTransferInfo>("waiting", 200);  // 3600 s
    auto stopped = Failed<CTransferDownloadInfo>("stopped", 0);
    stopped->IsStopRetry(true);
    auto due = Failed<CTransferDownloadInfo>("due", 0);
    for (auto record :
         {boost::static_pointer_cast<CTransferBaseInfo>(waiting),
          boost::static_pointer_cast<CTransferBaseInfo>(stopped), boost::static_pointer_cast<CTransferBaseInfo>(due)})
        ASSERT_TRUE(CTransferInfoDBManager::Instance()->InsertTransferInfo(record));
    std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance();
    retry->LoadTransferInfoDB();
    ASSERT_TRUE(WaitUntil([&] { return StartsOf("due") == 1; }));
    EXPECT_EQ(StartsOf("stopped"), 0u);
    // What is left is the record that waits an hour: the due one left the list when it was handed
    // over, and the stopped one is not kept.
    EXPECT_EQ(retry->GetList().Size(), 1u);
    const auto started = std::chrono::steady_clock::now();
    // The test's own reference goes first, as it could keep the scheduler alive past
    // FreeInstance() and the measured time would then not cover the stop.
    retry.reset();
    CRetryTransferManagerThread::FreeInstance();
    // The stop does not wait out the hour.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    EXPECT_EQ(StartsOf("waiting"), 0u);
    EXPECT_FALSE(CRetryTransferManagerThread::Existing());
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->GetTransferInfo("waiting")) << "records stay stored";
}

TEST_F(RetryTest, NoWakeUpIsLostUnderConcurrentPushes)
{
    std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The ids differ, so no push replaces another: 8 threads with 25 records each give 200
            // hand-overs. All are due at once and the clock stands still, so a lost wake-up would
            // leave a record in the list and the wait below would time out.
            for (int i = 0; i < 25; ++i)
                retry->Push(Failed<CTransferInfo>("c" + std::to_string(t) + "-" + std::to_string(i), 0));
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(WaitUntil([&] { return retry->GetHandOverCount() == 200u; }));
    EXPECT_EQ(retry->GetList().Size(), 0u);
}

}  // namespace
