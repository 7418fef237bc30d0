#include "shared/schedule/CChangedFileInfoList.h"

#include <gtest/gtest.h>

namespace {

CChangedFileInfo Change(eChangedFileType type, const std::wstring& path, const std::wstring& oldPath = L"")
{
    CChangedFileInfo info;
    info.SetChangedFileType(type);
    info.SetFilePath(path);
    info.SetFileName(path.substr(path.rfind(L'/') + 1));
    if (!oldPath.empty()) {
        info.SetOldFilePath(oldPath);
        info.SetOldFileName(oldPath.substr(oldPath.rfind(L'/') + 1));
    }
    return info;
}

}  // namespace

TEST(ChangedFileList, OneEntryPerPathInPathOrder)
{
    CChangedFileInfoList list;
    EXPECT_EQ(list.Count(), 0);
    list.PushChangedFileInfo(Change(CHANGED_FILE_CREATE, L"/w/b.txt"));
    list.PushChangedFileInfo(Change(CHANGED_FILE_CREATE, L"/w/a.txt"));
    list.PushChangedFileInfo(Change(CHANGED_FILE_MODIFY, L"/w/a.txt"));
    list.PushChangedFileInfo(Change(CHANGED_FILE_CHANGENAME, L"/w/a", L"/w/old"));
    EXPECT_EQ(list.Count(), 3);

    CChangedFileInfo first = list.PopChangedFileInfo();  // a prefix of another path comes first
    EXPECT_EQ(first.GetFilePath(), L"/w/a");
    EXPECT_EQ(first.GetChangedFileType(), CHANGED_FILE_CHANGENAME);
    EXPECT_EQ(first.GetOldFilePath(), L"/w/old");
    EXPECT_EQ(first.GetOldFileName(), L"old");
    CChangedFileInfo second = list.PopChangedFileInfo();
    EXPECT_EQ(second.GetFilePath(), L"/w/a.txt");
    EXPECT_EQ(second.GetChangedFileType(), CHANGED_FILE_MODIFY);
    EXPECT_EQ(list.PopChangedFileInfo().GetFilePath(), L"/w/b.txt");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.PopChangedFileInfo().GetChangedFileType(), CHANGED_FILE_NONE);
}

TEST(ChangedFileList, LaterChangeReplacesEveryMember)
{
    CChangedFileInfoList list;
    list.PushChangedFileInfo(Change(CHANGED_FILE_MOVE, L"/w/new/a", L"/w/old/a"));
    list.PushChangedFileInfo(Change(CHANGED_FILE_MODIFY, L"/w/new/a"));
    CChangedFileInfo info = list.PopChangedFileInfo();
    EXPECT_EQ(info.GetChangedFileType(), CHANGED_FILE_MODIFY);
    EXPECT_EQ(info.GetOldFilePath(), L"");
    EXPECT_EQ(info.GetOldFileName(), L"");
}

TEST(ChangedFileJson, FormAndRoundTrip)
{
    WDocument document;
    CChangedFileInfo empty;
    EXPECT_EQ(empty.GetChangedFileType(), CHANGED_FILE_NONE);
    WValue value(L"a string", document.GetAllocator());
    empty.MakeJson(document.GetAllocator(), value);
    EXPECT_EQ(JsonToWideString(value),
              L"{\"changedFileType\":6,\"fileName\":\"\",\"filePath\":\"\",\"oldFileName\":\"\",\"oldFilePath\":\"\"}");

    CChangedFileInfo rename = Change(CHANGED_FILE_CHANGENAME, L"/w/\u00e9 \"q\".txt", L"/w/o.txt");
    WValue object(rapidjson::kArrayType);
    rename.MakeJson(document.GetAllocator(), object);
    CChangedFileInfo back;
    back.LoadFromJson(object);
    EXPECT_EQ(back.GetChangedFileType(), CHANGED_FILE_CHANGENAME);
    EXPECT_EQ(back.GetFilePath(), rename.GetFilePath());
    EXPECT_EQ(back.GetFileName(), rename.GetFileName());
    EXPECT_EQ(back.GetOldFilePath(), L"/w/o.txt");
    EXPECT_EQ(back.GetOldFileName(), L"o.txt");

    WDocument bare;
    ParseWideJson(bare, L"{\"other\":1}");
    back.LoadFromJson(bare);
    EXPECT_EQ(back.GetChangedFileType(), CHANGED_FILE_CREATE);
    EXPECT_EQ(back.GetFilePath(), L"");
    WDocument notObject;
    ParseWideJson(notObject, L"[1]");
    back.LoadFromJson(notObject);
    EXPECT_EQ(back.GetChangedFileType(), CHANGED_FILE_CREATE);
}
