#include "common/core/CorvPostFields.h"

#include <algorithm>
#include <functional>

std::size_t FindInBody(const char* data, std::size_t size, const std::string& needle, std::size_t from)
{
    if (data == nullptr || needle.empty() || from > size || size - from < needle.size())
        return std::string::npos;
    const char* end = data + size;
    const char* hit = std::search(data + from, end, std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    return hit == end ? std::string::npos : static_cast<std::size_t>(hit - data);
}
