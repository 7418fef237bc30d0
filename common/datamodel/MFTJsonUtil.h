// Member builders of the MFT report records (flags and numbers are written as text).
#pragma once

#include <cstdint>
#include <string>

#include "common/core/CorvJson.h"

namespace mftjson {

void AddString(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator);
void AddString(WValue& object, const std::wstring& key, const std::wstring& text, WAllocator& allocator);
void AddFlag(WValue& object, const wchar_t* key, bool value, WAllocator& allocator);
void AddDecimal(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator);
void AddDecimal(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator);

}  // namespace mftjson
