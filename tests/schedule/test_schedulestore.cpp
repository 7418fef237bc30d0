#include "shared/store/CScheduleDBManager.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CStoreCipher.h"
#include "shared/schedule/CFileData.h"
#include "shared/schedule/CScheduleDailyInfo.h"
#include "shared/schedule/CScheduleHourInfo.h"
#include "shared/schedule/CScheduleInfoList.h"
#include "shared/schedule/CScheduleMinuteInfo.h"
#include "shared/schedule/CScheduleMonthlyInfo.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"
#include "shared/schedule/CScheduleWeekDayInfo.h"
#include "tests/schedule/StoreTestDb.h"
#include "tests/support/TestUtil.h"

namespace {

using Ptr = std::shared_ptr<CScheduleBaseInfo>;

using RawDb = StoreTestDb;

class ScheduleStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CCorvLog::SetLogPath(m_logs.path());
        CStoreCipher::Close();
        ASSERT_TRUE(m_store.CreateScheduleTable(m_dir.path()));
        m_store.AddColumnToScheduleTable();
        ASSERT_TRUE(m_store.CreateFileTable(m_dir.path()));
    }
    void TearDown() override { CStoreCipher::Close(); }

    std::string SchedulePath() const { return m_dir.path() + "/scheduleInfo/schedule"; }
    std::string FilePath() const { return m_dir.path() + "/scheduleInfo/schedulefile"; }

    testutil::TempDir m_logs;
    testutil::TempDir m_dir;
    CScheduleDBManager m_store;
};

// Fills every stored member with a value that differs from the constructor's.
void Fill(CScheduleBaseInfo& s, const std::wstring& id)
{
    s.SetScheduleId(id);
    s.SetTransferServer(L"https://a.example/up||https://b.example/up");
    s.SetMonitorServer(L"https://mft.example/");
    s.SetServerRootPath(L"/root/it's; \"x\"");
    s.SetSubDirType(SUBDIR_TYPE_DATE);
    s.SetInputDir(L"in\\dir");
    s.SetDuplicationFile(static_cast<eDuplicationFile>(2));
    s.SetFilePath(std::wstring(L"[\"/home/u/a b\",\"/home/u/\u00e9\"]"));
    s.SetSpecificFile(SPECIFIC_FILE_MD5);
    s.SetRegularExpression(L"*.t?t';DROP TABLE x;--");
    s.SetIgnoreCase(true);
    s.IsCrypt(true);
    s.SetIntegrityType(L"MD5");
    s.SetLastTransferTime(boost::posix_time::time_from_string("2021-03-05 14:03:07.250001"));
    s.SetUserId(L"user");
    s.SetUserPart(L"part");
    s.SetServerHost(L"host");
    s.SetServerId(L"sid");
    s.SetServerGroupId(L"gid");
    s.SetCallbackUrl(L"https://cb.example/?a=1&b='2'");
    s.SetCallbackExecute(L"exec");
    s.SetCallbackRequestBody(L"{\"k\":\"v\"}");
    s.SetMftExtraData(std::wstring(L"{\"x\":1}"));
    s.IsUpload(false);
    s.IsStream(true);
    s.SetProduct(L"prod");
    s.IsHighSpeed(false);
    s.SetNetworkId(L"netid");
    s.SetNetworkPassword(L"p@ss'word");
    s.SetPostData(std::wstring(L"{\"p\":\"q\"}"));
    s.SetRetryCount(3);
    s.SetRetryDelay(7);
    s.SetFileListUrl(L"https://fl.example/");
    s.SetServerInfoUrl(L"https://si.example/");
    s.IsSliceTransfer(true);
    s.SetLimitRate(1000);
    s.IsViaTransfer(true);
    s.IsPresignedUrl(true);
    s.SetSliceSize(6442450944LL);
    s.SetSessionCount(4);
    s.SetMaxRetryTransferCount(9);
}

