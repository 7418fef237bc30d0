// File entries of picked and dropped files, the walk of a picked folder, and the
// open-file picker's filter text.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/CorvJson.h"

// Unreadable modification time.
inline constexpr uint64_t INVALID_MODIFICATION_TIME = 9223372036854775808ull;

// Fills one full entry: basePath, filePath, fileSize, modificationTime (files only),
// rootName, isFile.
void AddFileInfoToJson(WValue& object, WAllocator& allocator, const std::wstring& basePath,
                       const std::wstring& filePath, uint64_t fileSize, const std::wstring& rootName, bool isFile);
// Appends a short entry (basePath, filePath, fileSize, modificationTime) for a regular
// file; false (nothing appended) when the path is no readable regular file.
bool AddShortFileInfoToJson(WValue& array, WAllocator& allocator, const std::wstring& path);
// Appends the entries of one picked path; false when a file-system error stopped the
// walk (the entries found until then stay).
bool GetJsonDirPath(WValue& array, WAllocator& allocator, const std::wstring& path);
// The parent folder of a path: up to the last "/" that is not its final character.
std::wstring BasePathOf(const std::wstring& path);
// Modification time in milliseconds (whole seconds times 1000).
uint64_t ModificationTimeOf(const std::string& path);
// "Images|*.jpg;*.png|Text|*.txt|" from {"Images":["jpg","png"],"Text":["txt"]}; an
// array gives one group with an empty description; anything else no filter.
std::wstring BuildFileFilter(const std::wstring& allowExtension);
// The toolkit's wildcard for such a filter: description and pattern pairs without the final
// "|" (which the toolkit takes for a pair with no pattern, and refuses).
std::wstring ToolkitWildcard(const std::wstring& filter);
// Compact text of a JSON value.
inline std::wstring JsonText(const WValue& value) { return JsonToWideString(value); }
