#include "common/core/CCodeParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodeParser, MinimalAnswerHoldsOnlyTheCode)
{
    CCodeParser parser;
    EXPECT_TRUE(parser.SetCode(L"<file_code>0</file_code>\n"));
    EXPECT_EQ(L"0", parser.GetCodeData(L"file_code"));
    EXPECT_EQ(L"", parser.GetCodeData(L"file_custommsg"));
    EXPECT_EQ(L"", parser.GetCodeData(L"server_host"));
    EXPECT_EQ(1u, parser.GetCodeMap().size());
}

TEST(CodeParser, ItemsAreReadAsTheRawTextBetweenTheFirstTags)
{
    struct Case {
        const wchar_t* answer;
        const wchar_t* name;
        bool found;
        const wchar_t* value;
    } cases[] = {
        {L"<file_code> 0 </file_code>", L"file_code", true, L" 0 "},
        {L"<FILE_CODE>0</FILE_CODE>", L"file_code", false, L""},
        {L"<file_code>0", L"file_code", false, L""},
        {L"<file_code>1</file_code><file_code>2</file_code>", L"file_code", true, L"1"},
        {L"<file_savepath><file_savepath>x</file_savepath></file_savepath>", L"file_savepath", true,
         L"<file_savepath>x"},
        // Closing tag before the opening one: the value runs to the end.
        {L"</file_skip>junk<file_skip>1 and more", L"file_skip", true, L"1 and more"},
        {L"pre<file_etag>&quot;e1&quot;</file_etag>post", L"file_etag", true, L"&quot;e1&quot;"},
        {L"<file_uploadid></file_uploadid>", L"file_uploadid", true, L""},
    };
    for (const Case& c : cases) {
        CCodeParser parser;
        std::wstring value = L"untouched";
        EXPECT_EQ(c.found, parser.FindData(c.answer, c.name, value)) << c.answer;
        EXPECT_EQ(c.found ? std::wstring(c.value) : std::wstring(L"untouched"), value) << c.answer;
    }
}

TEST(CodeParser, LookupLowerCasesTheAskedNameOnly)
{
    CCodeParser parser;
    ASSERT_TRUE(parser.SetCode(L"<file_code>0</file_code><redirect_port>8443</redirect_port>"));
    EXPECT_EQ(L"8443", parser.GetCodeData(L"REDIRECT_PORT"));
    EXPECT_EQ(L"0", parser.GetCodeData(L"File_Code"));
    EXPECT_EQ(2u, parser.GetCodeMap().size());  // lookups add nothing
}

TEST(CodeParser, UnknownItemsAndOtherTextAreIgnored)
{
    CCodeParser parser;
    EXPECT_TRUE(parser.SetCode(L"<html><file_code>0</file_code><exist_file>1</exist_file>"
                               L"<file_Path>/x</file_Path><file_neednewupload>1</file_neednewupload></html>"));
    EXPECT_EQ(L"", parser.GetCodeData(L"exist_file"));
    EXPECT_EQ(L"1", parser.GetCodeData(L"file_neednewupload"));
    EXPECT_EQ(2u, parser.GetCodeMap().size());
}

TEST(CodeParser, ErrorPageIsNotAnAnswer)
{
    CCodeParser parser;
    EXPECT_FALSE(parser.SetCode(L"<html><body>500 Internal Server Error</body></html>"));
    EXPECT_FALSE(parser.SetCode(L""));
    int code = 7;
    EXPECT_FALSE(parser.GetResultCode(code));
    EXPECT_EQ(7, code);
}

TEST(CodeParser, SecondAnswerKeepsItemsItDoesNotCarry)
{
    CCodeParser parser;
    ASSERT_TRUE(parser.SetCode(L"<file_code>0</file_code><file_uploadid>u1</file_uploadid>"));
    ASSERT_TRUE(parser.SetCode(L"<file_code>5</file_code>"));
    EXPECT_EQ(L"5", parser.GetCodeData(L"file_code"));
    EXPECT_EQ(L"u1", parser.GetCodeData(L"file_uploadid"));
}

TEST(CodeParser, ResultCodeRule)
{
    struct Case {
        const wchar_t* answer;
        bool ok;
        int code;
    } cases[] = {
        {L"<file_code>0</file_code>", true, 0},
        {L"<file_customerrorcode>1001</file_customerrorcode>", true, 1001},
        {L"<file_code>0</file_code><file_customerrorcode>1500</file_customerrorcode>", true, 1500},
        {L"<file_code>7</file_code><file_customerrorcode></file_customerrorcode>", true, 7},
        {L"<file_code>+12</file_code>", true, 12},
        {L"<file_code>-3</file_code>", true, -3},
        {L"<file_code>2147483647</file_code>", true, 2147483647},
        {L"<file_code>-2147483648</file_code>", true, -2147483647 - 1},
        {L"<file_code>2147483648</file_code>", false, 0},
        {L"<file_code>99999999999999999999999</file_code>", false, 0},
        {L"<file_code>abc</file_code>", false, 0},
        {L"<file_code> 0 </file_code>", false, 0},
        {L"<file_code>0x10</file_code>", false, 0},
        {L"<file_code>-</file_code>", false, 0},
        {L"<file_code></file_code>", false, 0},
        {L"<file_code>\u0661</file_code>", false, 0},  // a non-ASCII digit
    };
    for (const Case& c : cases) {
        CCodeParser parser;
        parser.SetCode(c.answer);
        int code = -99;
        EXPECT_EQ(c.ok, parser.GetResultCode(code)) << c.answer;
        if (c.ok)
            EXPECT_EQ(c.code, code) << c.answer;
        else
            EXPECT_EQ(-99, code) << c.answer;
    }
}

TEST(CodeParser, CustomErrorItems)
{
    CCodeParser parser;
    ASSERT_TRUE(parser.SetCode(L"<file_code>1200</file_code>\n<file_custommsg>Quota</file_custommsg>\n"
                               L"<file_customdetail>Disk full</file_customdetail>\n"
                               L"<file_confirm>FALSE</file_confirm>\n<file_cancel>True</file_cancel>\n"));
    int code = 0;
    ASSERT_TRUE(parser.GetResultCode(code));
    EXPECT_EQ(1200, code);
    EXPECT_EQ(L"Quota", parser.GetCodeData(L"file_custommsg"));
    EXPECT_EQ(L"Disk full", parser.GetCodeData(L"file_customdetail"));
    EXPECT_EQ(L"FALSE", parser.GetCodeData(L"file_confirm"));
    EXPECT_EQ(L"True", parser.GetCodeData(L"file_cancel"));
}

TEST(CodeParser, SetDataReplaces)
{
    CCodeParser parser;
    parser.SetData(L"file_code", L"1");
    parser.SetData(L"file_code", L"2");
    EXPECT_EQ(L"2", parser.GetCodeData(L"file_code"));
}

}  // namespace
