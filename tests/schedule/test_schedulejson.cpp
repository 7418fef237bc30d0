#include "common/core/CorvUtility.h"
#include "shared/store/CStoreCipher.h"
#include "shared/schedule/CScheduleDailyInfo.h"
#include "shared/schedule/CScheduleHourInfo.h"
#include "shared/schedule/CScheduleInfoList.h"
#include "shared/schedule/CScheduleMinuteInfo.h"
#include "shared/schedule/CScheduleMonthlyInfo.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"
#include "shared/schedule/CScheduleWeekDayInfo.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "tests/support/TestUtil.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

WDocument Parse(const std::wstring& text)
{
    WDocument document;
    ParseWideJson(document, text);
    EXPECT_FALSE(document.HasParseError());
    return document;
}

template <typename T>
bool Load(T& record, const std::wstring& text)
{
    WDocument document = Parse(text);
    return record.LoadFromJson(document);
}

template <typename T>
std::wstring Write(T& record)
{
    WDocument document;
    document.SetObject();
    record.GetJsonValue(document, document.GetAllocator());
    return JsonToWideString(document);
}

}  // namespace

TEST(ScheduleRecord, DefaultsOfANewRecord)
{
    CScheduleHourInfo s;
    EXPECT_EQ(s.GetScheduleType(), SCHEDULE_TYPE_HOUR);
    EXPECT_EQ(s.GetStartHour(), -1);
    EXPECT_EQ(s.GetDuplicationFile(), DUPLICATION_FILE_OVERWRITE);
    EXPECT_EQ(s.GetSpecificFile(), SPECIFIC_FILE_ALL);
    EXPECT_EQ(s.GetRetryCount(), 10);
    EXPECT_EQ(s.GetRetryDelay(), 5);
    EXPECT_TRUE(s.IsUpload());
    EXPECT_TRUE(s.IsHighSpeed());
    EXPECT_FALSE(s.IsCrypt());
    EXPECT_TRUE(s.GetScheduleId().empty());
    EXPECT_TRUE(s.GetFilePath().IsNull());
    EXPECT_TRUE(s.GetPostData().IsNull());
    EXPECT_TRUE(s.GetMftExtraData().IsNull());
    EXPECT_TRUE(s.GetLastTransferTime().is_not_a_date_time());
    EXPECT_TRUE(s.GetNextTransferTime().is_not_a_date_time());

    s.SetDuplicationFile(static_cast<eDuplicationFile>(5));
    s.SetSpecificFile(static_cast<eSpecificFile>(-1));
    EXPECT_EQ(s.GetDuplicationFile(), DUPLICATION_FILE_OVERWRITE);
    EXPECT_EQ(s.GetSpecificFile(), SPECIFIC_FILE_ALL);

    CScheduleDailyInfo daily;
    daily.SetHour(25);
    EXPECT_EQ(daily.GetHour(), 0u);
    daily.SetHour(24);
    EXPECT_EQ(daily.GetHour(), 24u);
}

