#include "common/core/CorvUtility.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <boost/filesystem.hpp>
#include <boost/uuid/entropy_error.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace fs = boost::filesystem;

// ---------------------------------------------------------------------------
// Text conversion

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            ++i;  // drop the offending byte and resynchronise
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto cp = static_cast<uint32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            continue;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Decimal conversion: [+-]digits, whole text, within range.

namespace {

// Magnitude of the digits after an optional sign; false on any other character or overflow.
bool ParseMagnitude(const std::string& text, bool& negative, uint64_t& magnitude)
{
    size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const auto d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    magnitude = v;
    return true;
}

template <typename T>
bool ToSigned(const std::string& text, T& value, uint64_t maxPositive)
{
    bool negative = false;
    uint64_t m = 0;
    if (!ParseMagnitude(text, negative, m))
        return false;
    if (negative) {
        if (m > maxPositive + 1)
            return false;
        value = m == maxPositive + 1 ? static_cast<T>(-static_cast<T>(maxPositive) - 1)
                                     : static_cast<T>(-static_cast<T>(m));
    } else {
        if (m > maxPositive)
            return false;
        value = static_cast<T>(m);
    }
    return true;
}

}  // namespace

bool DecimalTextToInt32(const std::string& text, int32_t& value) { return ToSigned<int32_t>(text, value, INT32_MAX); }

bool DecimalTextToInt64(const std::string& text, int64_t& value) { return ToSigned<int64_t>(text, value, INT64_MAX); }

bool DecimalTextToUInt64(const std::string& text, uint64_t& value)
{
    bool negative = false;
    uint64_t m = 0;
    if (!ParseMagnitude(text, negative, m))
        return false;
    value = negative ? (~m + 1) : m;  // a minus sign negates modulo 2^64
    return true;
}

bool SizeTextToUInt64(const std::string& text, uint64_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    bool negative = false;
    return ParseMagnitude(text, negative, value);
}

// ---------------------------------------------------------------------------
// Paths

namespace {

template <typename S>
S Join(const S& first, const S& second)
{
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    if (first.back() == '/' || second.front() == '/')
        return first + second;
    S out = first;
    out.push_back('/');
    out += second;
    return out;
}

}  // namespace

std::wstring AppendPath(const std::wstring& first, const std::wstring& second) { return Join(first, second); }
std::wstring AppendPath(const std::wstring& first, const std::string& second)
{
    return Join(first, Utf8ToWide(second));
}
std::wstring AppendPath(const std::string& first, const std::wstring& second)
{
    return Join(Utf8ToWide(first), second);
}
std::wstring AppendPath(const std::string& first, const std::string& second)
{
    return Join(Utf8ToWide(first), Utf8ToWide(second));
}
std::string AppendPathToString(const std::wstring& first, const std::wstring& second)
{
    return WideToUtf8(Join(first, second));
}
std::string AppendPathToString(const std::wstring& first, const std::string& second)
{
    return WideToUtf8(Join(first, Utf8ToWide(second)));
}
std::string AppendPathToString(const std::string& first, const std::wstring& second)
{
    return WideToUtf8(Join(Utf8ToWide(first), second));
}
std::string AppendPathToString(const std::string& first, const std::string& second) { return Join(first, second); }

std::wstring ConvertFilePath(const std::wstring& path)
{
    std::wstring out = path;
    for (wchar_t& c : out)
        if (c == L'\\')
            c = L'/';
    return out;
}

bool HasControlCharacter(const std::wstring& text)
{
    for (wchar_t c : text)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
    return false;
}

