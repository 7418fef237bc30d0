// The schedule manager as the agent runs it in-process: its timing loop on the settable
// schedule clock, its list kept in step with a real schedule store, the dispatch fixture's
// schedule download, and the file rules of scheduled jobs on real store rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/schedule/CScheduleFileNameRule.h"
#include "agent/schedule/CScheduleManagerThread.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/schedule/CFileData.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "shared/store/CScheduleDBManager.h"
#include "shared/schedule/ScheduleClock.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/ScheduleJobRecorder.h"
#include "tests/support/TestUtil.h"

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using testutil::ScheduleJobRecorder;

namespace {

// A clock the test moves by hand.
class ManualClock {
public:
    explicit ManualClock(ptime start) : m_now(start)
    {
        SetScheduleClock([this]() {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_now;
        });
    }
    ~ManualClock() { SetScheduleClock(nullptr); }
    void Set(ptime now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = now;
    }
    void Advance(boost::posix_time::time_duration step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += step;
    }

private:
    std::mutex m_mutex;
    ptime m_now;
};

std::string MinuteSchedule(const std::string& id, int minutes, const std::string& extra = std::string())
{
    return "{\"schedule-id\":\"" + id + "\",\"rule-mode\":\"min\",\"rule-mode-val1\":" + std::to_string(minutes) +
           ",\"target-url\":\"http://127.0.0.2:1/upload\",\"send-addr\":[\"/tmp\"]" + extra + "}";
}

std::string RealTimeSchedule(const std::string& id, const std::string& folder)
{
    return "{\"schedule-id\":\"" + id + "\",\"rule-mode\":\"realtime\",\"target-url\":\"http://127.0.0.2:1/u\"," +
           "\"send-addr\":\"" + folder + "\"}";
}

std::shared_ptr<CScheduleBaseInfo> Record(const std::string& json)
{
    WDocument document;
    ParseWideJson(document, Utf8ToWide(json));
    return CScheduleManagerThread::MakeScheduleInfoFromJson(document);
}

class ScheduleManagerTest : public testutil::AgentLibraryTest {
protected:
    bool MakeCertificate() const override { return false; }
    void SetUp() override
    {
        AgentLibraryTest::SetUp();
        if (IsSkipped())
            return;
        m_recorder = std::make_shared<ScheduleJobRecorder>();
        SetScheduleJobQueue(m_recorder);
        m_db.reset(new testutil::TempDir());
        m_manager = std::make_shared<CScheduleManagerThread>(m_db->path());
    }
    void TearDown() override
    {
        if (m_manager)
            m_manager->join();
        m_manager.reset();
        SetScheduleJobQueue(nullptr);
        SetScheduleClock(nullptr);
        AgentLibraryTest::TearDown();
    }

    std::shared_ptr<ScheduleJobRecorder> m_recorder;
    std::unique_ptr<testutil::TempDir> m_db;
    std::shared_ptr<CScheduleManagerThread> m_manager;
};

TEST_F(ScheduleManagerTest, DueStartsOnTheSetClockAndMovesForward)
{
    ManualClock clock(time_from_string("2026-03-05 10:00:00"));
    ASSERT_TRUE(m_manager->Run());
    EXPECT_TRUE(m_manager->Run());  // a second Run starts nothing
    // empty list: the loop sleeps without deadline until the first insert wakes it
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("s1", 5))));
    ASSERT_TRUE(m_recorder->WaitFor("start", 1));
    std::vector<testutil::RecordedJob> starts = m_recorder->Jobs("start");
    EXPECT_EQ(starts[0].scheduleId, L"s1");
    EXPECT_EQ(starts[0].transferId.size(), 36u);
    // the last-run time was stored
    EXPECT_EQ(m_manager->GetScheduleInfo(L"s1")->GetLastTransferTime(), time_from_string("2026-03-05 10:00:00"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_recorder->Jobs("start").size(), 1u);  // not due again before the interval

    clock.Advance(boost::posix_time::minutes(5));
    m_manager->Notify();
    ASSERT_TRUE(m_recorder->WaitFor("start", 2, 2000));
    starts = m_recorder->Jobs("start");
    EXPECT_NE(starts[0].transferId, starts[1].transferId);

    // a stop while waiting: nothing more is queued, even when due at that moment
    m_manager->Terminate();
    clock.Advance(boost::posix_time::minutes(10));
    m_manager->Notify();
    m_manager->join();
    EXPECT_EQ(m_recorder->Jobs("start").size(), 2u);
}

