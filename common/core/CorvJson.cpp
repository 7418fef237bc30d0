#include "common/core/CorvJson.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/core/CorvUtility.h"

namespace {

using Utf8Value = rapidjson::Value;

// Text of a string value up to its first NUL, in the value's own character type.
template <typename Ch>
std::basic_string<Ch> StringOf(const rapidjson::GenericValue<rapidjson::UTF8<Ch>>& value)
{
    return std::basic_string<Ch>(value.GetString());
}
template <typename Ch>
std::basic_string<Ch> StringOf(const rapidjson::GenericValue<rapidjson::UTF32<Ch>>& value)
{
    return std::basic_string<Ch>(value.GetString());
}

// Text of a string value (up to NUL) as UTF-8 for the decimal conversion.
std::string AsUtf8(const WValue& value) { return WideToUtf8(StringOf(value)); }
std::string AsUtf8(const Utf8Value& value) { return StringOf(value); }
std::wstring AsWide(const WValue& value) { return StringOf(value); }
std::wstring AsWide(const Utf8Value& value) { return Utf8ToWide(StringOf(value)); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename V>
bool ToBool(const V& value, bool defaultValue)
{
    if (value.IsBool())
        return value.GetBool();
    if (value.IsString()) {
        // Only ASCII letters are lower-cased; any text but "false" is true.
        std::string text = AsUtf8(value);
        for (char& c : text)
            c = LowerAscii(c);
        return text != "false";
    }
    if (value.IsNumber()) {
        uint32_t low = 0;
        if (value.IsUint64())
            low = static_cast<uint32_t>(value.GetUint64());
        else if (value.IsInt64())
            low = static_cast<uint32_t>(static_cast<uint64_t>(value.GetInt64()));
        else
            return value.GetDouble() != 0.0 ? true : defaultValue;
        return low != 0 ? true : defaultValue;
    }
    return defaultValue;
}

template <typename V>
int ToInt(const V& value, int defaultValue)
{
    if (value.IsNumber())
        return value.IsInt() ? value.GetInt() : defaultValue;
    if (value.IsString()) {
        int32_t v = 0;
        return DecimalTextToInt32(AsUtf8(value), v) ? v : defaultValue;
    }
    return defaultValue;
}

template <typename V>
long ToLong(const V& value, long defaultValue)
{
    if (value.IsNumber()) {
        if (!value.IsInt64())
            return defaultValue;
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.GetInt64())));
    }
    if (value.IsString()) {
        int32_t v = 0;
        return DecimalTextToInt32(AsUtf8(value), v) ? v : defaultValue;
    }
    return defaultValue;
}

template <typename V>
intmax_t ToIntmax(const V& value, intmax_t defaultValue)
{
    if (value.IsNumber())
        return value.IsInt64() ? value.GetInt64() : defaultValue;
    if (value.IsString()) {
        int64_t v = 0;
        return DecimalTextToInt64(AsUtf8(value), v) ? v : defaultValue;
    }
    return defaultValue;
}

template <typename V>
uintmax_t ToUIntmax(const V& value, uintmax_t defaultValue)
{
    if (value.IsNumber())
        return value.IsUint64() ? value.GetUint64() : defaultValue;
    if (value.IsString()) {
        uint64_t v = 0;
        return DecimalTextToUInt64(AsUtf8(value), v) ? v : defaultValue;
    }
    return defaultValue;
}

// Number, boolean or string as UTF-8; false when the value has none of these kinds.
template <typename V>
bool ScalarText(const V& value, std::string& out)
{
    if (value.IsBool()) {
        out = value.GetBool() ? "true" : "false";
        return true;
    }
    if (value.IsNumber()) {
        if (value.IsUint64()) {
            out = std::to_string(value.GetUint64());
        } else if (value.IsInt64()) {
            out = std::to_string(value.GetInt64());
        } else {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.*g", 17, value.GetDouble());
            out = buffer;
            // The C library formats with the process locale's decimal point.
            const char* point = std::localeconv()->decimal_point;
            if (point && *point && std::string(point) != ".") {
                const std::string::size_type at = out.find(point);
                if (at != std::string::npos)
                    out.replace(at, std::strlen(point), ".");
            }
        }
        return true;
    }
    return false;
}

template <typename V>
std::string ToString(const V& value, const std::string& defaultValue)
{
    if (value.IsString())
        return AsUtf8(value);
    std::string text;
    return ScalarText(value, text) ? text : defaultValue;
}