void ExpectSameMain(CScheduleBaseInfo& a, CScheduleBaseInfo& b)
{
    EXPECT_EQ(a.GetScheduleId(), b.GetScheduleId());
    EXPECT_EQ(a.GetScheduleType(), b.GetScheduleType());
    EXPECT_EQ(a.GetTransferServer(), b.GetTransferServer());
    EXPECT_EQ(a.GetMonitorServer(), b.GetMonitorServer());
    EXPECT_EQ(a.GetServerRootPath(), b.GetServerRootPath());
    EXPECT_EQ(a.GetSubDirType(), b.GetSubDirType());
    EXPECT_EQ(a.GetInputDir(), b.GetInputDir());
    EXPECT_EQ(a.GetDuplicationFile(), b.GetDuplicationFile());
    EXPECT_EQ(a.GetFilePathToString(), b.GetFilePathToString());
    EXPECT_EQ(a.GetSpecificFile(), b.GetSpecificFile());
    EXPECT_EQ(a.GetRegularExpression(), b.GetRegularExpression());
    EXPECT_EQ(a.GetIgnoreCase(), b.GetIgnoreCase());
    EXPECT_EQ(a.IsCrypt(), b.IsCrypt());
    EXPECT_EQ(a.GetIntegrityType(), b.GetIntegrityType());
    EXPECT_EQ(a.GetLastTransferTime(), b.GetLastTransferTime());
    EXPECT_EQ(a.GetUserId(), b.GetUserId());
    EXPECT_EQ(a.GetUserPart(), b.GetUserPart());
    EXPECT_EQ(a.GetServerHost(), b.GetServerHost());
    EXPECT_EQ(a.GetServerId(), b.GetServerId());
    EXPECT_EQ(a.GetServerGroupId(), b.GetServerGroupId());
    EXPECT_EQ(a.GetCallbackUrl(), b.GetCallbackUrl());
    EXPECT_EQ(a.GetCallbackExecute(), b.GetCallbackExecute());
    EXPECT_EQ(a.GetCallbackRequestBody(), b.GetCallbackRequestBody());
    EXPECT_EQ(a.GetMftExtraDataToString(), b.GetMftExtraDataToString());
    EXPECT_EQ(a.IsUpload(), b.IsUpload());
    EXPECT_EQ(a.IsStream(), b.IsStream());
    EXPECT_EQ(a.GetProduct(), b.GetProduct());
    EXPECT_EQ(a.IsHighSpeed(), b.IsHighSpeed());
    EXPECT_EQ(a.GetNetworkId(), b.GetNetworkId());
    EXPECT_EQ(a.GetNetworkPassword(), b.GetNetworkPassword());
    EXPECT_EQ(a.GetPostDataToString(), b.GetPostDataToString());
    EXPECT_EQ(a.GetRetryCount(), b.GetRetryCount());
    EXPECT_EQ(a.GetRetryDelay(), b.GetRetryDelay());
    EXPECT_EQ(a.GetFileListUrl(), b.GetFileListUrl());
    EXPECT_EQ(a.GetServerInfoUrl(), b.GetServerInfoUrl());
    EXPECT_EQ(a.IsSliceTransfer(), b.IsSliceTransfer());
    EXPECT_EQ(a.GetLimitRate(), b.GetLimitRate());
    EXPECT_EQ(a.IsViaTransfer(), b.IsViaTransfer());
    EXPECT_EQ(a.IsPresignedUrl(), b.IsPresignedUrl());
    EXPECT_EQ(a.GetSliceSize(), b.GetSliceSize());
    EXPECT_EQ(a.GetSessionCount(), b.GetSessionCount());
    EXPECT_EQ(a.GetMaxRetryTransferCount(), b.GetMaxRetryTransferCount());
    EXPECT_EQ(a.GetMonitoringPath(), b.GetMonitoringPath());
}

