// Byte-size texts of the tray.
#include <gtest/gtest.h>

#include "tray/shell/FormatSize.h"

namespace {

struct Case {
    unsigned long long bytes;
    long long unit;
    int digits;
    const wchar_t* text;
};

TEST(FormatSize, UnsignedTable)
{
    const Case cases[] = {
        {0, 0, 2, L"0.00KB"},
        {10, 0, 2, L"0.00KB"},
        {500, 0, 2, L"0.48KB"},
        {1023, 0, 2, L"0.99KB"},
        {1024, 0, 2, L"1.00KB"},
        {1536, 0, 2, L"1.50KB"},
        {(1ull << 20) - 1, 0, 2, L"1023.99KB"},
        {1ull << 20, 0, 2, L"1.00MB"},
        {3ull << 19, 0, 2, L"1.50MB"},
        {123456789, 0, 2, L"117.73MB"},
        {1000000000, 0, 2, L"953.67MB"},
        {5ull << 30, 0, 2, L"5.00GB"},
        {1ull << 30, 0, 2, L"1.00GB"},
        {1ull << 40, 0, 2, L"1.00TB"},
        {1ull << 50, 0, 2, L"1.00PB"},
        {1ull << 60, 0, 2, L"1.00EB"},
        // Integer arithmetic: no rounding into a hundredth that does not exist.
        {(1ull << 60) - 1, 0, 2, L"1023.99PB"},
        {~0ull, 0, 2, L"15.99EB"},
        {1536, 0, 0, L"1KB"},
        {1536, 0, 1, L"1.5KB"},
        {1536, 0, 3, L"1.500KB"},
        {3ull << 20, 1024, 2, L"3072.00KB"},
        {1536, 1, 2, L"1536.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFormatSize<unsigned long long>(c.bytes, c.unit, c.digits), c.text) << c.bytes;
}

TEST(FormatSize, SignedAndIntMembers)
{
    EXPECT_EQ(GetFormatSize<long long>(1536, 0, 2), L"1.50KB");
    EXPECT_EQ(GetFormatSize<long long>(1048576, 0, 2), L"1.00MB");
    EXPECT_EQ(GetFormatSize<long long>((1ll << 60) - 1, 0, 2), L"1023.99PB");
    EXPECT_EQ(GetFormatSize<int>(0, 0, 2), L"0.00KB");
    EXPECT_EQ(GetFormatSize<int>(1073741824, 0, 2), L"1.00GB");
    EXPECT_EQ(GetFormatSize<int>(2147483647, 0, 2), L"1.99GB");
    EXPECT_EQ(GetFormatSize<int>(1536, 0, 0), L"1KB");
    EXPECT_EQ(GetFormatSize<int>(1536, 1, 2), L"1536.00");
}

}  // namespace
