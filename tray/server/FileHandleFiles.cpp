#include "tray/server/FileHandleFiles.h"

#include <cerrno>

#include "common/core/CorvUtility.h"

PathState StatPath(const std::string& path, struct stat& info, int& error)
{
    error = 0;
    if (stat(path.c_str(), &info) == 0)
        return PathState::EXISTS;
    error = errno;
    return error == ENOENT || error == ENOTDIR ? PathState::MISSING : PathState::FAILED;
}

std::string ValidUtf8(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return WideToUtf8(Utf8ToWide(text));
    return text;
}
