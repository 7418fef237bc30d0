// Whole-name wildcard test: "*" any run of characters, "?" exactly one;
// every other character matches itself (case-sensitive).
#pragma once

#include <cstddef>
#include <string>

class CCompareConditionFileName {
public:
    CCompareConditionFileName(std::wstring fileName, std::wstring compareFileName);
    ~CCompareConditionFileName();

    std::wstring GetFileName() const { return m_fileName; }
    std::wstring GetCompareFileName() const { return m_compareFileName; }
    void SetFileName(std::wstring fileName) { m_fileName = std::move(fileName); }
    void SetCompareFileName(std::wstring pattern) { m_compareFileName = std::move(pattern); }

    // Matches m_fileName against m_compareFileName; the result is kept in m_result.
    bool Run();
    // The same match on two NUL-terminated strings; touches no member.
    bool Compare(const wchar_t* pattern, const wchar_t* name) const;

    // Longest condition text tried as a regular expression.
    static constexpr std::size_t MAX_CONDITION_LENGTH = 1024;

    // A schedule's or search's file-name condition: the text as a regular
    // expression searched in the name (case-insensitive with ignoreCase);
    // when it is not a valid expression, its ";" pieces holding "*" or "?" as
    // wildcard patterns (case-sensitive), true when one matches. A condition
    // longer than MAX_CONDITION_LENGTH, or an expression whose matching
    // exceeds the engine's complexity bound, matches nothing.
    static bool MatchCondition(const std::wstring& fileName, const std::wstring& condition, bool ignoreCase);

private:
    std::wstring m_fileName;
    std::wstring m_compareFileName;
    bool m_result = false;
};
