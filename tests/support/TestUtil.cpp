/*
 * Wraps POSIX, iostream and Boost calls in small functions that the tests call on their own, in no
 * set order. Most failures come back as an empty result, false or -1, so a caller that must tell
 * an empty file from a missing one has to check separately; a temporary folder that can't be made
 * throws instead. FolderListing builds on FolderEntries, whose std::set supplies the sorting, and
 * ProcessMemoryKiB reads /proc through ReadFile.
 */
#include "tests/support/TestUtil.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <thread>

#include <boost/filesystem.hpp>

namespace testutil {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(&tmpl[0]))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // With an error code remove_all doesn't throw, which in a destructor would end the program.
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const { return m_path + "/" + name; }

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::set<std::string> FolderEntries(const std::string& folder)
{
    std::set<std::string> names;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

std::string FolderListing(const std::string& folder)
{
    std::string names;
    for (const std::string& name : FolderEntries(folder)) {
        struct stat info {};
        // lstat looks at the link itself, so a dangling link still gets its "@".
        const bool link = ::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        names += (names.empty() ? "" : " ") + name + (link ? "@" : "");
    }
    return names;
}

int FileMode(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

int Shell(const std::string& command)
{
    int rc = std::system(command.c_str());
    // A shell ended by a signal has no exit status and gives -1, as does a failed system().
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ShellOutput(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool LoopbackPortOpen(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return open;
}

bool Eventually(const std::function<bool()>& predicate, int timeoutMs, int pollMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        // The last check after the deadline lets a condition that came true during the final sleep
        // still count.
        if (std::chrono::steady_clock::now() > deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

std::string SeededBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same everywhere: seed 1
        // becomes 1103527590, whose bits 16 to 23 give the first byte, 0xC6.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

long long ProcessMemoryKiB(pid_t pid, const std::string& field)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    // The leading newline ties the match to a line start; the 2 added below skips that newline and
    // the colon.
    const size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos)
        return -1;
    return std::atoll(status.c_str() + at + field.size() + 2);
}

bool ResetPeakMemory(pid_t pid)
{
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w");
    if (!file)
        return false;
    const bool written = std::fputs("5", file) >= 0;
    // The buffered text may reach the kernel only in fclose, so a refusal can show up here; it
    // runs first so the file is closed even after a failed fputs.
    return std::fclose(file) == 0 && written;
}

std::string SourceDir()
{
    const char* dir = std::getenv("CORVANE_SOURCE_DIR");
    return dir && *dir ? dir : CORVANE_PROJECT_DIR;
}

}  // namespace testutil