template <typename V>
std::wstring ToWideString(const V& value, const std::wstring& defaultValue)
{
    if (value.IsString())
        return AsWide(value);
    std::string text;
    return ScalarText(value, text) ? Utf8ToWide(text) : defaultValue;
}

}  // namespace

bool JsonValueToBool(const WValue& value, bool defaultValue) { return ToBool(value, defaultValue); }
bool JsonValueToBool(const Utf8Value& value, bool defaultValue) { return ToBool(value, defaultValue); }
int JsonValueToInt(const WValue& value, int defaultValue) { return ToInt(value, defaultValue); }
int JsonValueToInt(const Utf8Value& value, int defaultValue) { return ToInt(value, defaultValue); }
long JsonValueToLong(const WValue& value, long defaultValue) { return ToLong(value, defaultValue); }
long JsonValueToLong(const Utf8Value& value, long defaultValue) { return ToLong(value, defaultValue); }
intmax_t JsonValueToIntmax_t(const WValue& value, intmax_t defaultValue) { return ToIntmax(value, defaultValue); }
intmax_t JsonValueToIntmax_t(const Utf8Value& value, intmax_t defaultValue) { return ToIntmax(value, defaultValue); }
uintmax_t JsonValueToUIntmax_t(const WValue& value, uintmax_t defaultValue) { return ToUIntmax(value, defaultValue); }
uintmax_t JsonValueToUIntmax_t(const Utf8Value& value, uintmax_t defaultValue)
{
    return ToUIntmax(value, defaultValue);
}

bool JsonValueToSize(const WValue& value, uint64_t& size)
{
    if (value.IsUint64()) {
        size = value.GetUint64();
        return true;
    }
    return value.IsString() && SizeTextToUInt64(AsUtf8(value), size);
}

std::string JsonValueToString(const WValue& value, const std::string& defaultValue)
{
    return ToString(value, defaultValue);
}
std::string JsonValueToString(const Utf8Value& value, const std::string& defaultValue)
{
    return ToString(value, defaultValue);
}
std::wstring JsonValueToWideString(const WValue& value, const std::wstring& defaultValue)
{
    return ToWideString(value, defaultValue);
}
std::wstring JsonValueToWideString(const Utf8Value& value, const std::wstring& defaultValue)
{
    return ToWideString(value, defaultValue);
}

namespace corvjson {

namespace {

template <typename V, typename Ch>
const V& MemberOf(const V& object, const Ch* name)
{
    static const V null;
    if (!object.IsObject())
        return null;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? null : it->value;
}

}  // namespace

const WValue& Member(const WValue& object, const wchar_t* name) { return MemberOf(object, name); }
const Utf8Value& Member(const Utf8Value& object, const char* name) { return MemberOf(object, name); }

std::wstring Text(const WValue& object, const wchar_t* name, const std::wstring& defaultValue)
{
    return ToWideString(Member(object, name), defaultValue);
}
std::string Utf8(const WValue& object, const wchar_t* name, const std::string& defaultValue)
{
    return ToString(Member(object, name), defaultValue);
}
bool Bool(const WValue& object, const wchar_t* name, bool defaultValue)
{
    return ToBool(Member(object, name), defaultValue);
}
int Int(const WValue& object, const wchar_t* name, int defaultValue)
{
    return ToInt(Member(object, name), defaultValue);
}
int64_t Int64(const WValue& object, const wchar_t* name, int64_t defaultValue)
{
    return ToIntmax(Member(object, name), defaultValue);
}
uint64_t UInt64(const WValue& object, const wchar_t* name, uint64_t defaultValue)
{
    return ToUIntmax(Member(object, name), defaultValue);
}

std::wstring Text(const Utf8Value& object, const char* name, const std::wstring& defaultValue)
{
    return ToWideString(Member(object, name), defaultValue);
}
std::string Utf8(const Utf8Value& object, const char* name, const std::string& defaultValue)
{
    return ToString(Member(object, name), defaultValue);
}
bool Bool(const Utf8Value& object, const char* name, bool defaultValue)
{
    return ToBool(Member(object, name), defaultValue);
}
int Int(const Utf8Value& object, const char* name, int defaultValue)
{
    return ToInt(Member(object, name), defaultValue);
}
int64_t Int64(const Utf8Value& object, const char* name, int64_t defaultValue)
{
    return ToIntmax(Member(object, name), defaultValue);
}
uint64_t UInt64(const Utf8Value& object, const char* name, uint64_t defaultValue)
{
    return ToUIntmax(Member(object, name), defaultValue);
}
std::vector<std::string> Utf8List(const Utf8Value& object, const char* name)
{
    std::vector<std::string> items;
    const Utf8Value& list = Member(object, name);
    if (!list.IsArray())
        return items;
    for (const Utf8Value& item : list.GetArray()) {
        std::string text = ToString(item, std::string());
        if (!text.empty())
            items.push_back(std::move(text));
    }
    return items;
}

bool ParseContainer(WDocument& document, const std::wstring& text)
{
    return !ParseWideJson(document, text).HasParseError() && (document.IsObject() || document.IsArray());
}
bool ParseContainer(rapidjson::Document& document, const std::string& text)
{
    return !ParseUtf8Json(document, text).HasParseError() && (document.IsObject() || document.IsArray());
}

}  // namespace corvjson