TEST_F(ScheduleManagerTest, EqualTimesStartGreatestIdFirstAndDownloadsGoToTheDownloadQueue)
{
    ManualClock clock(time_from_string("2026-03-05 10:00:00"));
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("a", 5))));
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("c", 5, ",\"isUpload\":false"))));
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("b", 5))));
    ASSERT_TRUE(m_manager->Run());
    ASSERT_TRUE(m_recorder->WaitFor("start", 2));
    ASSERT_TRUE(m_recorder->WaitFor("startDownload", 1));
    std::vector<testutil::RecordedJob> jobs = m_recorder->Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].scheduleId, L"c");
    EXPECT_EQ(jobs[0].kind, "startDownload");
    EXPECT_EQ(jobs[1].scheduleId, L"b");
    EXPECT_EQ(jobs[2].scheduleId, L"a");
}

TEST_F(ScheduleManagerTest, RemovalWakesTheLoopAndAFarScheduleCostsNoCpu)
{
    ManualClock clock(time_from_string("2026-03-05 10:00:00"));
    // 200 schedules far ahead: the loop waits on its condition, it does not spin
    for (int i = 0; i < 200; ++i) {
        std::shared_ptr<CScheduleBaseInfo> info = Record(MinuteSchedule("far" + std::to_string(i), 600));
        info->SetLastTransferTime(time_from_string("2026-03-05 09:59:00"));
        ASSERT_TRUE(m_manager->InsertSchedule(info));
    }
    ASSERT_TRUE(m_manager->Run());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, 0.05);
    EXPECT_TRUE(m_recorder->Jobs().empty());
    // an earlier schedule inserted meanwhile starts at once
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("now", 5))));
    ASSERT_TRUE(m_recorder->WaitFor("start", 1));
    // removing an unknown id changes nothing
    EXPECT_FALSE(m_manager->RemoveSchedule(L"unknown"));
    EXPECT_EQ(m_manager->GetScheduleCount(), 201);
    EXPECT_TRUE(m_manager->RemoveSchedule(L"far0"));
    EXPECT_EQ(m_manager->GetScheduleCount(), 200);
    EXPECT_FALSE(m_manager->GetScheduleInfo(L"far0"));
}

TEST_F(ScheduleManagerTest, InsertKeepsLastRunAndRemoveTerminatesPerServer)
{
    ManualClock clock(time_from_string("2026-03-05 10:00:00"));
    std::shared_ptr<CScheduleBaseInfo> first = Record(MinuteSchedule("s", 60));
    first->SetLastTransferTime(time_from_string("2026-03-05 09:30:00"));
    ASSERT_TRUE(m_manager->InsertSchedule(first));
    std::shared_ptr<CScheduleBaseInfo> again =
        Record("{\"schedule-id\":\"s\",\"rule-mode\":\"min\",\"rule-mode-val1\":60,"
               "\"target-url\":\"http://a/x||http://b/y\"}");
    ASSERT_TRUE(m_manager->InsertSchedule(again));
    EXPECT_EQ(again->GetLastTransferTime(), time_from_string("2026-03-05 09:30:00"));
    EXPECT_EQ(again->GetNextTransferTime(), time_from_string("2026-03-05 10:30:00"));
    ASSERT_TRUE(m_manager->RemoveSchedule(L"s"));
    std::vector<testutil::RecordedJob> terminates = m_recorder->Jobs("terminate");
    ASSERT_EQ(terminates.size(), 2u);
    EXPECT_EQ(terminates[0].transferServer, L"http://a/x");
    EXPECT_EQ(terminates[1].transferServer, L"http://b/y");
    EXPECT_EQ(m_manager->GetScheduleCount(), 0);
}

