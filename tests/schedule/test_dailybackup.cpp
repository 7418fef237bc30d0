#include "shared/schedule/CDailyBackupScheduleInfo.h"
#include "shared/schedule/CDailyBackupScheduleInfoList.h"
#include "tests/schedule/ScheduleTestClock.h"

#include <memory>

using boost::posix_time::milliseconds;

namespace {

std::shared_ptr<CDailyBackupScheduleInfo> Load(const std::wstring& text, bool* result = nullptr)
{
    WDocument document;
    ParseWideJson(document, text);
    EXPECT_FALSE(document.HasParseError());
    auto record = std::make_shared<CDailyBackupScheduleInfo>();
    const bool ok = record->LoadFromJson(document);
    if (result)
        *result = ok;
    return record;
}

std::wstring Write(CDailyBackupScheduleInfo& record)
{
    WDocument document;
    document.SetObject();
    record.GetJsonValue(document, document.GetAllocator());
    return JsonToWideString(document);
}

}  // namespace

// The zone of ScheduleClockTest is Europe/Berlin: UTC+1, summer UTC+2.
class DailyBackupTest : public ScheduleClockTest {};

TEST_F(DailyBackupTest, BackupKeys)
{
    bool ok = false;
    auto s = Load(LR"({"schedule-id":"old","backupId":"b1","userid":"u0","userId":"u1",
        "target-url":"x","uploadUrl":"https://up/x","backupPath":["/home/u/docs"],"backupHour":2,
        "backupMin":30,"backupType":"*.doc","callbackUrl":"https://cb","uploadOption":{"useCrypt":true}})",
                  &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s->GetScheduleType(), SCHEDULE_TYPE_DAILYBACKUP);
    EXPECT_EQ(s->GetScheduleId(), L"b1");
    EXPECT_EQ(s->GetUserId(), L"u1");
    EXPECT_EQ(s->GetTransferServer(), L"https://up/x");
    EXPECT_EQ(s->GetFilePathToString(), L"[\"/home/u/docs\"]");
    EXPECT_EQ(s->GetHour(), 2);
    EXPECT_EQ(s->GetMinute(), 30);
    EXPECT_EQ(s->GetRegularExpression(), L"*.doc");
    EXPECT_EQ(s->GetSpecificFile(), SPECIFIC_FILE_NAME);
    EXPECT_EQ(s->GetCallbackUrl(), L"https://cb");
    EXPECT_TRUE(s->IsCrypt());
    EXPECT_TRUE(s->GetLastTransferTime().is_not_a_date_time());

    // The backup keys replace the shared ones even when missing.
    auto t = Load(LR"({"schedule-id":"old","send-filetype":"size","useCrypt":true,"advanced":{"security":true}})");
    EXPECT_EQ(t->GetScheduleId(), L"");
    EXPECT_EQ(t->GetSpecificFile(), SPECIFIC_FILE_ALL);
    EXPECT_TRUE(t->IsCrypt());  // "advanced" stays when "uploadOption" is absent
    auto u = Load(LR"({"useCrypt":true,"uploadOption":{}})");
    EXPECT_FALSE(u->IsCrypt());
}

