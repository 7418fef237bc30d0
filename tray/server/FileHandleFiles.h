// File-system helpers of the file-handle module.
#pragma once

#include <sys/stat.h>

#include <string>

enum class PathState { MISSING, EXISTS, FAILED };

// stat(2) following links: missing for ENOENT and ENOTDIR, failed (error set) for
// any other error.
PathState StatPath(const std::string& path, struct stat& info, int& error);
// The text with invalid UTF-8 sequences dropped (file names are bytes).
std::string ValidUtf8(const std::string& text);
