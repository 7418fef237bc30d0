// A schedule's file-name condition, compiled once for a whole run: the text as a Perl
// regular expression searched in the name (case-insensitive with ignoreCase), or, when
// it is not a valid expression, its ";" pieces holding "*" or "?" as whole-name
// wildcards (case-sensitive). A match that exceeds the regex engine's complexity bound,
// and a condition longer than CCompareConditionFileName::MAX_CONDITION_LENGTH, match
// nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CScheduleFileNameRule {
public:
    CScheduleFileNameRule(const std::wstring& condition, bool ignoreCase);
    ~CScheduleFileNameRule();
    CScheduleFileNameRule(const CScheduleFileNameRule&) = delete;
    CScheduleFileNameRule& operator=(const CScheduleFileNameRule&) = delete;

    bool Matches(const std::wstring& fileName) const;
    bool IsExpression() const { return m_expression != nullptr; }

private:
    struct Expression;
    std::unique_ptr<Expression> m_expression;
    std::vector<std::wstring> m_wildcards;
    bool m_tooLong = false;
};
