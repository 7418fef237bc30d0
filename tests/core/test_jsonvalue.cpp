// JSON readers: every reader, over wide and UTF-8 values, by table.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

namespace {

// Parses "[json]" as both document kinds and hands element 0 of each to f.
template <typename F>
void WithBoth(const std::string& json, F f)
{
    WDocument wide;
    wide.Parse(Utf8ToWide("[" + json + "]").c_str());
    ASSERT_FALSE(wide.HasParseError()) << json;
    rapidjson::Document narrow;
    narrow.Parse(("[" + json + "]").c_str());
    ASSERT_FALSE(narrow.HasParseError()) << json;
    f(static_cast<const WValue&>(wide[0]), static_cast<const rapidjson::Value&>(narrow[0]));
}

enum class B { False, True, Default };

}  // namespace

TEST(JsonValueToBool, Table)
{
    const struct {
        const char* json;
        B expected;
    } cases[] = {
        {"true", B::True},
        {"false", B::False},
        {R"("false")", B::False},
        {R"("False")", B::False},
        {R"("FALSE")", B::False},
        {R"("fAlSe")", B::False},
        {R"("")", B::True},
        {R"("0")", B::True},
        {R"("no")", B::True},
        {R"("false ")", B::True},
        {R"("true")", B::True},
        {"0", B::Default},
        {"2", B::True},
        {"-1", B::True},
        {"4294967296", B::Default},  // low 32 bits are zero
        {"4294967297", B::True},
        {"18446744073709551615", B::True},
        {"0.5", B::True},
        {"0.0", B::Default},
        {"null", B::Default},
        {"[]", B::Default},
        {"{}", B::Default},
        {"[false]", B::Default},
    };
    for (const auto& c : cases) {
        for (bool def : {false, true}) {
            const bool expected = c.expected == B::Default ? def : c.expected == B::True;
            WithBoth(c.json, [&](const WValue& w, const rapidjson::Value& n) {
                EXPECT_EQ(JsonValueToBool(w, def), expected) << c.json << " default " << def << " (wide)";
                EXPECT_EQ(JsonValueToBool(n, def), expected) << c.json << " default " << def << " (utf8)";
            });
        }
    }
}

