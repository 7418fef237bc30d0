/*
 * Builds the small JSON answers as wide-string rapidjson documents and writes them out as UTF-8
 * text. Every answer starts with "value", since rapidjson keeps members in the order they were
 * added. Keys and texts are copied into the document's allocator, so the caller's strings need not
 * outlive the call.
 */
#include "agent/web/WebJson.h"

namespace webjson {

namespace {

std::string Compact(const WValue& value) { return JsonToUtf8String(value); }

}  // namespace

void SetMember(WDocument& document, const wchar_t* name, WValue& value)
{
    // AddMember is only valid on an object; for other documents nothing changes and value is not
    // consumed.
    if (!document.IsObject())
        return;
    // Erased in place, so that the other members keep their order.
    while (document.EraseMember(name)) {
    }
    // AddMember moves value and leaves it null, so it must come from this document's allocator and
    // not be reused. Setting a to 4 in {"a":1,"b":2,"a":3} gives {"b":2,"a":4}.
    document.AddMember(WValue(name, document.GetAllocator()), value, document.GetAllocator());
}

void SetMember(WDocument& document, const wchar_t* name, const std::wstring& text)
{
    // The explicit length keeps embedded null characters.
    WValue value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), document.GetAllocator());
    SetMember(document, name, value);
}

std::string Result(bool value, int error)
{
    WDocument document(rapidjson::kObjectType);
    document.AddMember(L"value", WValue(value), document.GetAllocator());
    // Result(true, 0) gives {"value":true}; Result(false, 5) gives {"value":false,"error":5}.
    if (error != 0)
        document.AddMember(L"error", WValue(error), document.GetAllocator());
    return Compact(document);
}

std::string Result(bool value, const std::wstring& key, const std::wstring& text)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", WValue(value), allocator);
    document.AddMember(WValue(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), allocator),
                       WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
    return Compact(document);
}

std::string ResultCode(bool value, const std::wstring& key, int code)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", WValue(value), allocator);
    document.AddMember(WValue(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), allocator), WValue(code),
                       allocator);
    return Compact(document);
}

std::string ValueText(const std::wstring& text)
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"value", WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                       allocator);
    return Compact(document);
}

}  // namespace webjson
