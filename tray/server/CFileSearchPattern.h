// The name pattern of one file search, compiled once: a Perl regular expression
// searched in the name (case-insensitive on request); a text that is not a valid
// expression, or is longer than MAX_EXPRESSION_LENGTH, is taken as ";"-separated
// wildcard pieces ("*" any run, "?" one character, whole name, case-sensitive), of
// which only the pieces holding "*" or "?" count.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace boost {
template <class charT>
class cpp_regex_traits;
template <class charT, class traits>
class basic_regex;
}  // namespace boost

class CFileSearchPattern {
public:
    static constexpr std::size_t MAX_EXPRESSION_LENGTH = 1024;

    CFileSearchPattern(const std::wstring& pattern, bool caseInsensitive);
    ~CFileSearchPattern();
    CFileSearchPattern(const CFileSearchPattern&) = delete;
    CFileSearchPattern& operator=(const CFileSearchPattern&) = delete;

    bool IsExpression() const { return m_expression != nullptr; }
    // A match too complex for the expression engine counts as no match.
    bool Match(const std::wstring& name) const;

private:
    using Expression = boost::basic_regex<wchar_t, boost::cpp_regex_traits<wchar_t>>;
    std::unique_ptr<Expression> m_expression;
    std::vector<std::wstring> m_wildcards;
};