TEST(JsonValueToInt, Table)
{
    const int D = -7;
    const struct {
        const char* json;
        int expected;
    } cases[] = {
        {"42", 42},
        {"-42", -42},
        {"0", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", D},
        {"3000000000", D},
        {"-2147483649", D},
        {"4.0", D},
        {"4.5", D},
        {"true", D},
        {"false", D},
        {"null", D},
        {"[]", D},
        {"{}", D},
        {R"("42")", 42},
        {R"("+42")", 42},
        {R"("-42")", -42},
        {R"("007")", 7},
        {R"("-2147483648")", INT32_MIN},
        {R"("2147483647")", INT32_MAX},
        {R"("2147483648")", D},
        {R"("42 ")", D},
        {R"(" 42")", D},
        {R"("")", D},
        {R"("+")", D},
        {R"("-")", D},
        {R"("--1")", D},
        {R"("+-1")", D},
        {R"("4.2")", D},
        {R"("1e3")", D},
        {R"("0x10")", D},
        {R"("4\u00002")", 4},
        {R"("\uff14\uff12")", D},  // full-width digits are not digits
    };
    for (const auto& c : cases) {
        WithBoth(c.json, [&](const WValue& w, const rapidjson::Value& n) {
            EXPECT_EQ(JsonValueToInt(w, D), c.expected) << c.json << " (wide)";
            EXPECT_EQ(JsonValueToInt(n, D), c.expected) << c.json << " (utf8)";
        });
    }
}

TEST(JsonValueToLong, Table)
{
    const long D = -7;
    const struct {
        const char* json;
        long expected;
    } cases[] = {
        {"5", 5},
        {"-5", -5},
        {"4294967301", 5},            // 2^32 + 5: low 32 bits
        {"3000000000", -1294967296},  // low 32 bits as signed
        {"9223372036854775807", -1},
        {"-9223372036854775808", 0},
        {"9223372036854775808", D},  // not of a signed kind
        {"18446744073709551615", D},
        {"1.0", D},
        {"true", D},
        {"null", D},
        {"{}", D},
        {R"("-2147483648")", INT32_MIN},
        {R"("2147483647")", INT32_MAX},
        {R"("3000000000")", D},
        {R"("12a")", D},
        {R"("+9")", 9},
    };
    for (const auto& c : cases) {
        WithBoth(c.json, [&](const WValue& w, const rapidjson::Value& n) {
            EXPECT_EQ(JsonValueToLong(w, D), c.expected) << c.json << " (wide)";
            EXPECT_EQ(JsonValueToLong(n, D), c.expected) << c.json << " (utf8)";
        });
    }
}

TEST(JsonValueToIntmax_t, Table)
{
    const intmax_t D = -7;
    const intmax_t MAX = std::numeric_limits<intmax_t>::max();
    const intmax_t MIN = std::numeric_limits<intmax_t>::min();
    const struct {
        const char* json;
        intmax_t expected;
    } cases[] = {
        {"5", 5},
        {"-5", -5},
        {"4294967296", 4294967296LL},
        {"9223372036854775807", MAX},
        {"-9223372036854775808", MIN},
        {"9223372036854775808", D},
        {"18446744073709551615", D},
        {"1.5", D},
        {"2.0", D},
        {"true", D},
        {"null", D},
        {"[]", D},
        {R"("9223372036854775807")", MAX},
        {R"("-9223372036854775808")", MIN},
        {R"("9223372036854775808")", D},
        {R"("-9223372036854775809")", D},
        {R"("+12")", 12},
        {R"("1 2")", D},
        {R"("")", D},
    };
    for (const auto& c : cases) {
        WithBoth(c.json, [&](const WValue& w, const rapidjson::Value& n) {
            EXPECT_EQ(JsonValueToIntmax_t(w, D), c.expected) << c.json << " (wide)";
            EXPECT_EQ(JsonValueToIntmax_t(n, D), c.expected) << c.json << " (utf8)";
        });
    }
}

TEST(JsonValueToUIntmax_t, Table)
{
    const uintmax_t D = 7;
    const uintmax_t MAX = std::numeric_limits<uintmax_t>::max();
    const struct {
        const char* json;
        uintmax_t expected;
    } cases[] = {
        {"0", 0},
        {"5", 5},
        {"18446744073709551615", MAX},
        {"-1", D},
        {"-9223372036854775808", D},
        {"2.0", D},
        {"true", D},
        {"null", D},
        {"{}", D},
        {R"("-1")", MAX},
        {R"("-0")", 0},
        {R"("+5")", 5},
        {R"("18446744073709551615")", MAX},
        {R"("18446744073709551616")", D},
        {R"("-18446744073709551615")", 1},
        {R"("-18446744073709551616")", D},
        {R"("")", D},
        {R"("5.0")", D},
        {R"(" 5")", D},
    };
    for (const auto& c : cases) {
        WithBoth(c.json, [&](const WValue& w, const rapidjson::Value& n) {
            EXPECT_EQ(JsonValueToUIntmax_t(w, D), c.expected) << c.json << " (wide)";
            EXPECT_EQ(JsonValueToUIntmax_t(n, D), c.expected) << c.json << " (utf8)";
        });
    }
}

TEST(JsonValueToString, TableForBothResultForms)
{
    const std::string D = "<default>";
    const struct {
        const char* json;
        std::string expected;
    } cases[] = {
        {R"("abc")", "abc"},
        {R"("")", ""},
        {R"("a\u0000b")", "a"},
        {R"("\u00e9\u20ac\ud83d\ude00")", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"5", "5"},
        {"-5", "-5"},
        {"0", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"0.5", "0.5"},
        {"0.1", "0.10000000000000001"},
        {"100.0", "100"},
        {"1e20", "1e+20"},
        {"-2.5", "-2.5"},
        {"true", "true"},
        {"false", "false"},
        {"null", D},
        {"{}", D},
        {"[]", D},
        {R"({"a":1})", D},
    };
    const std::wstring WD = Utf8ToWide(D);
    for (const auto& c : cases) {
        WithBoth(c.json, [&](const WValue& w, const rapidjson::Value& n) {
            EXPECT_EQ(JsonValueToString(w, D), c.expected) << c.json << " (wide)";
            EXPECT_EQ(JsonValueToString(n, D), c.expected) << c.json << " (utf8)";
            const std::wstring wexpected = c.expected == D ? WD : Utf8ToWide(c.expected);
            EXPECT_EQ(JsonValueToWideString(w, WD), wexpected) << c.json << " (wide)";
            EXPECT_EQ(JsonValueToWideString(n, WD), wexpected) << c.json << " (utf8)";
        });
    }
}

TEST(JsonValueToString, DoubleIgnoresProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    WithBoth("0.5", [&](const WValue& w, const rapidjson::Value& n) {
        EXPECT_EQ(JsonValueToString(w, ""), "0.5");
        EXPECT_EQ(JsonValueToWideString(n, L""), L"0.5");
    });
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A member missing from an object reaches the readers as null: every one gives its default.
TEST(JsonReaders, MissingMemberGivesDefault)
{
    WDocument wide;
    wide.Parse(L"{\"present\":1}");
    rapidjson::Document narrow;
    narrow.Parse("{\"present\":1}");
    const WValue& w = wide[L"missing"];
    const rapidjson::Value& n = narrow["missing"];
    EXPECT_TRUE(w.IsNull());
    EXPECT_TRUE(JsonValueToBool(w, true));
    EXPECT_EQ(JsonValueToInt(n, 3), 3);
    EXPECT_EQ(JsonValueToLong(w, 4L), 4L);
    EXPECT_EQ(JsonValueToIntmax_t(n, 5), 5);
    EXPECT_EQ(JsonValueToUIntmax_t(w, 6u), 6u);
    EXPECT_EQ(JsonValueToString(n, "d"), "d");
    EXPECT_EQ(JsonValueToWideString(w, L"w"), L"w");
    EXPECT_EQ(JsonValueToInt(wide[L"present"], 0), 1);
}

TEST(CopyJsonValue, DeepCopyOutlivesSourceAndKeepsKinds)
{
    WDocument target;
    {
        WDocument source;
        source.Parse(L"{\"s\":\"a\\u0000b\",\"u\":18446744073709551615,\"i\":-5,\"l\":-9223372036854775808,"
                     L"\"d\":0.5,\"t\":true,\"f\":false,\"n\":null,\"a\":[1,[\"x\",{}],\"\\ud83d\\ude00\"],"
                     L"\"o\":{\"k\":\"v\"}}");
        ASSERT_FALSE(source.HasParseError());
        CopyJsonValue(target, source, target.GetAllocator());
    }  // source memory is gone; ASan catches any shared string
    EXPECT_EQ(JsonToWideString(target),
              L"{\"s\":\"a\",\"u\":18446744073709551615,\"i\":-5,\"l\":-9223372036854775808,"
              L"\"d\":0.5,\"t\":true,\"f\":false,\"n\":null,\"a\":[1,[\"x\",{}],\"\U0001F600\"],"
              L"\"o\":{\"k\":\"v\"}}");
    EXPECT_TRUE(target[L"u"].IsUint64());
    EXPECT_TRUE(target[L"i"].IsInt());
    EXPECT_FALSE(target[L"i"].IsUint());
    EXPECT_TRUE(target[L"l"].IsInt64());
    EXPECT_TRUE(target[L"d"].IsDouble());
    EXPECT_EQ(JsonToUtf8String(target[L"a"]), "[1,[\"x\",{}],\"\xF0\x9F\x98\x80\"]");
}

TEST(ParseJson, NestingIsBoundedInBothForms)
{
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        bool parses;
    } cases[] = {
        {nested(MAX_JSON_DEPTH), true},
        {nested(MAX_JSON_DEPTH + 1), false},
        {"{\"a\":" + nested(MAX_JSON_DEPTH - 1) + "}", true},
        {"{\"a\":" + nested(MAX_JSON_DEPTH) + "}", false},
        // Brackets inside strings (escaped quotes included) are text.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        // Far too deep, balanced or not: refused without recursion.
        {nested(1000000), false},
        {std::string(1000000, '['), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        WDocument wide;
        EXPECT_EQ(!ParseWideJson(wide, Utf8ToWide(c.text)).HasParseError(), c.parses);
        rapidjson::Document narrow;
        EXPECT_EQ(!ParseUtf8Json(narrow, c.text).HasParseError(), c.parses);
        rapidjson::Document terminated;
        EXPECT_EQ(!ParseUtf8Json(terminated, c.text.c_str()).HasParseError(), c.parses);
        if (c.parses) {
            EXPECT_EQ(JsonToUtf8String(wide), c.text);
        }
    }
}
