#include "shared/schedule/CFileData.h"
#include "shared/schedule/ScheduleColumnNames.h"

#include <gtest/gtest.h>

TEST(FileData, RowColumns)
{
    CFileData data;
    EXPECT_EQ(data.GetIdx(), -1);
    EXPECT_EQ(data.GetFileSize(), 0u);
    EXPECT_EQ(data.GetFilePath(), L"");

    data.SetValue(SCHEDULE_FILEDATA_IDX_COLUMN_NAME, "42");
    data.SetValue(SCHEDULE_FILEDATA_FILEPATH_COLUMN_NAME, "/h/it's \xC3\xA9.txt");
    data.SetValue(SCHEDULE_FILEDATA_FILENAME_COLUMN_NAME, "it's \xC3\xA9.txt");
    data.SetValue(SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME, "6442450944");
    data.SetValue(SCHEDULE_FILEDATA_INTEGRITY_COLUMN_NAME, "d41d8cd98f00b204e9800998ecf8427e");
    data.SetValue(SCHEDULEID_COLUMN_NAME, "s1");
    data.SetValue(TRANSFERSERVER_COLUMN_NAME, "https://srv/x");
    data.SetValue(SCHEDULE_FILEDATA_MODIFYTIME_COLUMN_NAME, "ignored");
    EXPECT_EQ(data.GetIdx(), 42);
    EXPECT_EQ(data.GetFilePath(), L"/h/it's \u00e9.txt");
    EXPECT_EQ(data.GetFileName(), L"it's \u00e9.txt");
    EXPECT_EQ(data.GetFileSize(), 6442450944ull);
    EXPECT_EQ(data.GetIntegrity(), L"d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(data.GetScheduleId(), L"s1");
    EXPECT_EQ(data.GetTransferServer(), L"https://srv/x");

    // Damaged numbers keep what the record held.
    for (const char* bad : {"", " 1", "x", "-5", "99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        data.SetValue(SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME, bad);
        data.SetValue(SCHEDULE_FILEDATA_IDX_COLUMN_NAME, bad);
        EXPECT_EQ(data.GetFileSize(), 6442450944ull);
    }
    EXPECT_EQ(data.GetIdx(), -5);  // a signed row number is a number
    data.SetValue(SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME, "0");
    EXPECT_EQ(data.GetFileSize(), 0u);
    data.SetValue(nullptr, "1");
    data.SetValue(SCHEDULE_FILEDATA_IDX_COLUMN_NAME, nullptr);
}

TEST(FileDataList, KeepsTheRowsOfRemainingSchedules)
{
    CFileDataList list;
    for (const char* id : {"s1", "s2", "s1", "s3"}) {
        CFileData row;
        row.SetScheduleId(id);
        row.SetFilePath(std::string("/f/") + id);
        list.PushBack(row);
    }
    list.RetainSchedules({L"s1", L"s3", L"s9"});
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetFileDataOf(L"s1").size(), 2u);
    EXPECT_EQ(list.GetFileDataOf(L"s2").size(), 0u);
    EXPECT_EQ(list.GetItems().back().GetScheduleId(), L"s3");
    list.RetainSchedules({});
    EXPECT_EQ(list.Count(), 0);
}