void CopyJsonValue(WValue& target, const WValue& source, WAllocator& allocator)
{
    switch (source.GetType()) {
    case rapidjson::kNullType:
        target.SetNull();
        break;
    case rapidjson::kFalseType:
        target.SetBool(false);
        break;
    case rapidjson::kTrueType:
        target.SetBool(true);
        break;
    case rapidjson::kStringType: {
        const std::wstring text(source.GetString());
        target.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
        break;
    }
    case rapidjson::kNumberType:
        if (source.IsUint64())
            target.SetUint64(source.GetUint64());
        else if (source.IsInt())
            target.SetInt(source.GetInt());
        else if (source.IsDouble())
            target.SetDouble(source.GetDouble());
        else
            target.SetInt64(source.GetInt64());
        break;
    case rapidjson::kArrayType:
        target.SetArray();
        target.Reserve(source.Size(), allocator);
        for (const WValue& element : source.GetArray()) {
            WValue copy;
            CopyJsonValue(copy, element, allocator);
            target.PushBack(copy, allocator);
        }
        break;
    case rapidjson::kObjectType:
        target.SetObject();
        for (const auto& member : source.GetObject()) {
            WValue name;
            WValue copy;
            CopyJsonValue(name, member.name, allocator);
            CopyJsonValue(copy, member.value, allocator);
            target.AddMember(name, copy, allocator);
        }
        break;
    }
}

std::wstring JsonToWideString(const WValue& value)
{
    WStringBuffer buffer;
    WWriter writer(buffer);
    value.Accept(writer);
    return std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}

std::string JsonToUtf8String(const WValue& value)
{
    rapidjson::StringBuffer buffer;
    WToUtf8Writer writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

template <typename Char>
bool DepthWithin(const Char* text, std::size_t length, int maxDepth)
{
    if (text == nullptr)
        return true;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < length && text[i] != Char(0); ++i) {
        const Char c = text[i];
        if (inString) {
            if (c == Char('\\'))
                ++i;  // the escaped character never ends the string
            else if (c == Char('"'))
                inString = false;
        } else if (c == Char('"')) {
            inString = true;
        } else if (c == Char('[') || c == Char('{')) {
            if (++depth > maxDepth)
                return false;
        } else if ((c == Char(']') || c == Char('}')) && depth > 0) {
            --depth;
        }
    }
    return true;
}

template <typename Document, typename Char>
Document& RefuseTooDeep(Document& document)
{
    // An empty text leaves the document with a parse error.
    static const Char empty[1] = {Char(0)};
    return document.template Parse<rapidjson::kParseIterativeFlag>(empty);
}

}  // namespace

bool JsonDepthWithin(const wchar_t* text, std::size_t length, int maxDepth)
{
    return DepthWithin(text, length, maxDepth);
}

bool JsonDepthWithin(const char* text, std::size_t length, int maxDepth) { return DepthWithin(text, length, maxDepth); }

WDocument& ParseWideJson(WDocument& document, const std::wstring& text)
{
    if (!JsonDepthWithin(text.c_str(), text.size()))
        return RefuseTooDeep<WDocument, wchar_t>(document);
    return document.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
}

rapidjson::Document& ParseUtf8Json(rapidjson::Document& document, const char* text, std::size_t length)
{
    if (text == nullptr || !JsonDepthWithin(text, length))
        return RefuseTooDeep<rapidjson::Document, char>(document);
    if (length == static_cast<std::size_t>(-1))
        return document.Parse<rapidjson::kParseIterativeFlag>(text);
    return document.Parse<rapidjson::kParseIterativeFlag>(text, length);
}