TEST(ScheduleJson, SharedKeys)
{
    CScheduleRealTimeInfo empty;
    EXPECT_TRUE(Load(empty, L"{}"));
    EXPECT_TRUE(empty.IsUpload());
    EXPECT_TRUE(empty.IsHighSpeed());
    EXPECT_EQ(empty.GetDuplicationFile(), DUPLICATION_FILE_OVERWRITE);
    EXPECT_TRUE(empty.GetFilePath().empty());

    CScheduleMinuteInfo s;
    EXPECT_TRUE(Load(s, LR"({"schedule-id":"s1","send-addr":["/a","/b"],"send-filetype":"size",
        "target-submode":"date","target-action":"numbering","advanced":{"security":true},
        "isUpload":0,"isHighSpeed":false,"sliceSize":"8589934592","custom":{"k":1},
        "nId":"plain","rule-mode-val1":15})"));
    EXPECT_EQ(s.GetScheduleId(), L"s1");
    EXPECT_EQ(s.GetFilePathToString(), L"[\"/a\",\"/b\"]");
    EXPECT_EQ(s.GetSpecificFile(), SPECIFIC_FILE_SIZE);
    EXPECT_EQ(s.GetSubDirType(), SUBDIR_TYPE_DATE);
    EXPECT_EQ(s.GetDuplicationFile(), DUPLICATION_FILE_NUMBERING);
    EXPECT_TRUE(s.IsCrypt());
    EXPECT_EQ(s.GetIntegrityType(), L"");  // "advanced" without "integrity"
    EXPECT_TRUE(s.IsUpload());             // a zero number gives the default
    EXPECT_TRUE(s.IsHighSpeed());          // only "isHightSpeed" is read
    EXPECT_EQ(s.GetSliceSize(), 8589934592LL);
    EXPECT_EQ(s.GetMftExtraDataToString(), L"{\"k\":1}");
    EXPECT_EQ(s.GetNetworkId(), L"plain");
    EXPECT_EQ(s.GetMinute(), 15);
    EXPECT_EQ(s.GetStartHour(), -1);

    CScheduleMinuteInfo t;
    Load(t, LR"({"send-filetype":"SIZE","isUpload":"false","isHightSpeed":false,"advanced":"x",
        "rule-mode-val1":5})");
    EXPECT_EQ(t.GetSpecificFile(), SPECIFIC_FILE_ALL);
    EXPECT_FALSE(t.IsUpload());
    EXPECT_FALSE(t.IsHighSpeed());
    EXPECT_FALSE(t.IsCrypt());
}

