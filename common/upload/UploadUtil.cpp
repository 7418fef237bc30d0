#include "common/upload/UploadUtil.h"

#include <cerrno>
#include <sys/stat.h>

#include "common/core/CorvUtility.h"

namespace upload_util {

bool MakePrivateDirectories(const std::wstring& path)
{
    const std::string narrow = WideToUtf8(path);
    if (narrow.empty())
        return false;
    std::string current;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        const std::size_t next = narrow.find('/', pos + 1);
        current = narrow.substr(0, next);
        pos = next;
        if (current.empty() || current == "/")
            continue;
        struct stat st;
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(narrow.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::wstring ToWide(unsigned long long value) { return std::to_wstring(value); }
std::wstring ToWideSigned(long long value) { return std::to_wstring(value); }

}  // namespace upload_util
