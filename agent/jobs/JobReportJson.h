// Small builders of the jobs' report JSON (wide documents, members in insertion order).
#pragma once

#include <cstdint>
#include <string>

#include "common/core/CorvJson.h"

class CTransferFileInfo;

namespace job_json {

// The callback request body as the starting object: a body that is not a JSON object
// (empty, invalid, an array, a string, a number) starts an empty object.
void StartResultObject(WDocument& document, const std::wstring& callbackRequestBody);
void AddString(WValue& object, const wchar_t* key, const std::wstring& value, WAllocator& allocator);
void AddUint64(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator);
void AddInt64(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator);
void AddInt(WValue& object, const wchar_t* key, int value, WAllocator& allocator);
void AddBool(WValue& object, const wchar_t* key, bool value, WAllocator& allocator);
// "complete", "cancel", "error" or "wait".
std::wstring EndFileState(const CTransferFileInfo& file);

}  // namespace job_json
