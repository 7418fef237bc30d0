// Small files the tray rewrites ("trayport", the remembered folders).
#pragma once

#include <string>

// Replaces the file's content: writes a temporary file in the same folder, flushes it
// and renames it over the old one. New files get 0666 before the umask. False (and the
// old file untouched) when a step fails.
bool WriteFileAtomically(const std::string& path, const std::string& content);
// The whole file, or false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);
