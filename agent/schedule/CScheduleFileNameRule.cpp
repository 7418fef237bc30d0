#include "agent/schedule/CScheduleFileNameRule.h"

#include <boost/regex.hpp>

#include "common/core/CorvUtility.h"
#include "shared/schedule/CCompareConditionFileName.h"

struct CScheduleFileNameRule::Expression {
    boost::wregex regex;
};

CScheduleFileNameRule::CScheduleFileNameRule(const std::wstring& condition, bool ignoreCase)
{
    if (condition.size() > CCompareConditionFileName::MAX_CONDITION_LENGTH) {
        m_tooLong = true;
        return;
    }
    try {
        boost::regex_constants::syntax_option_type flags = boost::regex_constants::perl;
        if (ignoreCase)
            flags |= boost::regex_constants::icase;
        std::unique_ptr<Expression> expression(new Expression);
        expression->regex.assign(condition, flags);
        m_expression = std::move(expression);
        return;
    } catch (const std::exception&) {
    }
    for (const std::wstring& piece : Split(condition, L";")) {
        if (piece.find_first_of(L"*?") != std::wstring::npos)
            m_wildcards.push_back(piece);
    }
}

CScheduleFileNameRule::~CScheduleFileNameRule() = default;

bool CScheduleFileNameRule::Matches(const std::wstring& fileName) const
{
    if (m_tooLong)
        return false;
    if (m_expression) {
        try {
            return boost::regex_search(fileName, m_expression->regex);
        } catch (const std::exception&) {
            return false;  // over the engine's complexity bound
        }
    }
    for (const std::wstring& piece : m_wildcards) {
        if (CCompareConditionFileName(fileName, piece).Run())
            return true;
    }
    return false;
}
