// Helpers of the receiving modules (/upload and the relay): answer items, checked
// numbers, and the path rule that keeps every file a peer names under the destination
// folder.
#pragma once

#include <cstdint>
#include <string>

namespace receive {

// "<tag>value</tag>\n".
std::wstring Item(const wchar_t* tag, const std::wstring& value);
// A whole unsigned decimal text (digits only); false for anything else.
bool ParseSize(const std::wstring& text, uint64_t& value);
uint64_t SaturatingAdd(uint64_t a, uint64_t b);
// An error-log line; control characters that peers put into names show as "?".
void LogError(const std::string& text);
// The folder part of a path ("/" for "/x", "." without a slash).
std::string ParentOf(const std::string& path);

// A file name from a peer: not empty, no "/", "\" or control character (NUL, CR, LF …),
// not "." or "..".
bool IsPlainName(const std::wstring& name);
// A folder from a peer: relative, no "." or ".." segment, no control character ("\"
// counts as "/").
bool IsRelativeFolder(const std::wstring& folder);

// The real path of the destination folder; empty when it is not set, not an existing
// folder, or the root folder.
std::string DestinationRoot(const std::string& destPath);
// path made absolute and normalised (no ".", ".." or repeated "/"); empty when it holds
// a control character or is not below root (root itself excluded), or when the longest
// part of it that exists resolves (through symbolic links) outside root. A path below the folder as
// configured (before its links were resolved) is taken as the same path below root.
std::string InsidePath(const std::string& root, const std::string& configured, const std::string& path);

}  // namespace receive
