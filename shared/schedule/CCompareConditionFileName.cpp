#include "shared/schedule/CCompareConditionFileName.h"

#include "common/core/CorvUtility.h"

#include <boost/regex.hpp>

namespace {

// Whole-name match; only the last "*" is returned to, so the work is at most
// the product of the two lengths.
bool WildcardMatch(const wchar_t* pattern, const wchar_t* name)
{
    const wchar_t* p = pattern;
    const wchar_t* n = name;
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;

    while (*n != L'\0' && *p != L'*') {
        if (*p != L'?' && *p != *n)
            return false;
        ++p;
        ++n;
    }
    while (*n != L'\0') {
        if (*p == L'*') {
            if (*++p == L'\0')
                return true;
            star = p;
            resume = n + 1;
        } else if (*p == L'?' || *p == *n) {
            ++p;
            ++n;
        } else {
            p = star;
            n = resume++;
        }
    }
    while (*p == L'*')
        ++p;
    return *p == L'\0';
}

}  // namespace

CCompareConditionFileName::CCompareConditionFileName(std::wstring fileName, std::wstring compareFileName)
    : m_fileName(std::move(fileName)), m_compareFileName(std::move(compareFileName))
{
}

CCompareConditionFileName::~CCompareConditionFileName() = default;

bool CCompareConditionFileName::Run()
{
    m_result = false;
    if (WildcardMatch(m_compareFileName.c_str(), m_fileName.c_str()))
        m_result = true;
    return m_result;
}

bool CCompareConditionFileName::Compare(const wchar_t* pattern, const wchar_t* name) const
{
    if (pattern == nullptr || name == nullptr)
        return false;
    return WildcardMatch(pattern, name);
}

bool CCompareConditionFileName::MatchCondition(const std::wstring& fileName, const std::wstring& condition,
                                               bool ignoreCase)
{
    if (condition.size() > MAX_CONDITION_LENGTH)
        return false;
    bool isExpression = true;
    boost::wregex expression;
    try {
        boost::regex_constants::syntax_option_type flags = boost::regex_constants::perl;
        if (ignoreCase)
            flags |= boost::regex_constants::icase;
        expression.assign(condition, flags);
    } catch (const std::exception&) {
        isExpression = false;
    }
    if (isExpression) {
        try {
            return boost::regex_search(fileName, expression);
        } catch (const std::exception&) {
            // matching exceeded the engine's complexity bound
            return false;
        }
    }
    for (const std::wstring& piece : Split(condition, L";")) {
        if (piece.find_first_of(L"*?") == std::wstring::npos)
            continue;
        if (CCompareConditionFileName(fileName, piece).Run())
            return true;
    }
    return false;
}