TEST(ScheduleJson, RuleValues)
{
    struct HourCase {
        const wchar_t* json;
        unsigned expected;
    } dailyCases[] = {
        {LR"({"rule-mode-val1":1,"rule-mode-val2":"pm","rule-mode-val3":3})", 15},
        {LR"({"rule-mode-val1":1,"rule-mode-val2":"pm","rule-mode-val3":12})", 12},  // noon
        {LR"({"rule-mode-val1":1,"rule-mode-val2":"am","rule-mode-val3":12})", 0},   // midnight
        {LR"({"rule-mode-val1":1,"rule-mode-val2":"am","rule-mode-val3":3})", 3},
        {LR"({"rule-mode-val1":1,"rule-mode-val2":"x","rule-mode-val3":12})", 12},
        {LR"({"rule-mode-val1":1,"rule-mode-val3":17})", 17},
        {LR"({"rule-mode-val1":1,"rule-mode-val2":"pm","rule-mode-val3":"4"})", 16},
    };
    for (const auto& c : dailyCases) {
        SCOPED_TRACE(testing::PrintToString(WideToUtf8(c.json)));
        CScheduleDailyInfo s;
        EXPECT_TRUE(Load(s, c.json));
        EXPECT_EQ(s.GetDay(), 1u);
        EXPECT_EQ(s.GetHour(), c.expected);
    }

    CScheduleHourInfo noStart;
    EXPECT_TRUE(Load(noStart, LR"({"rule-mode-val1":2,"rule-mode-val2":"pm"})"));
    EXPECT_EQ(noStart.GetStartHour(), -1);  // still "at once"
    CScheduleHourInfo start;
    EXPECT_TRUE(Load(start, LR"({"rule-mode-val1":2,"rule-mode-val2":"pm","rule-mode-val3":1})"));
    EXPECT_EQ(start.GetHour(), 2);
    EXPECT_EQ(start.GetStartHour(), 13);

    CScheduleMonthlyInfo monthly;
    EXPECT_TRUE(Load(monthly, LR"({"rule-mode-val1":31,"rule-mode-val2":"am","rule-mode-val3":12})"));
    EXPECT_EQ(monthly.GetDay(), 31u);
    EXPECT_EQ(monthly.GetHour(), 0);

    struct WeekCase {
        const wchar_t* word;
        bool ok;
        eWeekDay day;
    } weekCases[] = {{L"mon", true, WEEKDAY_MONDAY},     {L"MON", true, WEEKDAY_MONDAY},
                     {L"Sun", true, WEEKDAY_SUNDAY},     {L"sat", true, WEEKDAY_SATURDAY},
                     {L"monday", false, WEEKDAY_SUNDAY}, {L"", false, WEEKDAY_SUNDAY}};
    for (const auto& c : weekCases) {
        SCOPED_TRACE(WideToUtf8(c.word));
        CScheduleWeekDayInfo s;
        const std::wstring json = std::wstring(LR"({"rule-mode-val1":")") + c.word + LR"(","rule-mode-val3":9})";
        EXPECT_EQ(Load(s, json), c.ok);
        if (c.ok) {
            EXPECT_EQ(s.GetWeekDay(), c.day);
            EXPECT_EQ(s.GetHour(), 9u);
        }
    }
}

TEST(ScheduleJson, RulesThatCannotRunAreRefused)
{
    struct Case {
        std::shared_ptr<CScheduleBaseInfo> record;
        const wchar_t* json;
        bool ok;
    } cases[] = {
        {std::make_shared<CScheduleMinuteInfo>(), LR"({"rule-mode-val1":0})", false},
        {std::make_shared<CScheduleMinuteInfo>(), LR"({})", false},
        {std::make_shared<CScheduleMinuteInfo>(), LR"({"rule-mode-val1":1})", true},
        {std::make_shared<CScheduleHourInfo>(), LR"({"rule-mode-val1":-1})", false},
        {std::make_shared<CScheduleHourInfo>(), LR"({"rule-mode-val1":"x"})", false},
        {std::make_shared<CScheduleHourInfo>(), LR"({"rule-mode-val1":3})", true},
        {std::make_shared<CScheduleDailyInfo>(), LR"({"rule-mode-val1":0})", false},
        {std::make_shared<CScheduleDailyInfo>(), LR"({"rule-mode-val1":7})", true},
        {std::make_shared<CScheduleMonthlyInfo>(), LR"({"rule-mode-val1":0})", false},
        {std::make_shared<CScheduleMonthlyInfo>(), LR"({"rule-mode-val1":32})", false},
        {std::make_shared<CScheduleMonthlyInfo>(), LR"({"rule-mode-val1":31})", true},
        {std::make_shared<CScheduleRealTimeInfo>(), LR"({})", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.json));
        WDocument document = Parse(c.json);
        EXPECT_EQ(c.record->LoadFromJson(document), c.ok);
    }
}

TEST(ScheduleJson, NonObjectReadsAsEmpty)
{
    CScheduleDailyInfo s;
    WDocument document = Parse(L"[1,2]");
    EXPECT_FALSE(s.LoadFromJson(document));
    EXPECT_TRUE(s.GetScheduleId().empty());
}