bool HasControlCharacter(const std::string& text)
{
    // UTF-8: the C1 controls are the two-byte sequences C2 80 to C2 9F.
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

std::string PrintableText(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

std::wstring ExtractFilePath(const std::wstring& path)
{
    std::wstring::size_type at = path.rfind(L'\\');
    if (at == std::wstring::npos)
        at = path.rfind(L'/');
    if (at == std::wstring::npos)
        return std::wstring();
    return path.substr(0, at + 1);
}

std::wstring GetSubDirectory(const fs::path& base, const fs::path& path)
{
    const fs::path rel = fs::relative(path, base);
    std::wstring text = Utf8ToWide(rel.string());
    // "." is base itself and ".." leads outside; a hidden folder below base keeps its name.
    if (text.empty() || text == L"." || text == L".." || text.compare(0, 3, L"../") == 0 ||
        text.compare(0, 2, L"./") == 0)
        return std::wstring();
    if (text.front() == L'/')
        text.erase(0, 1);
    return text;
}

std::string GetHomeDir()
{
    for (const char* name : {"HOME", "HOMEDRIVE", "HOMEPATH"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// UUIDs

namespace {

boost::uuids::uuid RandomUuid()
{
    boost::uuids::uuid id{};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw boost::uuids::entropy_error(errno, "open /dev/urandom");
    size_t got = 0;
    while (got < id.size()) {
        const ssize_t n = ::read(fd, id.data + got, id.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw boost::uuids::entropy_error(err, "read /dev/urandom");
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    id.data[6] = static_cast<uint8_t>((id.data[6] & 0x0F) | 0x40);  // version 4
    id.data[8] = static_cast<uint8_t>((id.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

}  // namespace

std::string CreateUUIDString() { return boost::uuids::to_string(RandomUuid()); }
std::wstring CreateUUIDWideString() { return boost::uuids::to_wstring(RandomUuid()); }

// ---------------------------------------------------------------------------
// Host interfaces

namespace {

constexpr int kMaxInterfaces = 100;

struct UsableEntry {
    std::string name;
    std::wstring address;
};

// Usable IPv4 entries in system order; calls visit(socket, entry) until it returns true.
template <typename Visit>
void WalkInterfaces(Visit visit)
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return;
    std::vector<struct ifreq> entries(kMaxInterfaces);
    struct ifconf conf {};
    conf.ifc_len = static_cast<int>(entries.size() * sizeof(struct ifreq));
    conf.ifc_req = entries.data();
    if (::ioctl(sock, SIOCGIFCONF, &conf) < 0) {
        ::close(sock);
        return;
    }
    const size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < count && i < entries.size(); ++i) {
        const struct ifreq& req = entries[i];
        if (req.ifr_addr.sa_family != AF_INET)
            continue;
        struct sockaddr_in in {};
        std::memcpy(&in, &req.ifr_addr, sizeof in);
        const uint32_t host = ntohl(in.sin_addr.s_addr);
        if ((host >> 24) == 127 || host == 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text))
            continue;
        UsableEntry entry;
        entry.name.assign(req.ifr_name, strnlen(req.ifr_name, IFNAMSIZ));
        entry.address = Utf8ToWide(text);
        if (visit(sock, entry))
            break;
    }
    ::close(sock);
}

bool HardwareAddress(int sock, const std::string& name, std::wstring& mac)
{
    struct ifreq req {};
    std::memcpy(req.ifr_name, name.data(), std::min(name.size(), sizeof req.ifr_name - 1));
    if (::ioctl(sock, SIOCGIFHWADDR, &req) < 0)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    wchar_t text[18];
    std::swprintf(text, 18, L"%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    mac = text;
    return true;
}

}  // namespace

std::wstring GetLocalIP()
{
    std::wstring result;
    WalkInterfaces([&](int, const UsableEntry& entry) {
        result = entry.address;
        return true;
    });
    return result;
}

std::set<std::wstring> GetLocalIpList()
{
    std::set<std::wstring> result;
    WalkInterfaces([&](int, const UsableEntry& entry) {
        result.insert(entry.address);
        return false;
    });
    return result;
}

std::wstring GetLocalMAC()
{
    std::wstring result;
    WalkInterfaces([&](int sock, const UsableEntry& entry) { return HardwareAddress(sock, entry.name, result); });
    return result;
}

std::wstring GetLocalMAC(const std::wstring& address)
{
    std::wstring result;
    WalkInterfaces([&](int sock, const UsableEntry& entry) {
        return entry.address == address && HardwareAddress(sock, entry.name, result);
    });
    return result;
}

bool CheckTcpPort(const std::string& port)
{
    int32_t value = 0;
    if (!DecimalTextToInt32(port, value))
        return false;
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
    const bool bound = ::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
    ::close(sock);
    return bound;
}

// ---------------------------------------------------------------------------
// Desktop

namespace {

std::string FileNameOf(const std::wstring& path)
{
    const std::string utf8 = WideToUtf8(path);
    const std::string::size_type at = utf8.rfind('/');
    return at == std::string::npos ? utf8 : utf8.substr(at + 1);
}

// Guessed content type of a file name; empty when none.
std::string GuessContentType(const std::string& name)
{
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    std::string out = type ? type : "";
    g_free(type);
    return out;
}

}  // namespace

std::string GetMimeType(const std::wstring& path)
{
    const std::string type = GuessContentType(FileNameOf(path));
    std::string mime;
    if (!type.empty()) {
        gchar* m = g_content_type_get_mime_type(type.c_str());
        if (m)
            mime = m;
        g_free(m);
    }
    return mime.empty() ? std::string("application/octet-stream") : mime;
}

std::string GetExecuteCommand(const std::wstring& path)
{
    const std::string type = GuessContentType(FileNameOf(path));
    if (type.empty())
        return std::string();
    GAppInfo* app = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (!app)
        return std::string();
    const char* line = g_app_info_get_commandline(app);
    std::string out = line ? line : "";
    g_object_unref(app);
    return out;
}

namespace {

constexpr size_t kMaxArguments = 63;

// Starts argv[0] along PATH and waits; true on exit status 0.
bool RunAndWait(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(1);
    }
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

namespace {

// The default application's argument vector for path (GIO, else xdg-open), the file's
// absolute path last; false when there is none or the path does not exist.
bool DefaultApplicationArguments(const std::wstring& path, std::vector<std::string>& args)
{
    const std::string utf8 = WideToUtf8(path);
    boost::system::error_code ec;
    if (utf8.empty() || !fs::exists(fs::path(utf8), ec) || ec)
        return false;
    const fs::path full = fs::absolute(fs::path(utf8), ec);
    if (ec)
        return false;

    args.clear();
    const std::string command = GetExecuteCommand(path);
    if (command.empty()) {
        // No GIO handler: let xdg-open pick one; the file itself is never run.
        args.push_back("xdg-open");
    } else {
        std::string::size_type start = 0;
        while (start <= command.size()) {
            std::string::size_type end = command.find(' ', start);
            if (end == std::string::npos)
                end = command.size();
            std::string piece = command.substr(start, end - start);
            start = end + 1;
            if (piece.empty())
                continue;
            if (piece.find('%') != std::string::npos) {
                if (piece.find("%s") != std::string::npos)
                    args.push_back(FileNameOf(path));
                else if (piece.find("%t") != std::string::npos)
                    args.push_back(GetMimeType(path));
                continue;
            }
            std::string arg;
            for (char c : piece)
                if (c != '\'')
                    arg.push_back(c);
            if (!arg.empty())
                args.push_back(arg);
        }
        if (args.empty())
            return false;
    }
    args.push_back(full.string());
    return args.size() <= kMaxArguments;
}

}  // namespace

bool ExecuteFile(const std::wstring& path, bool /*flag*/)
{
    std::vector<std::string> args;
    return DefaultApplicationArguments(path, args) && RunAndWait(args);
}

bool LaunchFile(const std::wstring& path)
{
    std::vector<std::string> args;
    if (!DefaultApplicationArguments(path, args))
        return false;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Its own session: the application lives on its own.
    int child = 0;
    return SpawnClean(argv[0], argv.data(), environ, true, child) == 0;
}

int SpawnClean(const char* program, char* const argv[], char* const envp[], bool ownSession, int& child)
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program, &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == 0)
        child = pid;
    return error;
}

// ---------------------------------------------------------------------------
// File checks

bool EntryExists(const std::wstring& path, bool& failed)
{
    struct stat info {};
    failed = false;
    if (::lstat(WideToUtf8(path).c_str(), &info) == 0)
        return true;
    failed = errno != ENOENT;
    return false;
}

bool ChmodRegularFile(const std::string& path, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool done = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return done;
}

bool IsReadable(const std::wstring& path)
{
    const fs::path p(WideToUtf8(path));
    boost::system::error_code ec;
    if (fs::is_directory(p, ec)) {
        fs::directory_iterator it(p, ec);
        return !ec;
    }
    if (ec)
        return false;
    // Non-blocking so that a FIFO without a writer does not hang the caller.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char byte;
    const ssize_t n = ::read(fd, &byte, 1);
    ::close(fd);
    return n >= 0;
}

bool IsWritable(const std::wstring& path)
{
    const fs::path p(WideToUtf8(path));
    boost::system::error_code ec;
    if (fs::is_directory(p, ec)) {
        std::string probe;
        try {
            probe = (p / CreateUUIDString()).string();
        } catch (const std::exception&) {
            return false;
        }
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, probe.data(), probe.size()) == static_cast<ssize_t>(probe.size());
        ::close(fd);
        const bool removed = ::unlink(probe.c_str()) == 0;
        return written && removed;
    }
    if (ec && ec != boost::system::errc::no_such_file_or_directory)
        return false;
    return ::access(p.c_str(), W_OK) == 0;
}

bool GetFileTimes(const std::wstring& path, long* changed, long* modified, long* accessed)
{
    const std::string p = WideToUtf8(path);
    boost::system::error_code ec;
    if (!fs::exists(fs::path(p), ec) || ec)
        return false;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    if (changed)
        *changed = static_cast<long>(st.st_ctime);
    if (modified)
        *modified = static_cast<long>(st.st_mtime);
    if (accessed)
        *accessed = static_cast<long>(st.st_atime);
    return true;
}

void GetFileCount(const std::wstring& folder, int& count)
{
    const fs::path p(WideToUtf8(folder));
    boost::system::error_code ec;
    if (!fs::exists(p, ec) || ec)
        return;
    fs::recursive_directory_iterator it(p, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        boost::system::error_code statusError;
        if (fs::is_regular_file(it->status(statusError)) && !statusError)
            ++count;
        it.increment(ec);
    }
}

// ---------------------------------------------------------------------------
// Text

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separator)
{
    std::vector<std::wstring> pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::wstring::size_type start = 0;
    std::wstring::size_type at;
    while ((at = text.find(separator, start)) != std::wstring::npos) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::wstring PostDataEncode(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        switch (c) {
        case L' ':
            out += L"%20";
            break;
        case L'#':
            out += L"%23";
            break;
        case L'$':
            out += L"%24";
            break;
        case L'%':
            out += L"%25";
            break;
        case L'&':
            out += L"%26";
            break;
        case L'+':
            out += L"%2B";
            break;
        case L'@':
            out += L"%40";
            break;
        case L'^':
            out += L"%5E";
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    return out;
}

std::string MixString(const std::string& first, const std::string& second)
{
    const size_t n = std::min(first.size(), second.size());
    std::string out;
    out.reserve(first.size() + second.size());
    for (size_t i = 0; i < n; ++i) {
        out.push_back(first[i]);
        out.push_back(second[i]);
    }
    out.append(first.size() > n ? first.substr(n) : second.substr(n));
    return out;
}
