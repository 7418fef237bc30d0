// JSON steps shared by the agent's web request modules: the `_param` document, its action
// word and the compact answer objects (members are read with corvjson).
#pragma once

#include <string>

#include "common/core/ActionParam.h"
#include "common/core/CorvJson.h"

namespace webjson {

// `_param` and its action word.
using local_actions::IsAction;
using local_actions::ParseParam;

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