TEST(ScheduleJson, WrittenFormReadsBack)
{
    CScheduleMinuteInfo s;
    Load(s, LR"({"schedule-id":"id-1","send-addr":["/x"],"send-filetype":"new","target-addr":"/srv",
        "target-submode":"datefolder","target-action":"relay","ignoreCase":true,
        "advanced":{"security":true,"integrity":"both"},"limitRate":7,"isUpload":false,"stream":true,
        "isHightSpeed":false,"userid":"u","target-url":"https://h/x","nId":"n","nPass":"p",
        "sliceSize":4294967296,"sessionCount":4,"maxRetryTransferCount":2,"postData":{"a":"b"},
        "rule-mode-val1":5})");
    const std::wstring text = Write(s);
    EXPECT_EQ(text.find(L"\"custom\""), std::wstring::npos);  // no MFT data, no key

    CScheduleMinuteInfo back;
    Load(back, text);
    EXPECT_EQ(back.GetScheduleId(), L"id-1");
    EXPECT_EQ(back.GetFilePathToString(), L"[\"/x\"]");
    EXPECT_EQ(back.GetSpecificFile(), SPECIFIC_FILE_NEW);
    EXPECT_EQ(back.GetServerRootPath(), L"/srv");
    EXPECT_EQ(back.GetSubDirType(), SUBDIR_TYPE_DATEFOLDER);
    EXPECT_EQ(back.GetDuplicationFile(), DUPLICATION_FILE_RELAY);
    EXPECT_TRUE(back.GetIgnoreCase());
    EXPECT_TRUE(back.IsCrypt());
    EXPECT_EQ(back.GetIntegrityType(), L"both");
    EXPECT_EQ(back.GetLimitRate(), 7);
    EXPECT_FALSE(back.IsUpload());
    EXPECT_TRUE(back.IsStream());
    EXPECT_FALSE(back.IsHighSpeed());
    EXPECT_EQ(back.GetUserId(), L"u");
    EXPECT_EQ(back.GetTransferServer(), L"https://h/x");
    EXPECT_EQ(back.GetNetworkId(), L"n");
    EXPECT_EQ(back.GetNetworkPassword(), L"p");
    EXPECT_EQ(back.GetSliceSize(), 4294967296LL);
    EXPECT_EQ(back.GetSessionCount(), 4);
    EXPECT_EQ(back.GetMaxRetryTransferCount(), 2);
    EXPECT_EQ(back.GetPostDataToString(), L"{\"a\":\"b\"}");

    CScheduleMinuteInfo md5;
    md5.SetSpecificFile(SPECIFIC_FILE_MD5);
    md5.SetDuplicationFile(DUPLICATION_FILE_CONFIRM);
    const std::wstring md5Text = Write(md5);
    EXPECT_NE(md5Text.find(L"\"send-filetype\":\"\""), std::wstring::npos);
    EXPECT_NE(md5Text.find(L"\"target-action\":\"\""), std::wstring::npos);
}

TEST(ScheduleJson, RealTimeCarriesItsFolder)
{
    struct Case {
        const wchar_t* json;
        const wchar_t* folder;
    } cases[] = {
        {LR"({"send-addr":"/data/watch"})", L"/data/watch"},
        {LR"({"send-addr":["/data/one","/data/two"]})", L"/data/one"},
        {LR"({"send-addr":[{"filePath":"/data/obj"}]})", L"/data/obj"},
        {LR"({"send-addr":[[ "/nested" ],{"path":"/data/p"}]})", L"/data/p"},
        {LR"({"send-addr":7})", L""},
        {LR"({})", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.json));
        auto s = std::make_shared<CScheduleRealTimeInfo>();
        EXPECT_TRUE(Load(*s, c.json));
        EXPECT_EQ(s->GetFilePath(), c.folder);
        std::shared_ptr<CScheduleBaseInfo> base = s;
        EXPECT_EQ(base->GetMonitoringPath(), c.folder);
    }

    // Row form: the folder column wins over the paths column; older rows derive it.
    CScheduleRealTimeInfo fromOldRow;
    fromOldRow.SetValue(FILEPATH_COLUMN_NAME, "[\"/rows/old\"]");
    EXPECT_EQ(fromOldRow.GetFilePath(), L"/rows/old");
    CScheduleRealTimeInfo fromRow;
    fromRow.SetValue(FILEPATH_COLUMN_NAME, "[\"/rows/paths\"]");
    fromRow.SetValue(MONITORINGPATH_COLUMN_NAME, "/rows/folder");
    EXPECT_EQ(fromRow.GetFilePath(), L"/rows/folder");
    EXPECT_EQ(fromRow.GetFilePathToString(), L"[\"/rows/paths\"]");

    CScheduleDailyInfo daily;
    daily.SetValue(MONITORINGPATH_COLUMN_NAME, "/ignored");
    EXPECT_EQ(daily.GetMonitoringPath(), L"");
}

