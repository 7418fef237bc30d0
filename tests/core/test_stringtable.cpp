#include <gtest/gtest.h>

#include <set>

#include "common/core/CStringTable.h"
#include "common/core/CorvJson.h"

namespace {

struct Entry {
    const wchar_t* key;
    const wchar_t* text;
};

const Entry kBuiltIn[] = {
    {L"ID_ASK_FILENAME", L"The '%s' file already exists in the folder."},
    {L"ID_ASK_EXIST", L"Existing file"},
    {L"ID_ASK_NEWFILESIZE", L"The size of the new file is %s."},
    {L"ID_ASK_ALLCHECK", L"Apply this option to all files"},
    {L"ID_ASK_BTN_OVERWRITE", L"Overwrite"},
    {L"ID_ASK_BTN_RESUME", L"Resume"},
    {L"ID_ASK_BTN_SAVEAS", L"Save as..."},
    {L"ID_ASK_BTN_CANCEL", L"Cancel"},
    {L"ID_ASK_BTN_JUMP", L"Skip"},
    {L"ID_ASK_BTN_SAVEAUTO", L"Autosave"},
    {L"ID_ASK_TEXT_AUTONAME_TAIL", L"It will be saved as '%s'"},
    {L"ID_ASK_ALLCHECK_NEW", L"Do this for the next %d conflicts"},
    {L"ID_ASK_SUN", L"Sun"},
    {L"ID_ASK_MON", L"Mon"},
    {L"ID_ASK_TUE", L"Tue"},
    {L"ID_ASK_WED", L"Wed"},
    {L"ID_ASK_THU", L"Thu"},
    {L"ID_ASK_FRI", L"Fri"},
    {L"ID_ASK_SAT", L"Sat"},
    {L"ID_ASK_AM", L"AM"},
    {L"ID_ASK_PM", L"PM"},
    {L"ID_MSG_ACCESS_DENIED", L" File access failed."},
    {L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL", L"Exception has occurred while downloading."},
    {L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL", L"Exception has occurred when checking connection."},
    {L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL", L"Exception has occurred while transferring data."},
    {L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR", L"Save path does not exist in the server."},
    {L"ID_ERRTITLE_SERVER_SCRIPT_ERROR", L"Exception has occurred in the server script."},
    {L"ID_ERRTITLE_SEND_INFO_FAIL", L"Exception has occurred while checking the server."},
    {L"ID_ERRTITLE_WRITE_UPLOAD_ERROR", L"No permission to write in the upload path of the server "},
    {L"ID_ERRMSG_SEND_HEADER_FAIL", L"Exception has occurred while transferring header."},
    {L"ID_OPEN_FILE_DIALOG_TITLE", L"Open File"},
    {L"ID_DIR_DIALOG_TITLE", L"Select a directory"},
    {L"ID_DOWNLOAD_PATH_DIALOG", L"Select a directory"},
};

}  // namespace

TEST(StringTable, BuiltInTableHoldsExactlyTheTextsInOrder)
{
    CStringTable table;
    EXPECT_EQ(table.GetLanguage(), L"en");
    EXPECT_EQ(table.GetStringTable(), CStringTable::GetDefaultStringTable());
    for (const Entry& e : kBuiltIn) {
        EXPECT_EQ(table.GetString(e.key), e.text) << e.key;
    }

    // The text is one JSON object of exactly these members, in this order.
    WDocument doc;
    doc.Parse(table.GetStringTable().c_str());
    ASSERT_TRUE(doc.IsObject());
    ASSERT_EQ(doc.MemberCount(), sizeof kBuiltIn / sizeof kBuiltIn[0]);
    size_t i = 0;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it, ++i) {
        EXPECT_EQ(std::wstring(it->name.GetString()), kBuiltIn[i].key);
    }
}

TEST(StringTable, MissingOrDifferentlyCasedKeysGiveEmptyText)
{
    CStringTable table;
    for (const wchar_t* key : {L"ID_ASK_TITLE", L"ID_ASK_JANUARY", L"ID_ERRTITLE_INTEGRITY_FAIL",
                               L"ID_ERRMSG_INTEGRITY_FAIL", L"id_ask_exist", L"ID_ASK_EXIST ", L""}) {
        EXPECT_EQ(table.GetString(key), L"") << key;
    }
}

TEST(StringTable, ValidTableReplacesTheWholeTable)
{
    CStringTable table;
    const std::wstring text =
        L"{\"ID_ASK_EXIST\":\"Vorhandene Datei\",\"ID_ASK_TITLE\":\"Titel\",\"ID_N\":42,"
        L"\"ID_F\":1.5,\"ID_B\":true,\"ID_NULL\":null,\"ID_OBJ\":{\"a\":\"b\"},\"ID_ARR\":[\"x\"],"
        L"\"ID_WIDE\":\"\U0001F600 \u00e4\"}";
    ASSERT_TRUE(table.SetStringTable(L"de", text));
    EXPECT_EQ(table.GetLanguage(), L"de");
    EXPECT_EQ(table.GetStringTable(), text);

    const Entry cases[] = {
        {L"ID_ASK_EXIST", L"Vorhandene Datei"},
        {L"ID_ASK_TITLE", L"Titel"},
        {L"ID_ASK_BTN_SAVEAS", L""},  // only in the built-in table
        {L"ID_N", L"42"},
        {L"ID_B", L"true"},
        {L"ID_NULL", L""},
        {L"ID_OBJ", L""},
        {L"ID_ARR", L""},
        {L"ID_WIDE", L"\U0001F600 \u00e4"},
    };
    for (const Entry& e : cases) {
        EXPECT_EQ(table.GetString(e.key), e.text) << e.key;
    }
    EXPECT_FALSE(table.GetString(L"ID_F").empty());
}

TEST(StringTable, FailedParseEmptiesTableButKeepsLanguageAndText)
{
    CStringTable table;
    const std::wstring good = L"{\"ID_ASK_EXIST\":\"Existing\"}";
    ASSERT_TRUE(table.SetStringTable(L"fr", good));

    for (const wchar_t* bad :
         {L"{\"ID_ASK_EXIST\":", L"\"just a string\"", L"42", L"", L"{} x", L"{/*c*/\"ID_ASK_EXIST\":\"x\"}"}) {
        EXPECT_FALSE(table.SetStringTable(L"xx", bad)) << bad;
        EXPECT_EQ(table.GetString(L"ID_ASK_EXIST"), L"") << bad;
        EXPECT_EQ(table.GetString(L"ID_ASK_BTN_SAVEAS"), L"") << bad;
        EXPECT_EQ(table.GetLanguage(), L"fr");
        EXPECT_EQ(table.GetStringTable(), good);
    }

    // A later valid table works again.
    ASSERT_TRUE(table.SetStringTable(L"", good));
    EXPECT_EQ(table.GetString(L"ID_ASK_EXIST"), L"Existing");
    EXPECT_EQ(table.GetLanguage(), L"");
}

TEST(StringTable, ArrayRootParsesButGivesNoTexts)
{
    CStringTable table;
    EXPECT_TRUE(table.SetStringTable(L"en", L"[\"ID_ASK_EXIST\",\"Existing file\"]"));
    EXPECT_EQ(table.GetString(L"ID_ASK_EXIST"), L"");
    EXPECT_EQ(table.GetStringTable(), L"[\"ID_ASK_EXIST\",\"Existing file\"]");
}

TEST(StringTable, PlatformFunctionsAnswerFixedValues)
{
    std::wstring first = L"a", second = L"b";
    EXPECT_EQ(CStringTable::GetUniversalName(L"/home/u/file", first, second), L"");
    EXPECT_EQ(first, L"a");
    EXPECT_EQ(second, L"b");
    EXPECT_FALSE(CStringTable::IsOpenAnotherProcess(L"/etc/hostname"));
}
