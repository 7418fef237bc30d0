#include "common/datamodel/MFTJsonUtil.h"

namespace mftjson {

const WValue& Member(const WValue& value, const wchar_t* name) {
    static const WValue null;
    if (!value.IsObject()) return null;
    WValue::ConstMemberIterator it = value.FindMember(name);
    return it != value.MemberEnd() ? it->value : null;
}

void AddString(WValue& object, const std::wstring& key, const std::wstring& text, WAllocator& allocator) {
    WValue name(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), allocator);
    WValue value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    object.AddMember(name, value, allocator);
}

void AddString(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator) {
    AddString(object, std::wstring(key), text, allocator);
}

void AddFlag(WValue& object, const wchar_t* key, bool value, WAllocator& allocator) {
    AddString(object, key, value ? L"true" : L"false", allocator);
}

void AddDecimal(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator) {
    AddString(object, key, std::to_wstring(value), allocator);
}

void AddDecimal(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator) {
    AddString(object, key, std::to_wstring(value), allocator);
}

std::wstring Write(const WValue& value) {
    WStringBuffer buffer;
    WWriter writer(buffer);
    value.Accept(writer);
    return std::wstring(buffer.GetString());  // control characters are escaped: no NUL inside
}

std::wstring ReadText(const WValue& value, const wchar_t* name) {
    return JsonValueToWideString(Member(value, name), std::wstring());
}

std::string ReadNarrowText(const WValue& value, const wchar_t* name) {
    return JsonValueToString(Member(value, name), std::string());
}

bool ReadFlag(const WValue& value, const wchar_t* name) { return JsonValueToBool(Member(value, name), false); }

uint64_t ReadUInt64(const WValue& value, const wchar_t* name) {
    return JsonValueToUIntmax_t(Member(value, name), 0);
}

int ReadInt(const WValue& value, const wchar_t* name) { return JsonValueToInt(Member(value, name), 0); }

}  // namespace mftjson
