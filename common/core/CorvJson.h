// JSON document types of the system and the forgiving readers every reader of
// requests, answers, stored rows and configuration files goes through.
//
// Wide documents hold one code point per wchar_t (UTF-32); the configuration
// files are read as UTF-8 documents (rapidjson::Document / rapidjson::Value).
// The build defines RAPIDJSON_ASSERT as a no-op, so a missing member read with
// operator[] yields a null value (which the readers turn into their default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using WEncoding = rapidjson::UTF32<wchar_t>;
using WDocument = rapidjson::GenericDocument<WEncoding>;
using WValue = rapidjson::GenericValue<WEncoding>;
using WAllocator = WDocument::AllocatorType;
using WStringBuffer = rapidjson::GenericStringBuffer<WEncoding>;
// Compact writer of a wide document into wide text.
using WWriter = rapidjson::Writer<WStringBuffer, WEncoding, WEncoding>;
// Compact writer of a wide document into UTF-8 text.
using WToUtf8Writer = rapidjson::Writer<rapidjson::StringBuffer, WEncoding, rapidjson::UTF8<>>;

// Deepest nesting of arrays and objects that a parsed text may have (the system's own
// texts nest a few levels; 64 levels of a recursive writer fit a 64 KiB thread stack).
// Texts from other programs and machines are parsed only through the functions below: a
// deeper text is a parse error, so no parse, copy, writer or destructor recurses without
// a bound.
inline constexpr int MAX_JSON_DEPTH = 64;

// Whether the text (length units, or up to its first NUL when length is npos) nests
// arrays and objects at most maxDepth deep; brackets inside strings do not count.
bool JsonDepthWithin(const wchar_t* text, std::size_t length, int maxDepth = MAX_JSON_DEPTH);
bool JsonDepthWithin(const char* text, std::size_t length, int maxDepth = MAX_JSON_DEPTH);

// Parses wide text (up to its first NUL) iteratively; a text nested deeper than
// MAX_JSON_DEPTH gives a parse error. RapidJSON 1.1's Parse(text, length) does not
// compile for wide documents.
WDocument& ParseWideJson(WDocument& document, const std::wstring& text);
// The same for UTF-8 documents: length bytes, or up to the first NUL when length is npos.
rapidjson::Document& ParseUtf8Json(rapidjson::Document& document, const char* text,
                                   std::size_t length = static_cast<std::size_t>(-1));
inline rapidjson::Document& ParseUtf8Json(rapidjson::Document& document, const std::string& text)
{
    return ParseUtf8Json(document, text.c_str(), text.size());
}

// Readers: never fail; a value of a kind they cannot take gives the default.
bool JsonValueToBool(const WValue& value, bool defaultValue);
bool JsonValueToBool(const rapidjson::Value& value, bool defaultValue);

int JsonValueToInt(const WValue& value, int defaultValue);
int JsonValueToInt(const rapidjson::Value& value, int defaultValue);

// Result always lies in the 32-bit signed range.
long JsonValueToLong(const WValue& value, long defaultValue);
long JsonValueToLong(const rapidjson::Value& value, long defaultValue);

intmax_t JsonValueToIntmax_t(const WValue& value, intmax_t defaultValue);
intmax_t JsonValueToIntmax_t(const rapidjson::Value& value, intmax_t defaultValue);

uintmax_t JsonValueToUIntmax_t(const WValue& value, uintmax_t defaultValue);
uintmax_t JsonValueToUIntmax_t(const rapidjson::Value& value, uintmax_t defaultValue);
// A size from outside: a JSON integer from 0 to 2^64-1, or a text of decimal digits
// only; false (size unchanged) for anything else, negative and fractional numbers included.
bool JsonValueToSize(const WValue& value, uint64_t& size);

// UTF-8 result.
std::string JsonValueToString(const WValue& value, const std::string& defaultValue);
std::string JsonValueToString(const rapidjson::Value& value, const std::string& defaultValue);

std::wstring JsonValueToWideString(const WValue& value, const std::wstring& defaultValue);
std::wstring JsonValueToWideString(const rapidjson::Value& value, const std::wstring& defaultValue);

// Member access: a missing member, or any member of a value that is not an object, reads
// as a null value, so each typed read gives its default. The typed reads convert with the
// JsonValueTo* rules above (a string "12" read as int is 12, a boolean read as text is
// "true", null and missing alike give the default).
namespace corvjson {

const WValue& Member(const WValue& object, const wchar_t* name);
const rapidjson::Value& Member(const rapidjson::Value& object, const char* name);

std::wstring Text(const WValue& object, const wchar_t* name, const std::wstring& defaultValue = std::wstring());
std::string Utf8(const WValue& object, const wchar_t* name, const std::string& defaultValue = std::string());
bool Bool(const WValue& object, const wchar_t* name, bool defaultValue = false);
int Int(const WValue& object, const wchar_t* name, int defaultValue = 0);
int64_t Int64(const WValue& object, const wchar_t* name, int64_t defaultValue = 0);
uint64_t UInt64(const WValue& object, const wchar_t* name, uint64_t defaultValue = 0);

std::wstring Text(const rapidjson::Value& object, const char* name, const std::wstring& defaultValue = std::wstring());
std::string Utf8(const rapidjson::Value& object, const char* name, const std::string& defaultValue = std::string());
bool Bool(const rapidjson::Value& object, const char* name, bool defaultValue = false);
int Int(const rapidjson::Value& object, const char* name, int defaultValue = 0);
int64_t Int64(const rapidjson::Value& object, const char* name, int64_t defaultValue = 0);
uint64_t UInt64(const rapidjson::Value& object, const char* name, uint64_t defaultValue = 0);
// The items of an array member read as texts, empty ones left out; none when it is no array.
std::vector<std::string> Utf8List(const rapidjson::Value& object, const char* name);

// Parses text (up to its first NUL for wide text); true when it is valid JSON whose root
// is an object or an array.
bool ParseContainer(WDocument& document, const std::wstring& text);
bool ParseContainer(rapidjson::Document& document, const std::string& text);

}  // namespace corvjson

// Makes target an independent deep copy of source; strings live in allocator.
void CopyJsonValue(WValue& target, const WValue& source, WAllocator& allocator);

// Compact JSON text of a wide value (wide, or UTF-8).
std::wstring JsonToWideString(const WValue& value);
std::string JsonToUtf8String(const WValue& value);
