#include "common/datamodel/MFTJsonUtil.h"

namespace mftjson {

void AddString(WValue& object, const std::wstring& key, const std::wstring& text, WAllocator& allocator)
{
    WValue name(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), allocator);
    WValue value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    object.AddMember(name, value, allocator);
}

void AddString(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator)
{
    AddString(object, std::wstring(key), text, allocator);
}

void AddFlag(WValue& object, const wchar_t* key, bool value, WAllocator& allocator)
{
    AddString(object, key, value ? L"true" : L"false", allocator);
}

void AddDecimal(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator)
{
    AddString(object, key, std::to_wstring(value), allocator);
}

void AddDecimal(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator)
{
    AddString(object, key, std::to_wstring(value), allocator);
}

}  // namespace mftjson