TEST_F(ScheduleManagerTest, RealTimeScheduleWatchesItsFolderOnceAndRemoveAllClearsEverything)
{
    testutil::TempDir folder;
    ASSERT_TRUE(m_manager->InsertSchedule(Record(RealTimeSchedule("rt", folder.path()))));
    ASSERT_TRUE(m_manager->InsertSchedule(Record(RealTimeSchedule("rt", folder.path()))));
    EXPECT_EQ(m_manager->GetMonitoringCount(), 1);
    EXPECT_EQ(m_manager->GetScheduleCount(), 0);  // not a timed schedule
    // the replaced watcher sent the stop request of its schedule
    EXPECT_EQ(m_recorder->Jobs("monitorStop").size(), 1u);
    // its whole-folder request names the "send-addr" folder
    ASSERT_TRUE(m_recorder->WaitFor("monitor", 2));
    EXPECT_EQ(m_recorder->Jobs("monitor")[0].change.GetFilePath(), Utf8ToWide(folder.path()));
    // loading the store again starts no second watcher
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("t", 5))));
    ASSERT_TRUE(m_manager->LoadLocalScheduleDB());
    EXPECT_EQ(m_manager->GetMonitoringCount(), 1);
    EXPECT_EQ(m_manager->GetScheduleCount(), 1);

    ASSERT_TRUE(m_manager->GetScheduleDBManager()->InsertFileData(L"t", L"u", L"/p", L"p", 1, L""));
    ASSERT_TRUE(m_manager->RemoveSchedule());
    EXPECT_EQ(m_manager->GetMonitoringCount(), 0);
    EXPECT_EQ(m_manager->GetScheduleCount(), 0);
    EXPECT_TRUE(m_manager->GetScheduleDBManager()->GetScheduleInfo().empty());
    CFileData data;
    EXPECT_FALSE(m_manager->GetScheduleDBManager()->SelectFileData(L"t", L"u", L"/p", data));
    EXPECT_EQ(m_recorder->Jobs("allTerminate").size(), 1u);
    EXPECT_EQ(m_recorder->Jobs("allTerminateDownload").size(), 1u);
    EXPECT_FALSE(m_manager->LoadLocalScheduleDB());  // empty store
}

TEST_F(ScheduleManagerTest, RuleModeWordsAreExact)
{
    EXPECT_TRUE(Record("{\"schedule-id\":\"a\",\"rule-mode\":\"day\",\"rule-mode-val1\":1}"));
    EXPECT_FALSE(Record("{\"schedule-id\":\"a\",\"rule-mode\":\"Day\",\"rule-mode-val1\":1}"));
    EXPECT_FALSE(Record("{\"schedule-id\":\"a\"}"));
    EXPECT_FALSE(Record("{\"schedule-id\":\"a\",\"rule-mode\":5}"));
    EXPECT_FALSE(Record("[1]"));
}

// ---- Download from the dispatch server ------------------------------------------------

class ScheduleDownloadTest : public ScheduleManagerTest {
protected:
    void Script(int status, const std::string& body)
    {
        std::string escaped;
        for (char c : body) {
            if (c == '"' || c == '\\')
                escaped += '\\';
            escaped += c;
        }
        m_fixture->SetScript("{\"rules\":[{\"path\":\"/private/get_schedule_info/\",\"status\":" +
                             std::to_string(status) + ",\"body\":\"" + escaped + "\"}]}");
    }
    void SetUp() override
    {
        ScheduleManagerTest::SetUp();
        if (IsSkipped())
            return;
        m_fixture.reset(new testutil::DispatchFixture());
    }
    void TearDown() override
    {
        ScheduleManagerTest::TearDown();
        m_fixture.reset();
    }
    std::wstring Url() const { return Utf8ToWide(m_fixture->BaseUrl() + "/some/other/path"); }

    std::unique_ptr<testutil::DispatchFixture> m_fixture;
};

