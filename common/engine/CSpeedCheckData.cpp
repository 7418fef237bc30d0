#include "common/engine/CSpeedCheckData.h"

#include <cmath>
#include <limits>

#include "common/core/CorvJson.h"

namespace {

const wchar_t* const SESSION_INFO_KEY = L"speedCheckSessionInfo";
const wchar_t* const SLICE_INFO_KEY = L"speedCheckSliceInfo";
const wchar_t* const MIN_KEY = L"minMBytePerSecond";
const wchar_t* const MAX_KEY = L"maxMBytePerSecond";
const wchar_t* const VALUE_KEY = L"value";

const double DEFAULT_MIN = 0.0;
const double DEFAULT_MAX = 99999.0;

// Bounds are read back as integers, so integral values go out as JSON integers.
void SetBound(WValue& target, double bound)
{
    if (std::isfinite(bound) && std::floor(bound) == bound &&
        bound >= static_cast<double>(std::numeric_limits<int64_t>::min()) &&
        bound < static_cast<double>(std::numeric_limits<int64_t>::max())) {
        target.SetInt64(static_cast<int64_t>(bound));
    } else {
        target.SetDouble(bound);
    }
}

// A member that is present and not null, or nullptr.
const WValue* PresentMember(const WValue& object, const wchar_t* name)
{
    WValue::ConstMemberIterator it = object.FindMember(name);
    if (it == object.MemberEnd() || it->value.IsNull()) {
        return nullptr;
    }
    return &it->value;
}

}  // namespace

// ---------------------------------------------------------------- item

CSpeedCheckItem::CSpeedCheckItem() : m_minMBytePerSecond(DEFAULT_MIN), m_maxMBytePerSecond(DEFAULT_MAX), m_value(0) {}

void CSpeedCheckItem::SetMinMBytePerSecond(double value) { m_minMBytePerSecond = value; }
double CSpeedCheckItem::GetMinMBytePerSecond() const { return m_minMBytePerSecond; }
void CSpeedCheckItem::SetMaxMBytePerSecond(double value) { m_maxMBytePerSecond = value; }
double CSpeedCheckItem::GetMaxMBytePerSecond() const { return m_maxMBytePerSecond; }
void CSpeedCheckItem::SetValue(int value) { m_value = value; }
int CSpeedCheckItem::GetValue() const { return m_value; }

bool CSpeedCheckItem::Matches(double mbytePerSecond) const
{
    if (!(mbytePerSecond >= m_minMBytePerSecond)) {
        return false;
    }
    return m_maxMBytePerSecond <= 0.0 || mbytePerSecond <= m_maxMBytePerSecond;
}

void CSpeedCheckItem::MakeJson(WAllocator& allocator, WValue& value) const
{
    if (!value.IsObject()) {
        value.SetObject();
    }
    WValue minValue;
    SetBound(minValue, m_minMBytePerSecond);
    WValue maxValue;
    SetBound(maxValue, m_maxMBytePerSecond);
    value.AddMember(WValue(MIN_KEY, allocator), minValue, allocator);
    value.AddMember(WValue(MAX_KEY, allocator), maxValue, allocator);
    value.AddMember(WValue(VALUE_KEY, allocator), WValue(m_value), allocator);
}

// ---------------------------------------------------------------- list

CSpeedCheckItemList::CSpeedCheckItemList() = default;

void CSpeedCheckItemList::ClearSpeedCheckItemList() { m_items.clear(); }

void CSpeedCheckItemList::AddSpeedCheckItem(int minMBytePerSecond, int maxMBytePerSecond, int value)
{
    CSpeedCheckItem item;
    item.SetMinMBytePerSecond(static_cast<double>(minMBytePerSecond));
    item.SetMaxMBytePerSecond(static_cast<double>(maxMBytePerSecond));
    item.SetValue(value);
    m_items.push_back(item);
}

int CSpeedCheckItemList::GetCurrectSpeedCheckItem(double mbytePerSecond) const
{
    for (const CSpeedCheckItem& item : m_items) {
        if (item.Matches(mbytePerSecond)) {
            return item.GetValue();
        }
    }
    return 0;
}