// One schedule of every stored kind with non-default rule numbers.
std::vector<Ptr> EveryKind()
{
    auto daily = std::make_shared<CScheduleDailyInfo>();
    Fill(*daily, L"daily'1");
    daily->SetDay(3);
    daily->SetHour(22);
    auto weekday = std::make_shared<CScheduleWeekDayInfo>();
    Fill(*weekday, L"weekday");
    weekday->SetWeekDay(WEEKDAY_FRIDAY);
    weekday->SetHour(5);
    auto hour = std::make_shared<CScheduleHourInfo>();
    Fill(*hour, L"hour");
    hour->SetHour(6);
    hour->SetStartHour(2);
    auto minute = std::make_shared<CScheduleMinuteInfo>();
    Fill(*minute, L"minute");
    minute->SetMinute(45);
    minute->SetStartHour(13);
    auto monthly = std::make_shared<CScheduleMonthlyInfo>();
    Fill(*monthly, L"monthly");
    monthly->SetDay(31);
    monthly->SetHour(23);
    auto realTime = std::make_shared<CScheduleRealTimeInfo>();
    Fill(*realTime, L"realtime");
    realTime->SetFilePath(std::wstring(L"/home/u/watched dir"));
    return {daily, weekday, hour, minute, monthly, realTime};
}

template <class T>
void ExpectRule(const Ptr& saved, const Ptr& loaded)
{
    auto a = std::dynamic_pointer_cast<T>(saved);
    auto b = std::dynamic_pointer_cast<T>(loaded);
    ASSERT_TRUE(a && b);
    if constexpr (std::is_same_v<T, CScheduleDailyInfo> || std::is_same_v<T, CScheduleMonthlyInfo>) {
        EXPECT_EQ(a->GetDay(), b->GetDay());
        EXPECT_EQ(a->GetHour(), b->GetHour());
    } else if constexpr (std::is_same_v<T, CScheduleWeekDayInfo>) {
        EXPECT_EQ(a->GetWeekDay(), b->GetWeekDay());
        EXPECT_EQ(a->GetHour(), b->GetHour());
    } else if constexpr (std::is_same_v<T, CScheduleHourInfo>) {
        EXPECT_EQ(a->GetHour(), b->GetHour());
        EXPECT_EQ(a->GetStartHour(), b->GetStartHour());
    } else if constexpr (std::is_same_v<T, CScheduleMinuteInfo>) {
        EXPECT_EQ(a->GetMinute(), b->GetMinute());
        EXPECT_EQ(a->GetStartHour(), b->GetStartHour());
    } else {
        EXPECT_EQ(a->GetFilePath(), b->GetFilePath());
    }
}

void ExpectSameSchedule(const Ptr& saved, const Ptr& loaded)
{
    ASSERT_TRUE(loaded);
    SCOPED_TRACE(WideToUtf8(saved->GetScheduleId()));
    ExpectSameMain(*saved, *loaded);
    switch (saved->GetScheduleType()) {
    case SCHEDULE_TYPE_DAILY:
        ExpectRule<CScheduleDailyInfo>(saved, loaded);
        break;
    case SCHEDULE_TYPE_WEEKDAY:
        ExpectRule<CScheduleWeekDayInfo>(saved, loaded);
        break;
    case SCHEDULE_TYPE_HOUR:
        ExpectRule<CScheduleHourInfo>(saved, loaded);
        break;
    case SCHEDULE_TYPE_MINUTE:
        ExpectRule<CScheduleMinuteInfo>(saved, loaded);
        break;
    case SCHEDULE_TYPE_MONTHLY:
        ExpectRule<CScheduleMonthlyInfo>(saved, loaded);
        break;
    case SCHEDULE_TYPE_REALTIME:
        ExpectRule<CScheduleRealTimeInfo>(saved, loaded);
        break;
    default:
        FAIL();
    }
}

}  // namespace

