// Small helpers of the upload pipeline.
#pragma once

#include <string>

namespace upload_util {

// Creates the missing folders of path with mode 0700; true when the folder exists after.
bool MakePrivateDirectories(const std::wstring& path);
// Current local time as text for log lines is the logger's; this is the decimal form.
std::wstring ToWide(unsigned long long value);
std::wstring ToWideSigned(long long value);

}  // namespace upload_util
