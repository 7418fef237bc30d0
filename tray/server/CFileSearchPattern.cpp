#include "tray/server/CFileSearchPattern.h"

#include <boost/regex.hpp>

#include "common/core/CorvUtility.h"
#include "shared/schedule/CCompareConditionFileName.h"

CFileSearchPattern::CFileSearchPattern(const std::wstring& pattern, bool caseInsensitive)
{
    if (pattern.size() <= MAX_EXPRESSION_LENGTH) {
        try {
            boost::regex_constants::syntax_option_type flags = boost::regex_constants::perl;
            if (caseInsensitive)
                flags |= boost::regex_constants::icase;
            m_expression.reset(new Expression(pattern, flags));
            return;
        } catch (const std::exception&) {
            m_expression.reset();
        }
    }
    for (const std::wstring& piece : Split(pattern, L";"))
        if (piece.find_first_of(L"*?") != std::wstring::npos)
            m_wildcards.push_back(piece);
}

CFileSearchPattern::~CFileSearchPattern() = default;

bool CFileSearchPattern::Match(const std::wstring& name) const
{
    if (m_expression) {
        try {
            return boost::regex_search(name, *m_expression);
        } catch (const std::exception&) {
            return false;
        }
    }
    const CCompareConditionFileName wildcard{std::wstring(), std::wstring()};
    for (const std::wstring& piece : m_wildcards)
        if (wildcard.Compare(piece.c_str(), name.c_str()))
            return true;
    return false;
}