TEST_F(DailyBackupTest, LastBackupTimeIsUtcEpochSeconds)
{
    struct Case {
        const wchar_t* json;
        const char* local;  // "" = unset
    } cases[] = {
        {LR"({"lastBackupTime":86400})", "1970-01-02 01:00:00"},
        {LR"({"lastBackupTime":1719792000})", "2024-07-01 02:00:00"},  // summer time
        {LR"({"lastBackupTime":4102444800})", "2100-01-01 01:00:00"},  // beyond 32 bits
        {LR"({"lastBackupTime":"1719792000"})", "2024-07-01 02:00:00"},
        {LR"({"lastBackupTime":0})", ""},
        {LR"({})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        auto s = Load(c.json);
        if (*c.local)
            EXPECT_EQ(s->GetLastTransferTime(), T(c.local));
        else
            EXPECT_TRUE(s->GetLastTransferTime().is_not_a_date_time());
    }

    CDailyBackupScheduleInfo w;
    w.SetLastTransferTime(T("1970-01-02 01:00:00") + milliseconds(750));
    EXPECT_NE(Write(w).find(L"\"lastBackupTime\":86400"), std::wstring::npos);
    w.SetLastTransferTime(T("2100-01-01 01:00:00"));
    EXPECT_NE(Write(w).find(L"\"lastBackupTime\":4102444800"), std::wstring::npos);
    CDailyBackupScheduleInfo unset;
    EXPECT_NE(Write(unset).find(L"\"lastBackupTime\":0"), std::wstring::npos);
}

TEST_F(DailyBackupTest, TrayCopyReadsBackWhatTheAgentHeld)
{
    CDailyBackupScheduleInfoList list;
    EXPECT_EQ(list.GetScheduleInfoToString(), L"[]");

    auto b = Load(LR"({"backupId":"b","userId":"u","uploadUrl":"https://up","backupPath":["/p1",{"filePath":"/p2"}],
        "backupHour":23,"backupMin":59,"backupType":"report","callbackUrl":"https://cb",
        "isHightSpeed":false,"postData":{"k":"v"},"uploadOption":{"useCrypt":true}})");
    b->SetLastTransferTime(T("2024-07-01 02:00:00.5"));
    auto a = Load(LR"({"backupId":"a","backupHour":1})");
    list.PushBack(b);
    list.PushBack(a);

    const std::wstring text = list.GetScheduleInfoToString();
    WDocument array;
    ParseWideJson(array, text);
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.Size(), 2u);

    CDailyBackupScheduleInfoList trayList;
    for (auto& element : array.GetArray()) {
        auto copy = std::make_shared<CDailyBackupScheduleInfo>();
        EXPECT_TRUE(copy->LoadFromJson(element));
        trayList.PushBack(copy);
    }
    EXPECT_EQ(std::dynamic_pointer_cast<CDailyBackupScheduleInfo>(trayList.GetFirstScheduleInfo()) != nullptr, true);
    auto first = std::dynamic_pointer_cast<CDailyBackupScheduleInfo>(trayList.GetScheduleInfo(L"a"));
    auto copy = std::dynamic_pointer_cast<CDailyBackupScheduleInfo>(trayList.GetScheduleInfo(L"b"));
    ASSERT_TRUE(first && copy);
    EXPECT_EQ(JsonToWideString(array[0][L"backupId"]), L"\"a\"");
    EXPECT_EQ(first->GetHour(), 1);
    EXPECT_EQ(copy->GetUserId(), L"u");
    EXPECT_EQ(copy->GetTransferServer(), L"https://up");
    EXPECT_EQ(copy->GetFilePathToString(), L"[\"/p1\",{\"filePath\":\"/p2\"}]");
    EXPECT_EQ(copy->GetHour(), 23);
    EXPECT_EQ(copy->GetMinute(), 59);
    EXPECT_EQ(copy->GetRegularExpression(), L"report");
    EXPECT_EQ(copy->GetSpecificFile(), SPECIFIC_FILE_NAME);
    EXPECT_EQ(copy->GetCallbackUrl(), L"https://cb");
    EXPECT_TRUE(copy->IsCrypt());
    EXPECT_FALSE(copy->IsHighSpeed());
    EXPECT_EQ(copy->GetPostDataToString(), L"{\"k\":\"v\"}");
    EXPECT_EQ(copy->GetLastTransferTime(), T("2024-07-01 02:00:00"));

    // Both copies compute the same next run.
    SetNow(T("2024-07-01 12:00:00"));
    b->CalculateNextTransferTime();
    copy->CalculateNextTransferTime();
    EXPECT_EQ(copy->GetNextTransferTime(), T("2024-07-02 23:59:00"));
    EXPECT_EQ(b->GetNextTransferTime(), copy->GetNextTransferTime());
}
