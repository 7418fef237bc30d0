// Compact UTF-8 JSON written straight into a std::string: from wide values the same bytes
// as JsonToUtf8String of those values gives; a value kept as such text can be spliced in.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/writer.h>

#include "common/core/CorvJson.h"

struct TrayJsonOut {
    using Ch = char;
    // Writers of wide values and of UTF-8 values.
    using Writer = rapidjson::Writer<TrayJsonOut, WEncoding, rapidjson::UTF8<>>;
    using Utf8Writer = rapidjson::Writer<TrayJsonOut, rapidjson::UTF8<>, rapidjson::UTF8<>>;

    std::string& text;

    void Put(char c) { text.push_back(c); }
    void Flush() {}

    // Writes key and, as the value, json (text this kind of writer wrote) as it is.
    static void RawValue(Writer& writer, std::string& out, const wchar_t* key, const std::string& json)
    {
        writer.Key(key);
        // An empty raw value writes the separator and counts the value; the bytes follow.
        writer.RawValue(L"", 0, rapidjson::kArrayType);
        out.append(json);
    }
};

// Bytes the UTF-8 text takes as the body of a JSON string, escaped as the writers escape.
std::size_t JsonEscapedLength(const char* text, std::size_t length);
// Replaces text by before, text as a JSON string's body, and after, escaping in place (no
// second copy of a long text is made; its room grows at most once).
void WrapAsJsonString(std::string& text, const std::string& before, const std::string& after);

// The writers' byte puts, found by argument-dependent lookup. A writer reserves room for the
// worst case of each string (six bytes a character): the text grows as it is written instead.
inline void PutReserve(TrayJsonOut&, std::size_t) {}
inline void PutUnsafe(TrayJsonOut& out, char c) { out.text.push_back(c); }
