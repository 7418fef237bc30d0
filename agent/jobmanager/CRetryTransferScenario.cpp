#include "agent/jobmanager/CRetryTransferScenario.h"

const wchar_t* const CRetryTransferScenario::DEFAULT_SCENARIO =
    L"{\"retryTransferScenario\":["
    L"{\"minReteryCount\":0,\"maxReteryCount\":10,\"delaySecond\":0},"
    L"{\"minReteryCount\":11,\"maxReteryCount\":60,\"delaySecond\":30},"
    L"{\"minReteryCount\":61,\"maxReteryCount\":110,\"delaySecond\":180},"
    L"{\"minReteryCount\":111,\"maxReteryCount\":160,\"delaySecond\":1800},"
    L"{\"minReteryCount\":161,\"maxReteryCount\":2147483646,\"delaySecond\":3600}]}";

CRetryTransferScenario::CRetryTransferScenario() { SetRetryTransferScenario(std::wstring(DEFAULT_SCENARIO)); }

namespace {

int32_t MemberInt(const WValue& row, const wchar_t* name)
{
    auto member = row.FindMember(name);
    if (member == row.MemberEnd() || member->value.IsNull())
        return 0;
    return JsonValueToInt(member->value, 0);
}

}  // namespace

void CRetryTransferScenario::SetRetryTransferScenario(const std::wstring& text)
{
    WDocument document;
    ParseWideJson(document, text);
    if (document.HasParseError() || !document.IsObject())
        return;
    auto member = document.FindMember(L"retryTransferScenario");
    if (member != document.MemberEnd())
        SetRetryTransferScenario(member->value);
}

void CRetryTransferScenario::SetRetryTransferScenario(const WValue& value)
{
    if (!value.IsArray() || value.Empty())
        return;
    for (const WValue& row : value.GetArray()) {
        // An element that is not an object is a row of zeros.
        if (!row.IsObject()) {
            m_items.emplace_back();
            continue;
        }
        m_items.emplace_back(MemberInt(row, L"minReteryCount"), MemberInt(row, L"maxReteryCount"),
                             MemberInt(row, L"delaySecond"));
    }
}

void CRetryTransferScenario::AddRetryTransferScenarioItem(int32_t minimumCount, int32_t maximumCount,
                                                          int32_t delaySeconds)
{
    m_items.emplace_back(minimumCount, maximumCount, delaySeconds);
}

void CRetryTransferScenario::ClearRetryTransferScenario() { m_items.clear(); }

int32_t CRetryTransferScenario::GetDelaySecond(int32_t retryCount) const
{
    if (retryCount < 0)
        return 0;
    for (const CRetryTransferScenarioItem& item : m_items) {
        if (item.Covers(retryCount))
            return item.GetDelaySecond();
    }
    return FALLBACK_DELAY_SECOND;
}
