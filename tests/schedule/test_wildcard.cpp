#include "shared/schedule/CCompareConditionFileName.h"

#include <gtest/gtest.h>

#include <string>

TEST(Wildcard, Matches)
{
    struct Case {
        const wchar_t* pattern;
        const wchar_t* name;
        bool match;
    } cases[] = {
        {L"", L"", true},
        {L"", L"a", false},
        {L"*", L"", true},
        {L"***", L"", true},
        {L"?", L"", false},
        {L"a", L"", false},
        {L"*", L"anything.at.all", true},
        {L"**", L"abc", true},
        {L"*.txt", L"report.txt", true},
        {L"*.txt", L".txt", true},
        {L"*.txt", L"report.TXT", false},
        {L"*.txt", L"report.txt.bak", false},
        {L"abc*", L"abc", true},
        {L"abc*", L"abcdef", true},
        {L"a*z", L"az", true},
        {L"a*z", L"abz", true},
        {L"a*z", L"abbbz", true},
        {L"a*z", L"abzd", false},
        {L"?", L"x", true},
        {L"?", L"xy", false},
        {L"a?", L"a", false},
        {L"*ab", L"aab", true},
        {L"A*", L"abc", false},
        {L"a?z", L"a*z", true},
        {L"a*", L"a?", true},
        {L"*a*b*c*", L"xxaxxbxxcxx", true},
        {L"*a*b*c*", L"xxaxxcxxbxx", false},
        {L"r?p*t.*", L"report.final.pdf", true},
        {L"\u00e9*", L"\u00e9t\u00e9", true},
        {L"\U0001F600?", L"\U0001F600x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        CCompareConditionFileName compare(c.name, c.pattern);
        EXPECT_EQ(compare.Run(), c.match);
        EXPECT_EQ(compare.Compare(c.pattern, c.name), c.match);
        EXPECT_EQ(compare.GetFileName(), c.name);
        EXPECT_EQ(compare.GetCompareFileName(), c.pattern);
    }
}

TEST(Wildcard, RunKeepsOnlyTheLastResult)
{
    CCompareConditionFileName compare(L"a.txt", L"*.txt");
    EXPECT_TRUE(compare.Run());
    compare.SetFileName(L"a.doc");
    EXPECT_FALSE(compare.Run());
    compare.SetCompareFileName(L"*.doc");
    EXPECT_TRUE(compare.Run());
}

TEST(Wildcard, LongInputStaysLinearForUsualPatterns)
{
    const std::wstring name(200000, L'a');
    EXPECT_TRUE(CCompareConditionFileName(name, L"*a").Run());
    EXPECT_FALSE(CCompareConditionFileName(name + L"b", L"*a").Run());
    EXPECT_TRUE(CCompareConditionFileName(name + L"b", L"a*a*b").Run());
}

TEST(NameCondition, ExpressionFirstThenWildcards)
{
    struct Case {
        const wchar_t* condition;
        const wchar_t* name;
        bool ignoreCase;
        bool match;
    } cases[] = {
        {L"txt$", L"a.txt", false, true},
        {L"txt$", L"a.TXT", false, false},
        {L"txt$", L"a.TXT", true, true},
        {L"^rep", L"report.pdf", false, true},
        {L"", L"anything", false, true},
        {L"*.txt;*.doc", L"a.txt", false, true},  // not an expression: wildcard pieces
        {L"*.txt;*.doc", L"b.doc", false, true},
        {L"*.txt;*.doc", L"notes.pdf", false, false},
        {L"*.TXT", L"a.txt", true, false},         // the wildcards ignore the case flag
        {L"*.txt;plain", L"plain", false, false},  // pieces without wildcards are not tested
        {L"(unclosed", L"(unclosed", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(CCompareConditionFileName::MatchCondition(c.name, c.condition, c.ignoreCase), c.match);
    }
}

TEST(NameCondition, HostileExpressionsAreBounded)
{
    // Exponential backtracking in a naive engine; the matcher gives up and the name does not match.
    const std::wstring name = std::wstring(40, L'a') + L"!";
    EXPECT_FALSE(CCompareConditionFileName::MatchCondition(name, L"^(a+)+$", false));
    EXPECT_FALSE(CCompareConditionFileName::MatchCondition(name, L"(a|aa)*(a|aa)*(a|aa)*$", true));

    // Over-long conditions are not compiled at all.
    const std::wstring longCondition(CCompareConditionFileName::MAX_CONDITION_LENGTH + 1, L'a');
    EXPECT_FALSE(CCompareConditionFileName::MatchCondition(longCondition, longCondition, false));
    const std::wstring atLimit(CCompareConditionFileName::MAX_CONDITION_LENGTH, L'a');
    EXPECT_TRUE(CCompareConditionFileName::MatchCondition(atLimit, atLimit, false));
}