TEST_F(ScheduleStoreTest, FilesAreCreatedPrivateWithTheUpgradedSchema)
{
    EXPECT_EQ(testutil::FileMode(m_dir.path() + "/scheduleInfo"), 0700);
    EXPECT_EQ(testutil::FileMode(SchedulePath()), 0600);
    EXPECT_EQ(testutil::FileMode(FilePath()), 0600);
    RawDb db(SchedulePath());
    EXPECT_EQ(db.One("PRAGMA journal_mode"), "wal");
    auto columns = db.Column("SELECT name FROM pragma_table_info('schedule_main_table')");
    EXPECT_EQ(columns.size(), 43u);  // 42 and the monitored folder
    EXPECT_EQ(columns.back(), "monitoringPath");
    EXPECT_EQ(db.Column("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'schedule_%'").size(), 7u);

    // Reopening and upgrading again change nothing.
    EXPECT_TRUE(m_store.CreateScheduleTable("/nonexistent/elsewhere"));
    m_store.AddColumnToScheduleTable();
    EXPECT_EQ(db.Column("SELECT name FROM pragma_table_info('schedule_main_table')").size(), 43u);
}

TEST(ScheduleStoreOpen, FailuresLeaveTheStoreClosed)
{
    testutil::TempDir logs;
    CCorvLog::SetLogPath(logs.path());
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("scheduleInfo"), "not a folder");
    CScheduleDBManager store;
    EXPECT_FALSE(store.CreateScheduleTable(dir.path()));
    store.AddColumnToScheduleTable();
    EXPECT_FALSE(store.CreateFileTable(dir.path()));

    auto daily = std::make_shared<CScheduleDailyInfo>();
    daily->SetScheduleId(L"d");
    EXPECT_FALSE(store.InsertScheduleInfo(daily));
    EXPECT_FALSE(store.GetScheduleInfo(L"d"));
    EXPECT_TRUE(store.GetScheduleInfo().empty());
    auto list = store.GetScheduleInfoList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_FALSE(store.UpdateLastTransferTime(daily));
    EXPECT_FALSE(store.RemoveSchedule(L"d"));
    EXPECT_FALSE(store.DeleteScheduleTable());
    EXPECT_FALSE(store.DropScheduleTable());
    EXPECT_FALSE(store.DeleteFileTable());
    EXPECT_FALSE(store.DropFileTable());
    CFileData data;
    EXPECT_FALSE(store.InsertFileData(L"d", L"u", L"/p", L"p", 1, L""));
    EXPECT_FALSE(store.SelectFileData(L"d", L"u", L"/p", data));
    EXPECT_EQ(store.GetFileDataList()->Count(), 0);
    EXPECT_FALSE(store.RetainFileData({}));
}

TEST_F(ScheduleStoreTest, EveryKindPersistsAndReloadsEqual)
{
    auto schedules = EveryKind();
    for (const auto& s : schedules)
        ASSERT_TRUE(m_store.InsertScheduleInfo(s));

    // Protected members are stored as cipher text, never in the clear.
    RawDb db(SchedulePath());
    std::string storedId = db.One("SELECT nId FROM schedule_main_table WHERE scheduleId='weekday'");
    std::string storedPass = db.One("SELECT nPass FROM schedule_main_table WHERE scheduleId='weekday'");
    EXPECT_FALSE(storedId.empty());
    EXPECT_EQ(storedId.find("netid"), std::string::npos);
    EXPECT_EQ(storedPass.find("word"), std::string::npos);
    EXPECT_EQ(db.One("SELECT monitoringPath FROM schedule_main_table WHERE scheduleId='realtime'"),
              "/home/u/watched dir");
    EXPECT_EQ(db.One("SELECT count(*) FROM schedule_realtime_table"), "0");

    for (const auto& s : schedules)
        ExpectSameSchedule(s, m_store.GetScheduleInfo(s->GetScheduleId()));

    auto all = m_store.GetScheduleInfo();
    ASSERT_EQ(all.size(), schedules.size());
    auto list = m_store.GetScheduleInfoList();
    ASSERT_EQ(list->Count(), static_cast<int>(schedules.size()));
    for (const auto& s : schedules)
        ExpectSameSchedule(s, list->GetScheduleInfo(s->GetScheduleId()));

    // A fresh store object on the same files (a restart) reads the same.
    CScheduleDBManager again;
    ASSERT_TRUE(again.CreateScheduleTable(m_dir.path()));
    for (const auto& s : schedules)
        ExpectSameSchedule(s, again.GetScheduleInfo(s->GetScheduleId()));
    EXPECT_FALSE(m_store.GetScheduleInfo(L"unknown"));
}

