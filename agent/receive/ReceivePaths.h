// Helpers of the receiving modules (/upload and the relay): answer items, checked
// numbers, names from peers, and (common/core/ReceiveFolder.h) the path rule that keeps
// every file a peer names under the destination folder.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/ReceiveFolder.h"  // DestinationRoot, InsidePath, ParentOf

namespace receive {

// "<tag>value</tag>\n".
std::wstring Item(const wchar_t* tag, const std::wstring& value);
// A whole unsigned decimal text (digits only); false for anything else.
bool ParseSize(const std::wstring& text, uint64_t& value);
uint64_t SaturatingAdd(uint64_t a, uint64_t b);
// An error-log line; control characters that peers put into names show as "?".
void LogError(const std::string& text);

// A file name from a peer: not empty, no "/", "\" or control character (NUL, CR, LF …),
// not "." or "..".
bool IsPlainName(const std::wstring& name);
// A folder from a peer: relative, no "." or ".." segment, no control character ("\"
// counts as "/").
bool IsRelativeFolder(const std::wstring& folder);

}  // namespace receive