TEST_F(ScheduleDownloadTest, ReplacesTheStoreAndPostsOnlyTheUniqueId)
{
    ManualClock clock(time_from_string("2026-03-05 10:00:00"));
    testutil::TempDir folder;
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("keep", 30))));
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("gone", 30))));
    auto db = m_manager->GetScheduleDBManager();
    ASSERT_TRUE(db->InsertFileData(L"keep", L"u", L"/k", L"k", 1, L""));
    ASSERT_TRUE(db->InsertFileData(L"gone", L"u", L"/g", L"g", 1, L""));
    std::shared_ptr<CScheduleBaseInfo> stored = m_manager->GetScheduleInfo(L"keep");
    stored->SetLastTransferTime(time_from_string("2026-03-05 09:45:00"));
    ASSERT_TRUE(db->UpdateLastTransferTime(stored));

    Script(200, "{\"items\":[" + MinuteSchedule("keep", 30) + ",{\"rule-mode\":\"Day\"},7," +
                    RealTimeSchedule("rt", folder.path()) + "]}");
    ASSERT_TRUE(m_manager->ReceiveScheduleInfo(Url()));
    std::vector<testutil::ScriptedRequest> requests = m_fixture->Requests("/private/get_schedule_info/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    const std::string uniqueId = CIotConfig::Instance()->GetUniqueId();
    EXPECT_EQ(requests[0].body, "{\"UniqueId\":\"" + uniqueId + "\"}");
    EXPECT_EQ(requests[0].fields.size(), 1u);

    EXPECT_TRUE(m_manager->GetScheduleInfo(L"keep"));
    EXPECT_FALSE(m_manager->GetScheduleInfo(L"gone"));
    EXPECT_TRUE(m_manager->GetScheduleInfo(L"rt"));
    EXPECT_EQ(m_manager->GetScheduleInfo(L"keep")->GetLastTransferTime(), time_from_string("2026-03-05 09:45:00"));
    EXPECT_EQ(m_manager->GetMonitoringCount(), 1);
    EXPECT_TRUE(m_manager->HasMonitoring(L"rt"));
    // completed-file rows of the schedules that stay are kept
    CFileData data;
    EXPECT_TRUE(db->SelectFileData(L"keep", L"u", L"/k", data));
    EXPECT_FALSE(db->SelectFileData(L"gone", L"u", L"/g", data));
}

TEST_F(ScheduleDownloadTest, OnlyA2xxAnswerWithAnItemsArrayReplaces)
{
    ASSERT_TRUE(m_manager->InsertSchedule(Record(MinuteSchedule("mine", 30))));
    struct Case {
        int status;
        std::string body;
    } keep[] = {
        {500, "{\"items\":[]}"}, {200, "not json"}, {200, "{\"other\":1}"}, {200, "{\"items\":{}}"}, {200, "[1,2]"},
    };
    for (const Case& c : keep) {
        Script(c.status, c.body);
        EXPECT_FALSE(m_manager->ReceiveScheduleInfo(Url())) << c.status << " " << c.body;
        EXPECT_TRUE(m_manager->GetScheduleInfo(L"mine")) << c.body;
        EXPECT_EQ(m_manager->GetScheduleCount(), 1) << c.body;
    }
    EXPECT_NE(testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))).find("ReceiveScheduleInfo"),
              std::string::npos);
    m_fixture->Stop();
    EXPECT_FALSE(m_manager->ReceiveScheduleInfo(Url()));  // unreachable
    EXPECT_TRUE(m_manager->GetScheduleInfo(L"mine"));

    m_fixture.reset(new testutil::DispatchFixture());
    Script(200, "{\"items\":[]}");
    EXPECT_TRUE(m_manager->ReceiveScheduleInfo(Url()));
    EXPECT_FALSE(m_manager->GetScheduleInfo(L"mine"));
    EXPECT_EQ(m_manager->GetScheduleCount(), 0);
}

// ---- File rules ---------------------------------------------------------------------

