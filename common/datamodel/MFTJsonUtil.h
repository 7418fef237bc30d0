// JSON helpers of the MFT report records.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/CorvJson.h"

namespace mftjson {

// The member of an object, or a null value when value is not an object or has none.
const WValue& Member(const WValue& value, const wchar_t* name);

void AddString(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator);
void AddString(WValue& object, const std::wstring& key, const std::wstring& text, WAllocator& allocator);
void AddFlag(WValue& object, const wchar_t* key, bool value, WAllocator& allocator);
void AddDecimal(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator);
void AddDecimal(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator);

// Compact text: only the quotation mark, the backslash and control characters are escaped.
std::wstring Write(const WValue& value);

std::wstring ReadText(const WValue& value, const wchar_t* name);
std::string ReadNarrowText(const WValue& value, const wchar_t* name);
bool ReadFlag(const WValue& value, const wchar_t* name);
uint64_t ReadUInt64(const WValue& value, const wchar_t* name);
int ReadInt(const WValue& value, const wchar_t* name);

}  // namespace mftjson
