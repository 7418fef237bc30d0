// JSON steps shared by the agent's web request modules: the `_param` document, reading its
// members, and the compact answer objects.
#pragma once

#include <string>

#include "common/core/CorvJson.h"

namespace webjson {

// Parses `_param`; false when the text is not valid JSON (an empty text included).
bool ParseParam(WDocument& document, const std::wstring& text);

// The member of an object, or a null value when the document is not an object or lacks
// the member (so every reader gives its default).
const WValue& Member(const WValue& object, const wchar_t* name);

std::wstring Text(const WValue& object, const wchar_t* name, const std::wstring& defaultValue = std::wstring());
std::string Utf8(const WValue& object, const wchar_t* name);
bool Bool(const WValue& object, const wchar_t* name, bool defaultValue);
int Int(const WValue& object, const wchar_t* name, int defaultValue = 0);

// Whether the document's "action" member is exactly word.
bool IsAction(const WValue& object, const wchar_t* word);

// Sets name on an object document: replaces every member of that name, then appends one.
void SetMember(WDocument& document, const wchar_t* name, WValue& value);
void SetMember(WDocument& document, const wchar_t* name, const std::wstring& text);

// {"value":b} followed by "error":n when n is not 0.
std::string Result(bool value, int error);
// {"value":b, key: text}
std::string Result(bool value, const std::wstring& key, const std::wstring& text);
// {"value":b, key: n}
std::string ResultCode(bool value, const std::wstring& key, int code);
// {"value": text}
std::string ValueText(const std::wstring& text);

}  // namespace webjson
