// File-system helpers of the file-handle module.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

enum class PathState { MISSING, EXISTS, FAILED };

// stat(2) following links: missing for ENOENT and ENOTDIR, failed (error set) for
// any other error.
PathState StatPath(const std::string& path, struct stat& info, int& error);
// Whether every byte is below 0x80.
bool IsAscii(std::string_view text);
// Wide text of UTF-8 bytes into a reused buffer (invalid sequences dropped).
void ToWide(std::string_view text, std::wstring& wide);
