// Readers of command parameters: a member of a JSON object, or the null value when the
// key is missing or the value is not an object (a non-object "param" has no keys).
#pragma once

#include <string>

#include "common/core/CorvJson.h"

namespace command_json {

const WValue& Member(const WValue& object, const wchar_t* key);
// JsonValueToWideString / JsonValueToString with an empty default.
std::wstring Text(const WValue& object, const wchar_t* key);
std::string Utf8(const WValue& object, const wchar_t* key);

}  // namespace command_json
