/*
 * Decides where a received file may be written. DestinationRoot resolves the configured folder
 * once, and InsidePath then takes that result as root and checks each named path twice: as text
 * after Normalise, and on disk through the links of the part that exists. An empty string means
 * refusal throughout, so callers must test for it before using a path.
 */
#include "common/core/ReceiveFolder.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/core/CorvUtility.h"

namespace receive {

std::string ParentOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// realpath needs the whole path to exist, so a missing file gives an empty string here.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Lexically normalised absolute path; empty when it climbs above "/".
std::string Normalise(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd)))
            return std::string();
        absolute = std::string(cwd) + "/" + absolute;
    }
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= absolute.size()) {
        std::string::size_type end = absolute.find('/', start);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string part = absolute.substr(start, end - start);
        // Advanced before the continues below; at the last part it becomes size + 1, which ends
        // the loop.
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // "/a/../.." has nothing left to remove at the second "..", so the path is refused
            // rather than held at "/".
            if (parts.empty())
                return std::string();
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

bool Below(const std::string& root, const std::string& path)
{
    // The slash test keeps "/data2/x" from passing as below "/data"; the size test excludes the
    // root itself.
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// path (below root) is the relay's folder or lies in it.
bool InRelayFolder(const std::string& root, const std::string& path)
{
    const std::string folder = (root == "/" ? std::string() : root) + "/" + RELAY_FOLDER_NAME;
    return path == folder || Below(folder, path);
}

}  // namespace

std::string DestinationRoot(const std::string& destPath)
{
    // An embedded null would cut the path short at c_str(), and another folder than the one given
    // would be resolved.
    if (destPath.empty() || destPath.find('\0') != std::string::npos)
        return std::string();
    const std::string real = RealPath(destPath);
    struct stat info;
    if (real.empty() || real == "/" || stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string();
    return real;
}

std::string InsidePath(const std::string& root, const std::string& configured, const std::string& path)
{
    if (root.empty() || path.empty() || HasControlCharacter(path))
        return std::string();
    std::string normal = Normalise(path);
    // Paths named through the folder as configured (a link to it, say) are taken as
    // paths under its real location.
    const std::string named = Normalise(configured);
    // With "/in" configured as a link to "/disk/in", the path "/in/a" becomes "/disk/in/a".
    if (!named.empty() && named != "/" && named != root && Below(named, normal))
        normal = root + normal.substr(named.size());
    if (!Below(root, normal) || InRelayFolder(root, normal))
        return std::string();
    // The longest existing part must resolve under root too (no link leads out).
    std::string existing = normal;
    struct stat info;
    // lstat and not stat: a link whose target is missing counts as existing, so RealPath fails on
    // it and the path is refused. With stat the loop would pass over the link and judge only its
    // parent.
    while (lstat(existing.c_str(), &info) != 0) {
        existing = ParentOf(existing);
        if (existing.size() <= root.size())
            break;
    }
    const std::string real = RealPath(existing);
    // The root itself is allowed here, unlike above: for a new file directly in the folder, the
    // climb ends at the root.
    if (real.empty() || (real != root && !Below(root, real)) || InRelayFolder(root, real))
        return std::string();
    return normal;
}

}  // namespace receive