TEST_F(ScheduleManagerTest, FileRulesOnStoredRows)
{
    testutil::TempDir files;
    const std::string path = files.file("a.txt");
    testutil::WriteFile(path, "hello");
    const std::wstring wpath = Utf8ToWide(path);
    boost::shared_ptr<CScheduleTransferInfo> request(new CScheduleTransferInfo(L"s", "t"));
    std::wstring integrity;

    struct NameCase {
        std::wstring pattern;
        bool ignoreCase;
        std::wstring name;
        bool excluded;
    } names[] = {
        {L"\\.txt$", false, L"a.txt", false},
        {L"\\.txt$", false, L"a.TXT", true},
        {L"\\.txt$", true, L"a.TXT", false},
        {L"rep", false, L"report.pdf", false},
        {L"*.txt;*.log", false, L"a.log", false},
        {L"*.txt;*.log", false, L"a.csv", true},
        {L"*.txt;*.log", false, L"A.LOG", true},
        {L"[abc", false, L"a", true},                             // invalid, no wildcard piece
        {L"(a+)+$", false, std::wstring(40, L'a') + L"b", true},  // over the complexity bound: no match
    };
    request->SetSpecificFile(SPECIFIC_FILE_NAME);
    for (const NameCase& c : names) {
        request->SetRegularExpression(c.pattern);
        request->SetIgnoreCase(c.ignoreCase);
        EXPECT_EQ(m_manager->ExcludeFile(request, L"s", L"u", wpath, c.name, 5, integrity), c.excluded)
            << WideToUtf8(c.pattern) << " " << WideToUtf8(c.name);
        CScheduleFileNameRule rule(c.pattern, c.ignoreCase);
        EXPECT_EQ(m_manager->ExcludeFile(request, L"s", L"u", wpath, c.name, 5, integrity, &rule), c.excluded);
    }

    // no row yet: every rule keeps the file; the MD5 is written anyway
    for (eSpecificFile code : {SPECIFIC_FILE_SIZE, SPECIFIC_FILE_NEW, SPECIFIC_FILE_MD5}) {
        request->SetSpecificFile(code);
        integrity.clear();
        EXPECT_FALSE(m_manager->ExcludeFile(request, L"s", L"u", wpath, L"a.txt", 5, integrity));
        EXPECT_EQ(integrity.empty(), code != SPECIFIC_FILE_MD5);
    }
    EXPECT_EQ(integrity, L"5d41402abc4b2a76b9719d911017c592");
    ASSERT_TRUE(m_manager->GetScheduleDBManager()->InsertFileData(L"s", L"u", wpath, L"a.txt", 5, integrity));
    struct RowCase {
        eSpecificFile code;
        std::wstring scheduleId;
        uint64_t size;
        bool excluded;
    } rows[] = {
        {SPECIFIC_FILE_ALL, L"s", 5, false},
        {SPECIFIC_FILE_SIZE, L"s", 5, true},
        {SPECIFIC_FILE_SIZE, L"s", 6, false},
        {SPECIFIC_FILE_NEW, L"s", 6, true},
        {SPECIFIC_FILE_NEW, L"other", 6, false},
        {SPECIFIC_FILE_MD5, L"s", 6, true},
        {static_cast<eSpecificFile>(7), L"s", 5, false},
    };
    for (const RowCase& c : rows) {
        request->SetSpecificFile(c.code);
        EXPECT_EQ(m_manager->ExcludeFile(request, c.scheduleId, L"u", wpath, L"a.txt", c.size, integrity), c.excluded)
            << c.code;
    }
    testutil::WriteFile(path, "changed");
    request->SetSpecificFile(SPECIFIC_FILE_MD5);
    EXPECT_FALSE(m_manager->ExcludeFile(request, L"s", L"u", wpath, L"a.txt", 7, integrity));

    // without a store only the name rule works
    CScheduleManagerThread bare;
    request->SetSpecificFile(SPECIFIC_FILE_NEW);
    EXPECT_FALSE(bare.ExcludeFile(request, L"s", L"u", wpath, L"a.txt", 5, integrity));
    EXPECT_FALSE(bare.GetScheduleInfo(L"s"));
    EXPECT_FALSE(bare.InsertSchedule(Record(MinuteSchedule("x", 5))));
}

}  // namespace

namespace {

// Instance() from several threads at once: one instance for all (TSan sees the race).
TEST_F(ScheduleManagerTest, InstanceFromManyThreadsMakesOne)
{
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> go(false);
        std::vector<std::shared_ptr<CScheduleManagerThread>> seen(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i]() {
                while (!go)
                    std::this_thread::yield();
                seen[i] = i % 2 ? CScheduleManagerThread::Instance() : CScheduleManagerThread::Instance(m_db->path());
            });
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& instance : seen)
            EXPECT_EQ(instance, seen[0]);
        EXPECT_EQ(CScheduleManagerThread::Existing(), seen[0]);
        CScheduleManagerThread::FreeInstance();
        EXPECT_FALSE(CScheduleManagerThread::Existing());
    }
}

}  // namespace