void CSpeedCheckItemList::SetSpeedCheckItemList(const WValue& value)
{
    if (!value.IsArray()) {
        return;
    }
    for (WValue::ConstValueIterator element = value.Begin(); element != value.End(); ++element) {
        // Only objects describe rows; anything else is skipped.
        if (!element->IsObject()) {
            continue;
        }
        CSpeedCheckItem item;
        if (const WValue* member = PresentMember(*element, MIN_KEY)) {
            item.SetMinMBytePerSecond(static_cast<double>(JsonValueToInt(*member, 0)));
        }
        if (const WValue* member = PresentMember(*element, MAX_KEY)) {
            item.SetMaxMBytePerSecond(static_cast<double>(JsonValueToInt(*member, 0)));
        }
        if (const WValue* member = PresentMember(*element, VALUE_KEY)) {
            item.SetValue(JsonValueToInt(*member, 0));
        }
        m_items.push_back(item);
    }
}

void CSpeedCheckItemList::MakeJson(WAllocator& allocator, WValue& value) const
{
    if (!value.IsArray()) {
        value.SetArray();
    }
    for (const CSpeedCheckItem& item : m_items) {
        WValue row(rapidjson::kObjectType);
        item.MakeJson(allocator, row);
        value.PushBack(row, allocator);
    }
}

size_t CSpeedCheckItemList::Count() const { return m_items.size(); }

const CSpeedCheckItem& CSpeedCheckItemList::Item(size_t index) const { return m_items.at(index); }

// ---------------------------------------------------------------- tables

CSpeedCheckData::CSpeedCheckData() = default;

CSpeedCheckData::~CSpeedCheckData() = default;

void CSpeedCheckData::Clear()
{
    m_sessionInfo.ClearSpeedCheckItemList();
    m_sliceInfo.ClearSpeedCheckItemList();
}

int CSpeedCheckData::GetSessionCount(double mbytePerSecond) const
{
    return m_sessionInfo.GetCurrectSpeedCheckItem(mbytePerSecond);
}

int CSpeedCheckData::GetSliceSize(double mbytePerSecond) const
{
    return m_sliceInfo.GetCurrectSpeedCheckItem(mbytePerSecond);
}

bool CSpeedCheckData::SetSpeedCheckData(const WValue& value)
{
    if (!value.IsObject()) {
        return false;
    }
    if (const WValue* member = PresentMember(value, SESSION_INFO_KEY)) {
        m_sessionInfo.ClearSpeedCheckItemList();
        m_sessionInfo.SetSpeedCheckItemList(*member);
    }
    if (const WValue* member = PresentMember(value, SLICE_INFO_KEY)) {
        m_sliceInfo.ClearSpeedCheckItemList();
        m_sliceInfo.SetSpeedCheckItemList(*member);
    }
    return true;
}

bool CSpeedCheckData::SetSpeedCheckData(const std::wstring& text)
{
    if (text.find(L'\0') != std::wstring::npos) {
        return false;
    }
    WDocument document;
    ParseWideJson(document, text);
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }
    return SetSpeedCheckData(static_cast<const WValue&>(document));
}

bool CSpeedCheckData::SetSpeedCheckData(const wchar_t* text)
{
    if (text == nullptr) {
        return false;
    }
    return SetSpeedCheckData(std::wstring(text));
}

void CSpeedCheckData::MakeJson(WDocument& document) const
{
    if (!document.IsObject()) {
        document.SetObject();
    }
    WAllocator& allocator = document.GetAllocator();
    WValue session(rapidjson::kArrayType);
    m_sessionInfo.MakeJson(allocator, session);
    WValue slice(rapidjson::kArrayType);
    m_sliceInfo.MakeJson(allocator, slice);
    document.AddMember(WValue(SESSION_INFO_KEY, allocator), session, allocator);
    document.AddMember(WValue(SLICE_INFO_KEY, allocator), slice, allocator);
}

const CSpeedCheckItemList& CSpeedCheckData::GetSessionInfo() const { return m_sessionInfo; }

const CSpeedCheckItemList& CSpeedCheckData::GetSliceInfo() const { return m_sliceInfo; }
