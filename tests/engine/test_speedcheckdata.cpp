/*
 * Checks the tables that turn a measured throughput into a session count and a slice size, from
 * lookup in one row list to the JSON form of both. Tests get their tables from the property
 * database defaults, from JSON text or from rows added by hand. Rows flattens a list into tuples
 * so that one equality compares a whole table, and ToText followed by FromText makes the round
 * trip. Each test builds its own objects, so the order of the tests does not matter.
 */
#include "common/engine/CSpeedCheckData.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvJson.h"

namespace {

using Row = std::tuple<double, double, int>;

// Keeps the order of the list, because lookup takes the first row that matches and a reordered
// table would be a different one.
std::vector<Row> Rows(const CSpeedCheckItemList& list)
{
    std::vector<Row> rows;
    for (size_t i = 0; i < list.Count(); ++i) {
        const CSpeedCheckItem& item = list.Item(i);
        rows.emplace_back(item.GetMinMBytePerSecond(), item.GetMaxMBytePerSecond(), item.GetValue());
    }
    return rows;
}

// Returns by value, since the CPropertyDataBase is a temporary that is gone once the statement
// ends.
CSpeedCheckData DefaultTables() { return CPropertyDataBase().GetSpeedCheckData(); }

std::wstring ToText(const CSpeedCheckData& data)
{
    WDocument document;
    data.MakeJson(document);
    return JsonToWideString(document);
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// refused text the caller therefore goes on with whatever the object holds.
CSpeedCheckData FromText(const std::wstring& text)
{
    CSpeedCheckData data;
    EXPECT_TRUE(data.SetSpeedCheckData(text)) << std::string(text.begin(), text.end());
    return data;
}

}  // namespace

TEST(SpeedCheckData, DefaultTablesMapThroughputs)
{
    const CSpeedCheckData data = DefaultTables();
    struct Case {
        double mbytePerSecond;
        int sessions;
        int slice;
    };
    // Both bounds of a row are inclusive, and whole-number bounds leave gaps. 1.5 lies between the
    // session rows 0-1 and 2-9, so it gives 0 sessions, yet the single slice row 0-9999 still
    // gives 2. From 10000 up only the last session row, 100-99999, matches.
    const Case cases[] = {
        {0, 30, 2},   {1, 30, 2},   {1.5, 0, 2},   {2, 25, 2},     {9.5, 0, 2},    {10, 20, 2},    {99, 20, 2},
        {99.5, 0, 2}, {150, 10, 2}, {9999, 10, 2}, {10000, 10, 0}, {99999, 10, 0}, {100000, 0, 0}, {-1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sessions, data.GetSessionCount(c.mbytePerSecond)) << c.mbytePerSecond;
        EXPECT_EQ(c.slice, data.GetSliceSize(c.mbytePerSecond)) << c.mbytePerSecond;
    }
}

TEST(SpeedCheckData, FirstMatchingRowWinsAndZeroMaxIsUnbounded)
{
    CSpeedCheckItemList list;
    EXPECT_EQ(0, list.GetCurrectSpeedCheckItem(5));  // empty table

    list.AddSpeedCheckItem(0, 10, 7);
    list.AddSpeedCheckItem(5, 20, 8);  // overlaps the first row
    list.AddSpeedCheckItem(30, 0, 9);  // no upper bound
    // 5 fits both 0-10 and 5-20 and the row added first gives 7. 15 fits only the second row, and
    // 25 falls between 20 and 30, so it gives 0.
    EXPECT_EQ(7, list.GetCurrectSpeedCheckItem(5));
    EXPECT_EQ(8, list.GetCurrectSpeedCheckItem(15));
    EXPECT_EQ(0, list.GetCurrectSpeedCheckItem(25));
    EXPECT_EQ(9, list.GetCurrectSpeedCheckItem(1e9));

    CSpeedCheckItemList shadowed;
    // Minimum 0 with maximum 0 takes every throughput from 0 up, so the 0-100 row behind it is
    // never reached. A negative throughput is still below the minimum.
    shadowed.AddSpeedCheckItem(0, 0, 1);
    shadowed.AddSpeedCheckItem(0, 100, 2);
    EXPECT_EQ(1, shadowed.GetCurrectSpeedCheckItem(50));
    EXPECT_EQ(0, shadowed.GetCurrectSpeedCheckItem(-0.5));
}

TEST(SpeedCheckData, RowMembersAreReadAsIntegers)
{
    const CSpeedCheckData data =
        FromText(L"{\"speedCheckSessionInfo\":["
                 L"{\"minMBytePerSecond\":1,\"maxMBytePerSecond\":2.5,\"value\":3},"  // fraction: unbounded
                 L"{\"minMBytePerSecond\":\"4\",\"maxMBytePerSecond\":\"20\",\"value\":\"6\"},"
                 L"{},"  // all defaults
                 L"{\"minMBytePerSecond\":null,\"maxMBytePerSecond\":null,\"value\":true},"
                 L"{\"minMBytePerSecond\":\"x\",\"maxMBytePerSecond\":1e3,\"value\":1.5},"
                 L"5, \"row\", [1,2]"  // not rows: skipped
                 L"]}");
    // Eight array elements give five rows. Digit strings are converted, and absent or null members
    // take the defaults 0, 99999 and 0. Other unusable members, such as "x", 1.5 or 1e3, which
    // rapidjson parses as a double, become 0.
    const std::vector<Row> expected = {
        Row{1, 0, 3}, Row{4, 20, 6}, Row{0, 99999, 0}, Row{0, 99999, 0}, Row{0, 0, 0},
    };
    EXPECT_EQ(expected, Rows(data.GetSessionInfo()));
    EXPECT_TRUE(Rows(data.GetSliceInfo()).empty());
}

TEST(SpeedCheckData, TableMembersReplaceOnlyWhenPresent)
{
    // An absent or null member keeps its table, while one that is not an array empties it. When
    // the text does not parse or its root is not an object, the result is false and both tables
    // stay as they were, even if a valid member came first.
    struct Case {
        const wchar_t* text;
        bool result;
        size_t sessionRows;
        size_t sliceRows;
    };
    // The default tables hold four session rows and one slice row.
    const Case cases[] = {
        {L"{}", true, 4, 1},
        {L"{\"speedCheckSessionInfo\":null}", true, 4, 1},
        {L"{\"speedCheckSessionInfo\":[]}", true, 0, 1},
        {L"{\"speedCheckSessionInfo\":7}", true, 0, 1},
        {L"{\"speedCheckSliceInfo\":{\"value\":3}}", true, 4, 0},
        {L"{\"speedCheckSliceInfo\":[{\"value\":3},{\"value\":4}]}", true, 4, 2},
        {L"[{\"speedCheckSessionInfo\":[]}]", false, 4, 1},
        {L"42", false, 4, 1},
        {L"\"text\"", false, 4, 1},
        {L"{\"speedCheckSessionInfo\":[]", false, 4, 1},
        {L"{\"speedCheckSessionInfo\":[]} x", false, 4, 1},
        {L"", false, 4, 1},
    };
    for (const Case& c : cases) {
        // Starts from fresh defaults in each turn, because an accepted text changes the tables.
        CSpeedCheckData data = DefaultTables();
        EXPECT_EQ(c.result, data.SetSpeedCheckData(std::wstring(c.text)))
            << std::string(c.text, c.text + wcslen(c.text));
        EXPECT_EQ(c.sessionRows, data.GetSessionInfo().Count());
        EXPECT_EQ(c.sliceRows, data.GetSliceInfo().Count());
    }

    CSpeedCheckData data = DefaultTables();
    WValue notObject(rapidjson::kArrayType);
    EXPECT_FALSE(data.SetSpeedCheckData(notObject));
    EXPECT_EQ(4u, data.GetSessionInfo().Count());
}

TEST(SpeedCheckData, JsonRoundTripKeepsRows)
{
    const CSpeedCheckData defaults = DefaultTables();
    const std::wstring text = ToText(defaults);
    EXPECT_EQ(L"{\"speedCheckSessionInfo\":["
              L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":1,\"value\":30},"
              L"{\"minMBytePerSecond\":2,\"maxMBytePerSecond\":9,\"value\":25},"
              L"{\"minMBytePerSecond\":10,\"maxMBytePerSecond\":99,\"value\":20},"
              L"{\"minMBytePerSecond\":100,\"maxMBytePerSecond\":99999,\"value\":10}],"
              L"\"speedCheckSliceInfo\":["
              L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":9999,\"value\":2}]}",
              text);
    const CSpeedCheckData back = FromText(text);
    EXPECT_EQ(Rows(defaults.GetSessionInfo()), Rows(back.GetSessionInfo()));
    EXPECT_EQ(Rows(defaults.GetSliceInfo()), Rows(back.GetSliceInfo()));

    // Large integral bounds survive; a fractional bound is written as it is and reads as 0.
    CSpeedCheckData odd;
    WDocument source;
    source.Parse(L"{\"speedCheckSliceInfo\":[{\"minMBytePerSecond\":1000000,\"maxMBytePerSecond\":-3,"
                 L"\"value\":-1}]}");
    // The cast selects the overload that takes a parsed value instead of text.
    ASSERT_TRUE(odd.SetSpeedCheckData(static_cast<const WValue&>(source)));
    // Negative numbers pass through unchanged: neither -3 nor -1 is clamped.
    EXPECT_EQ((std::vector<Row>{Row{1000000, -3, -1}}), Rows(FromText(ToText(odd)).GetSliceInfo()));

    CSpeedCheckItem fractional;
    fractional.SetMaxMBytePerSecond(2.5);
    WDocument document;
    // A new rapidjson document is null, and members can be added only to an object.
    document.SetObject();
    fractional.MakeJson(document.GetAllocator(), document);
    EXPECT_EQ(L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":2.5,\"value\":0}", JsonToWideString(document));
}

TEST(SpeedCheckData, MakeJsonTurnsRootIntoObjectAndKeepsMembers)
{
    CSpeedCheckData empty;
    WDocument document;
    // An array root is replaced along with its element, whereas the object root below keeps "a" in
    // front of the new members.
    document.SetArray();
    document.PushBack(1, document.GetAllocator());
    empty.MakeJson(document);
    EXPECT_EQ(L"{\"speedCheckSessionInfo\":[],\"speedCheckSliceInfo\":[]}", JsonToWideString(document));

    WDocument withMember;
    withMember.Parse(L"{\"a\":1}");
    empty.MakeJson(withMember);
    EXPECT_EQ(L"{\"a\":1,\"speedCheckSessionInfo\":[],\"speedCheckSliceInfo\":[]}", JsonToWideString(withMember));
}

TEST(SpeedCheckData, CopiesAreIndependentAndClearEmptiesBoth)
{
    CSpeedCheckData original = DefaultTables();
    CSpeedCheckData copy = original;
    copy.Clear();
    EXPECT_EQ(0, copy.GetSessionCount(0));
    EXPECT_EQ(0, copy.GetSliceSize(0));
    EXPECT_EQ(30, original.GetSessionCount(0));
    EXPECT_EQ(2, original.GetSliceSize(0));
}