TEST(ScheduleRow, ColumnsAndBadValues)
{
    CScheduleDailyInfo s;
    s.SetValue(SCHEDULEID_COLUMN_NAME, "sched-\xC3\xA9");
    s.SetValue(SCHEDULETYPE_COLUMN_NAME, "3");  // cannot turn a daily record into another kind
    s.SetValue(DUPLICATIONFILE_COLUMN_NAME, "2");
    s.SetValue(SPECIFICFILE_COLUMN_NAME, "4");
    s.SetValue(SECURITY_COLUMN_NAME, "1");
    s.SetValue(ISHIGHSPEED_COLUMN_NAME, "0");
    s.SetValue(SLICE_SIZE_COLUMN_NAME, "8589934592");
    s.SetValue(POSTDATA_COLUMN_NAME, "{\"a\":1}");
    s.SetValue(MFTEXTRADATA_COLUMN_NAME, "not json");
    s.SetValue(SCHEDULEDAILYINFO_DAY_COLUMN_NAME, "3");
    s.SetValue(SCHEDULEDAILYINFO_HOUR_COLUMN_NAME, "24");
    s.SetValue("unknownColumn", "x");
    EXPECT_EQ(s.GetScheduleId(), L"sched-\u00e9");
    EXPECT_EQ(s.GetScheduleType(), SCHEDULE_TYPE_DAILY);
    EXPECT_EQ(s.GetDuplicationFile(), DUPLICATION_FILE_RELAY);
    EXPECT_EQ(s.GetSpecificFile(), SPECIFIC_FILE_MD5);
    EXPECT_TRUE(s.IsCrypt());
    EXPECT_FALSE(s.IsHighSpeed());
    EXPECT_EQ(s.GetSliceSize(), 8589934592LL);
    EXPECT_EQ(s.GetPostDataToString(), L"{\"a\":1}");
    EXPECT_TRUE(s.GetMftExtraData().IsNull());
    EXPECT_EQ(s.GetDay(), 3u);
    EXPECT_EQ(s.GetHour(), 24u);

    s.SetRetryCount(3);
    s.SetRetryDelay(4);
    s.SetValue(DUPLICATIONFILE_COLUMN_NAME, "7");
    s.SetValue(RETRY_COUNT_COLUMN_NAME, "many");
    s.SetValue(RETRY_DELAY_COLUMN_NAME, "");
    s.SetValue(SLICE_SIZE_COLUMN_NAME, "");
    s.SetValue(SESSION_COUNT_COLUMN_NAME, " 4");
    s.SetValue(LASTTRANSFERTIME_COLUMN_NAME, "");
    s.SetValue(LASTTRANSFERTIME_COLUMN_NAME, "yesterday");
    s.SetValue(SCHEDULEDAILYINFO_HOUR_COLUMN_NAME, "25");
    EXPECT_EQ(s.GetDuplicationFile(), DUPLICATION_FILE_RELAY);
    EXPECT_EQ(s.GetRetryCount(), 10);
    EXPECT_EQ(s.GetRetryDelay(), 5);
    EXPECT_EQ(s.GetSliceSize(), 8589934592LL);
    EXPECT_EQ(s.GetSessionCount(), 0);
    EXPECT_TRUE(s.GetLastTransferTime().is_not_a_date_time());
    EXPECT_EQ(s.GetHour(), 0u);
    s.SetValue(SCHEDULEDAILYINFO_HOUR_COLUMN_NAME, "-1");  // wraps to a huge hour: 0
    EXPECT_EQ(s.GetHour(), 0u);

    CScheduleWeekDayInfo w;
    w.SetValue(SCHEDULEWEEKDAYINFO_WEEKDAY_COLUMN_NAME, "5");
    w.SetValue(SCHEDULEWEEKDAYINFO_HOUR_COLUMN_NAME, "7");
    CScheduleHourInfo h;
    h.SetValue(SCHEDULEHOURINFO_HOUR_COLUMN_NAME, "6");
    h.SetValue(SCHEDULEHOURINFO_STARTHOUR_COLUMN_NAME, "-1");
    CScheduleMonthlyInfo m;
    m.SetValue(SCHEDULEMONTHLYINFO_DAY_COLUMN_NAME, "31");
    m.SetValue(SCHEDULEMONTHLYINFO_HOUR_COLUMN_NAME, "x");
    EXPECT_EQ(w.GetWeekDay(), WEEKDAY_FRIDAY);
    EXPECT_EQ(w.GetHour(), 7u);
    EXPECT_EQ(h.GetHour(), 6);
    EXPECT_EQ(h.GetStartHour(), -1);
    EXPECT_EQ(m.GetDay(), 31u);
    EXPECT_EQ(m.GetHour(), 0);
}

