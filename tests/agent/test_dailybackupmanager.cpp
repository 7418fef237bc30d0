// The daily-backup manager's timing loop on the settable schedule clock, with a recorder
// in place of the job manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/schedule/CDailyBackupManager.h"
#include "common/core/CorvUtility.h"
#include "shared/schedule/CDailyBackupScheduleInfo.h"
#include "shared/schedule/ScheduleClock.h"
#include "tests/support/ScheduleJobRecorder.h"

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using testutil::ScheduleJobRecorder;

namespace {

class DailyBackupManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_recorder = std::make_shared<ScheduleJobRecorder>();
        SetScheduleJobQueue(m_recorder);
        SetNow(time_from_string("2026-03-05 09:00:00"));
        m_manager = std::make_shared<CDailyBackupManager>();
    }
    void TearDown() override
    {
        m_manager.reset();
        SetScheduleJobQueue(nullptr);
        SetScheduleClock(nullptr);
    }
    void SetNow(ptime now)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_now = now;
        SetScheduleClock([]() {
            std::lock_guard<std::mutex> lock(s_mutex);
            return s_now;
        });
    }
    bool Insert(const std::string& id, int hour, int minute, const std::string& user = "u1")
    {
        WDocument document;
        ParseWideJson(document, Utf8ToWide("{\"backupId\":\"" + id + "\",\"userId\":\"" + user +
                                           "\",\"uploadUrl\":\"http://127.0.0.2:1/u\",\"backupPath\":\"/tmp\"," +
                                           "\"backupHour\":" + std::to_string(hour) +
                                           ",\"backupMin\":" + std::to_string(minute) + "}"));
        return m_manager->InsertSchedule(document);
    }

    static std::mutex s_mutex;
    static ptime s_now;
    std::shared_ptr<ScheduleJobRecorder> m_recorder;
    std::shared_ptr<CDailyBackupManager> m_manager;
};

std::mutex DailyBackupManagerTest::s_mutex;
ptime DailyBackupManagerTest::s_now;

TEST_F(DailyBackupManagerTest, DueScheduleStartsOnceGreatestIdFirst)
{
    ASSERT_TRUE(m_manager->Run());
    ASSERT_TRUE(Insert("a", 10, 0));
    ASSERT_TRUE(Insert("b", 10, 0));
    ASSERT_TRUE(Insert("later", 23, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(m_recorder->Jobs().empty());  // sleeping until 10:00

    SetNow(time_from_string("2026-03-05 10:00:00"));
    m_manager->Notify();
    ASSERT_TRUE(m_recorder->WaitFor("dailyBackup", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<testutil::RecordedJob> jobs = m_recorder->Jobs("dailyBackup");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].scheduleId, L"b");
    EXPECT_EQ(jobs[1].scheduleId, L"a");
    EXPECT_EQ(jobs[0].transferServer, L"http://127.0.0.2:1/u");
    // the next run is tomorrow's
    EXPECT_EQ(m_manager->GetScheduleInfo(L"a")->GetNextTransferTime(), time_from_string("2026-03-06 10:00:00"));
}

TEST_F(DailyBackupManagerTest, ListChangesAndStop)
{
    ASSERT_TRUE(m_manager->Run());
    ASSERT_TRUE(Insert("x", 12, 0));
    ASSERT_TRUE(Insert("x", 11, 30));  // same id replaces
    EXPECT_EQ(m_manager->GetScheduleCount(), 1);
    EXPECT_NE(m_manager->GetScheduleInfoToString().find(L"\"backupId\":\"x\""), std::wstring::npos);
    m_manager->ClearSchedule();
    EXPECT_EQ(m_manager->GetScheduleInfoToString(), L"[]");
    SetNow(time_from_string("2026-03-05 12:00:00"));
    m_manager->Notify();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(m_recorder->Jobs().empty());

    // the array form stops at the first element of another user
    EXPECT_TRUE(m_manager->InsertSchedule(L"u1", L"[{\"backupId\":\"p\",\"userId\":\"u1\"},"
                                                 L"{\"backupId\":\"q\",\"userId\":\"u2\"},"
                                                 L"{\"backupId\":\"r\",\"userId\":\"u1\"}]"));
    EXPECT_EQ(m_manager->GetScheduleCount(), 1);
    EXPECT_FALSE(m_manager->InsertSchedule(L"u1", L"{\"backupId\":\"s\",\"userId\":\"u2\"}"));

    const auto begin = std::chrono::steady_clock::now();
    m_manager->join();
    // The next run is hours away.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_FALSE(m_manager->IsRunning());
}

}  // namespace
