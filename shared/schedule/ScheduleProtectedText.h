// Protected form of a schedule's network id and password in the store.
#pragma once

#include <string>

// Empty text gives "".
std::string ScheduleProtectText(const std::string& id, const std::wstring& value);
// Throws std::runtime_error when cipher does not decrypt cleanly.
std::wstring ScheduleUnprotectText(const std::string& id, const std::string& cipher);