TEST(ScheduleRow, LastRunTimeText)
{
    CScheduleMinuteInfo s;
    EXPECT_EQ(s.GetLastTransferTimeToString(), "");
    s.SetLastTransferTime(std::string("2019-Mar-05 14:03:07"));
    EXPECT_EQ(s.GetLastTransferTimeToString(), "2019-Mar-05 14:03:07");
    s.SetLastTransferTime(s.GetLastTransferTime() + boost::posix_time::milliseconds(250));
    EXPECT_EQ(s.GetLastTransferTimeToString(), "2019-Mar-05 14:03:07.250000");

    CScheduleMinuteInfo back;
    back.SetValue(LASTTRANSFERTIME_COLUMN_NAME, s.GetLastTransferTimeToString());
    EXPECT_EQ(back.GetLastTransferTime(), s.GetLastTransferTime());
    back.SetLastTransferTime(std::wstring(L"2019-Foo-99 99:00:00"));
    EXPECT_EQ(back.GetLastTransferTime(), s.GetLastTransferTime());
}

TEST(ScheduleRow, NetworkCredentialsAreStoredProtected)
{
    testutil::TempDir dir;
    ASSERT_TRUE(CStoreCipher::Open(dir.path()));
    CScheduleHourInfo s;
    s.SetScheduleId(L"sched-'1");
    const std::string cipher = s.EncryptText("sched-'1", L"user\u00e9");
    EXPECT_FALSE(cipher.empty());
    EXPECT_EQ(cipher.find("user"), std::string::npos);
    EXPECT_EQ(s.EncryptText("sched-'1", L""), "");

    CScheduleHourInfo loaded;
    loaded.SetValue(SCHEDULEID_COLUMN_NAME, "sched-'1");
    loaded.SetValue(NETWORK_ID_COLUMN_NAME, cipher);
    loaded.SetValue(NETWORK_PASSWORD_COLUMN_NAME, "");
    EXPECT_EQ(loaded.GetNetworkId(), L"user\u00e9");
    EXPECT_EQ(loaded.GetNetworkPassword(), L"");

    // Another schedule's cipher, or damaged text, is not taken.
    CScheduleHourInfo other;
    other.SetValue(SCHEDULEID_COLUMN_NAME, "other");
    other.SetNetworkId(L"kept");
    other.SetValue(NETWORK_ID_COLUMN_NAME, cipher);
    other.SetValue(NETWORK_PASSWORD_COLUMN_NAME, "%%%not base64");
    EXPECT_NE(other.GetNetworkId(), L"user\u00e9");
    EXPECT_EQ(other.GetNetworkPassword(), L"");
    CStoreCipher::Close();
}

TEST(ScheduleList, KeyedById)
{
    CScheduleInfoList list;
    auto first = std::make_shared<CScheduleDailyInfo>();
    first->SetScheduleId(L"same");
    auto second = std::make_shared<CScheduleWeekDayInfo>();
    second->SetScheduleId(L"same");
    list.PushBack(first);
    list.PushBack(second);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetScheduleInfo(L"same"), second);
    list.Remove(L"absent");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetScheduleInfo(L"absent"), nullptr);
    second->SetScheduleId(L"renamed");  // the entry keeps its key
    EXPECT_EQ(list.GetScheduleInfo(L"same"), second);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(second.use_count(), 1);
}
