// File helpers of the agent: whole-file reads and atomic rewrites.
#pragma once

#include <string>
#include <sys/types.h>

// Writes text to a new temporary file in the target's folder (created with mode before the
// umask), flushes it with fsync, renames it over path and flushes the folder. False, with
// the old file untouched and no temporary file left, when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode);

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text);