TEST_F(ScheduleStoreTest, SavingAgainReplacesAndAnotherKindLoadsAsTheNewKind)
{
    auto daily = std::make_shared<CScheduleDailyInfo>();
    daily->SetScheduleId(L"s");
    daily->SetDay(2);
    ASSERT_TRUE(m_store.InsertScheduleInfo(daily));
    daily->SetDay(5);
    daily->SetNetworkId(L"");
    ASSERT_TRUE(m_store.InsertScheduleInfo(daily));
    RawDb db(SchedulePath());
    EXPECT_EQ(db.One("SELECT count(*) FROM schedule_main_table"), "1");
    EXPECT_EQ(db.One("SELECT day FROM schedule_daily_table WHERE scheduleId='s'"), "5");
    EXPECT_EQ(db.One("SELECT nId FROM schedule_main_table"), "");

    auto minute = std::make_shared<CScheduleMinuteInfo>();
    minute->SetScheduleId(L"s");
    minute->SetMinute(15);
    ASSERT_TRUE(m_store.InsertScheduleInfo(minute));
    auto loaded = std::dynamic_pointer_cast<CScheduleMinuteInfo>(m_store.GetScheduleInfo(L"s"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetMinute(), 15);
}

TEST_F(ScheduleStoreTest, AFailingRuleRowFailsTheSaveAndKeepsTheEarlierVersion)
{
    auto hour = std::make_shared<CScheduleHourInfo>();
    hour->SetScheduleId(L"h");
    hour->SetHour(3);
    hour->SetProduct(L"old");
    ASSERT_TRUE(m_store.InsertScheduleInfo(hour));
    {
        RawDb db(SchedulePath());
        ASSERT_TRUE(db.Exec("DROP TABLE schedule_hour_table"));
    }
    hour->SetProduct(L"new");
    EXPECT_FALSE(m_store.InsertScheduleInfo(hour));
    RawDb db(SchedulePath());
    EXPECT_EQ(db.One("SELECT product FROM schedule_main_table WHERE scheduleId='h'"), "old");

    auto fresh = std::make_shared<CScheduleHourInfo>();
    fresh->SetScheduleId(L"fresh");
    EXPECT_FALSE(m_store.InsertScheduleInfo(fresh));
    EXPECT_EQ(db.One("SELECT count(*) FROM schedule_main_table WHERE scheduleId='fresh'"), "0");
}

TEST_F(ScheduleStoreTest, UnloadableRowsAreSkippedAndMissingRulesKeepDefaults)
{
    RawDb db(SchedulePath());
    int n = 0;
    for (const char* type : {"6", "7", "-1", "''", "'abc'", "NULL", "'2x'"}) {
        ASSERT_TRUE(db.Exec("INSERT INTO schedule_main_table (scheduleId, scheduleType) VALUES ('bad" +
                            std::to_string(n++) + "', " + type + ")"));
    }
    ASSERT_TRUE(db.Exec("INSERT INTO schedule_main_table (scheduleId, scheduleType) VALUES ('norule', 2)"));
    ASSERT_TRUE(
        db.Exec("INSERT INTO schedule_main_table (scheduleId, scheduleType, nId) VALUES ('badcipher', 3, 'garbage')"));

    auto all = m_store.GetScheduleInfo();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(m_store.GetScheduleInfo(L"bad0"));
    EXPECT_FALSE(m_store.GetScheduleInfo(L"bad5"));
    auto noRule = std::dynamic_pointer_cast<CScheduleHourInfo>(m_store.GetScheduleInfo(L"norule"));
    ASSERT_TRUE(noRule);
    EXPECT_EQ(noRule->GetHour(), 1);
    EXPECT_EQ(noRule->GetStartHour(), -1);
    auto badCipher = m_store.GetScheduleInfo(L"badcipher");
    ASSERT_TRUE(badCipher);
    EXPECT_EQ(badCipher->GetNetworkId(), L"");  // treated as absent
}

TEST(ScheduleStoreUpgrade, AnOldMainTableGainsTheLaterColumns)
{
    testutil::TempDir logs;
    CCorvLog::SetLogPath(logs.path());
    testutil::TempDir dir;
    testutil::Shell("mkdir -p '" + dir.path() + "/scheduleInfo'");
    {
        RawDb db(dir.path() + "/scheduleInfo/schedule");
        // The first version's table: the created columns without "isHighSpeed".
        ASSERT_TRUE(db.Exec(
            "CREATE TABLE schedule_main_table (scheduleId TEXT PRIMARY KEY, scheduleType INTEGER, transferServer TEXT, "
            "monitorServer TEXT, rootPath TEXT, subDirType INTEGER, inoputDir TEXT, duplicationFile INTEGER, "
            "filePath TEXT, specificFile INTEGER, regularExpression TEXT, ignoreCase INTEGER, security TEXT, "
            "integrity TEXT, lastTransferTime TEXT, userId TEXT, userPart TEXT, serverHost TEXT, serverId TEXT, "
            "serverGroupId TEXT, callbackUrl TEXT, callbackExecute TEXT, callbackRequestBody TEXT, "
            "mftExtraData TEXT, isUpload INTEGER, isStream INTEGER, product TEXT)"));
        ASSERT_TRUE(db.Exec("INSERT INTO schedule_main_table (scheduleId, scheduleType, transferServer, filePath, "
                            "lastTransferTime) VALUES ('old', 4, 'https://t/', '\"/watch/me\"', '')"));
    }
    CScheduleDBManager store;
    ASSERT_TRUE(store.CreateScheduleTable(dir.path()));
    store.AddColumnToScheduleTable();
    RawDb db(dir.path() + "/scheduleInfo/schedule");
    EXPECT_EQ(db.One("SELECT isHighSpeed || ',' || retryCount || ',' || retryDelay || ',' || sliceSize || ',' || "
                     "ifnull(nId,'NULL') || ',' || ifnull(monitoringPath,'NULL') FROM schedule_main_table"),
              "1,10,5,0,NULL,NULL");
    auto old = std::dynamic_pointer_cast<CScheduleRealTimeInfo>(store.GetScheduleInfo(L"old"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->GetRetryCount(), 10);
    EXPECT_EQ(old->GetFilePath(), L"/watch/me");  // derived from the paths when the column is empty
    // The upgraded table takes full saves.
    EXPECT_TRUE(store.InsertScheduleInfo(old));
}

TEST_F(ScheduleStoreTest, LastRunTimeUpdates)
{
    auto daily = std::make_shared<CScheduleDailyInfo>();
    daily->SetScheduleId(L"it's");
    ASSERT_TRUE(m_store.InsertScheduleInfo(daily));
    RawDb db(SchedulePath());
    EXPECT_EQ(db.One("SELECT lastTransferTime FROM schedule_main_table"), "");

    const auto time = boost::posix_time::time_from_string("2020-02-29 23:59:59.000001");
    daily->SetLastTransferTime(time);
    EXPECT_TRUE(m_store.UpdateLastTransferTime(daily));
    EXPECT_EQ(m_store.GetScheduleInfo(L"it's")->GetLastTransferTime(), time);
    daily->SetLastTransferTime(boost::posix_time::time_from_string("2020-03-01 08:00:00"));
    EXPECT_TRUE(m_store.UpdateLastTransferTime(daily));
    EXPECT_EQ(db.One("SELECT lastTransferTime FROM schedule_main_table"), "2020-Mar-01 08:00:00");

    auto unknown = std::make_shared<CScheduleDailyInfo>();
    unknown->SetScheduleId(L"unknown");
    EXPECT_TRUE(m_store.UpdateLastTransferTime(unknown));
    EXPECT_EQ(db.One("SELECT count(*) FROM schedule_main_table"), "1");
}

TEST_F(ScheduleStoreTest, RemoveScheduleIsAllOrNothing)
{
    for (const auto& s : EveryKind())
        ASSERT_TRUE(m_store.InsertScheduleInfo(s));
    ASSERT_TRUE(m_store.InsertFileData(L"daily'1", L"https://t/", L"/a", L"a", 1, L""));
    ASSERT_TRUE(m_store.InsertFileData(L"hour", L"https://t/", L"/a", L"a", 1, L""));

    EXPECT_TRUE(m_store.RemoveSchedule(L"daily'1"));
    EXPECT_FALSE(m_store.GetScheduleInfo(L"daily'1"));
    RawDb db(SchedulePath());
    EXPECT_EQ(db.One("SELECT count(*) FROM schedule_daily_table"), "0");
    EXPECT_EQ(db.One("SELECT count(*) FROM schedule_hour_table"), "1");
    RawDb files(FilePath());
    EXPECT_EQ(files.Column("SELECT scheduleId FROM file_table"), std::vector<std::string>{"hour"});
    EXPECT_TRUE(m_store.RemoveSchedule(L"not stored"));

    // A failing delete removes nothing at all.
    ASSERT_TRUE(db.Exec("DROP TABLE schedule_realtime_table"));
    EXPECT_FALSE(m_store.RemoveSchedule(L"hour"));
    EXPECT_TRUE(m_store.GetScheduleInfo(L"hour"));
    EXPECT_EQ(db.One("SELECT count(*) FROM schedule_hour_table"), "1");
    EXPECT_EQ(files.One("SELECT count(*) FROM file_table"), "1");
}

TEST_F(ScheduleStoreTest, EmptyingAndDroppingTables)
{
    for (const auto& s : EveryKind())
        ASSERT_TRUE(m_store.InsertScheduleInfo(s));
    EXPECT_TRUE(m_store.DeleteScheduleTable());
    EXPECT_TRUE(m_store.GetScheduleInfo().empty());
    EXPECT_TRUE(m_store.DropScheduleTable());
    EXPECT_FALSE(m_store.DeleteScheduleTable());
    EXPECT_FALSE(m_store.DropScheduleTable());
    ASSERT_TRUE(m_store.CreateScheduleTable(m_dir.path()));
    m_store.AddColumnToScheduleTable();
    EXPECT_TRUE(m_store.DeleteScheduleTable());
    EXPECT_TRUE(m_store.InsertScheduleInfo(EveryKind().front()));

    EXPECT_TRUE(m_store.DeleteFileTable());
    EXPECT_TRUE(m_store.DropFileTable());
    EXPECT_FALSE(m_store.DropFileTable());
    EXPECT_FALSE(m_store.InsertFileData(L"s", L"u", L"/p", L"p", 1, L""));
    ASSERT_TRUE(m_store.CreateFileTable(m_dir.path()));
    EXPECT_TRUE(m_store.InsertFileData(L"s", L"u", L"/p", L"p", 1, L""));
}

TEST_F(ScheduleStoreTest, SentFileRowsAreKeyedByScheduleServerAndPath)
{
    const std::wstring path = L"/home/u/it's \"q\"; \u00e9.bin";
    ASSERT_TRUE(m_store.InsertFileData(L"s1", L"https://a/", path, L"first name", 6442450944ULL, L"md5-1"));
    CFileData first;
    ASSERT_TRUE(m_store.SelectFileData(L"s1", L"https://a/", path, first));
    EXPECT_EQ(first.GetFileSize(), 6442450944ULL);
    EXPECT_EQ(first.GetFilePath(), path);

    ASSERT_TRUE(m_store.InsertFileData(L"s1", L"https://a/", path, L"second name", 0, L"md5-2"));
    CFileData updated;
    ASSERT_TRUE(m_store.SelectFileData(L"s1", L"https://a/", path, updated));
    EXPECT_EQ(updated.GetIdx(), first.GetIdx());
    EXPECT_EQ(updated.GetFileName(), L"first name");
    EXPECT_EQ(updated.GetFileSize(), 0u);
    EXPECT_EQ(updated.GetIntegrity(), L"md5-2");

    ASSERT_TRUE(m_store.InsertFileData(L"s2", L"https://a/", path, L"n", 1, L""));
    ASSERT_TRUE(m_store.InsertFileData(L"s1", L"https://b/", path, L"n", 1, L""));
    EXPECT_EQ(m_store.GetFileDataList()->Count(), 3);

    CFileData none;
    EXPECT_FALSE(m_store.SelectFileData(L"s3", L"https://a/", path, none));
    EXPECT_EQ(none.GetIdx(), -1);
    EXPECT_EQ(none.GetFileSize(), 0u);
}

TEST_F(ScheduleStoreTest, SentFilesSurviveAScheduleListReplacementForRemainingSchedules)
{
    for (const auto& s : EveryKind())
        ASSERT_TRUE(m_store.InsertScheduleInfo(s));
    ASSERT_TRUE(m_store.InsertFileData(L"daily'1", L"https://a/", L"/x", L"x", 10, L"i1"));
    ASSERT_TRUE(m_store.InsertFileData(L"hour", L"https://a/", L"/y", L"y", 20, L"i2"));
    ASSERT_TRUE(m_store.InsertFileData(L"gone", L"https://a/", L"/z", L"z", 30, L"i3"));

    // The schedule manager's rebuild, carrying the sent-file rows across it.
    auto kept = m_store.GetFileDataList();
    ASSERT_EQ(kept->Count(), 3);
    ASSERT_TRUE(m_store.DropScheduleTable());
    ASSERT_TRUE(m_store.DropFileTable());
    ASSERT_TRUE(m_store.CreateScheduleTable(m_dir.path()));
    m_store.AddColumnToScheduleTable();
    ASSERT_TRUE(m_store.CreateFileTable(m_dir.path()));
    std::set<std::wstring> ids;
    for (const auto& s : EveryKind()) {
        ASSERT_TRUE(m_store.InsertScheduleInfo(s));
        ids.insert(s->GetScheduleId());
    }
    kept->RetainSchedules(ids);
    ASSERT_TRUE(m_store.InsertFileDataList(*kept));

    CFileData row;
    ASSERT_TRUE(m_store.SelectFileData(L"daily'1", L"https://a/", L"/x", row));
    EXPECT_EQ(row.GetFileSize(), 10u);
    EXPECT_EQ(row.GetIntegrity(), L"i1");
    EXPECT_TRUE(m_store.SelectFileData(L"hour", L"https://a/", L"/y", row));
    EXPECT_FALSE(m_store.SelectFileData(L"gone", L"https://a/", L"/z", row));

    // The same without a rebuild of the file table.
    ids.erase(L"hour");
    ASSERT_TRUE(m_store.RetainFileData(ids));
    EXPECT_FALSE(m_store.SelectFileData(L"hour", L"https://a/", L"/y", row));
    EXPECT_TRUE(m_store.SelectFileData(L"daily'1", L"https://a/", L"/x", row));
}
