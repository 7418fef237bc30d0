// Free helper functions shared by every layer: text conversion, paths, UUIDs,
// host addresses, TCP port probe, desktop content types, file checks, text helpers.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace boost {
namespace filesystem {
class path;
}
}  // namespace boost

// UTF-8 <-> wide (one code point per wchar_t). Invalid sequences and code points
// (surrogates, values above U+10FFFF) are dropped.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Paths. Joining: empty first gives second, empty second gives first, otherwise
// one "/" is inserted unless first ends or second begins with "/".
std::wstring AppendPath(const std::wstring& first, const std::wstring& second);
std::wstring AppendPath(const std::wstring& first, const std::string& second);
std::wstring AppendPath(const std::string& first, const std::wstring& second);
std::wstring AppendPath(const std::string& first, const std::string& second);
std::string AppendPathToString(const std::wstring& first, const std::wstring& second);
std::string AppendPathToString(const std::wstring& first, const std::string& second);
std::string AppendPathToString(const std::string& first, const std::wstring& second);
std::string AppendPathToString(const std::string& first, const std::string& second);
// Every "\" replaced by "/".
std::wstring ConvertFilePath(const std::wstring& path);
// Whether the text holds a control character (below U+0020, or U+007F to U+009F), NUL
// included: such a text is never a file name or path from outside.
bool HasControlCharacter(const std::wstring& text);
bool HasControlCharacter(const std::string& text);
// text with every ASCII control character (CR, LF, NUL …) shown as "?", for log lines.
std::string PrintableText(const std::string& text);
// Up to and including the last "\" (or, without one, the last "/"); empty without either.
std::wstring ExtractFilePath(const std::wstring& path);
// Components of path below base joined by "/"; empty for base itself, for paths
// outside base and for different roots. Throws boost::filesystem::filesystem_error.
std::wstring GetSubDirectory(const boost::filesystem::path& base, const boost::filesystem::path& path);
// $HOME, else $HOMEDRIVE, else $HOMEPATH, else empty.
std::string GetHomeDir();

// Random (version 4) UUIDs from /dev/urandom; throw boost::uuids::entropy_error.
std::string CreateUUIDString();
std::wstring CreateUUIDWideString();

// Host IPv4 interfaces (loopback and 0.0.0.0 skipped, at most 100 looked at).
std::wstring GetLocalIP();
std::set<std::wstring> GetLocalIpList();
// "%02X:%02X:%02X:%02X:%02X:%02X" of the first usable interface with a hardware address.
std::wstring GetLocalMAC();
// MAC of the usable interface whose dotted address equals address exactly.
std::wstring GetLocalMAC(const std::wstring& address);
// True when a TCP socket can be bound to the decimal port on INADDR_ANY.
bool CheckTcpPort(const std::string& port);

// Desktop (GIO), from the file name only.
std::string GetMimeType(const std::wstring& path);        // "application/octet-stream" when unknown
std::string GetExecuteCommand(const std::wstring& path);  // default application's command line, or empty
// Opens the file with its default application (GIO, else xdg-open); never runs
// the file itself. True when the started program ended with status 0.
bool ExecuteFile(const std::wstring& path, bool flag = false);
// The same without waiting: true once the default application was started (it runs in
// its own session; the caller does not reap it).
bool LaunchFile(const std::wstring& path);
// Starts program (searched in PATH when it has no "/") with argv and envp, both ending in
// a null pointer, as a child that starts clean: default handling of every signal, none
// blocked, no descriptor beyond 0-2, and a session of its own when ownSession. 0 and
// child set, or the error of posix_spawn.
int SpawnClean(const char* program, char* const argv[], char* const envp[], bool ownSession, int& child);

bool IsReadable(const std::wstring& path);
// Whether a directory entry of any kind holds the path (a dangling link included); failed
// tells an error other than a missing entry or folder.
bool EntryExists(const std::wstring& path, bool& failed);
// chmod of a regular file that follows no link; false for a link or anything else.
bool ChmodRegularFile(const std::string& path, mode_t mode);
bool IsWritable(const std::wstring& path);
// Status-change, modification and access times (seconds since the epoch), lstat.
bool GetFileTimes(const std::wstring& path, long* changed = nullptr, long* modified = nullptr,
                  long* accessed = nullptr);
// Adds the number of regular files below folder to count; a failing walk stops
// and keeps what was counted.
void GetFileCount(const std::wstring& folder, int& count);

// Text.
// Pieces between separators; the rest after the last one is always the last piece.
// An empty separator gives the whole text as one piece.
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separator);
// Escapes space # $ % & + @ ^ as %20 %23 %24 %25 %26 %2B %40 %5E.
std::wstring PostDataEncode(const std::wstring& text);
// Bytes of first and second interleaved, then the rest of the longer one.
std::string MixString(const std::string& first, const std::string& second);

// Decimal conversion of a whole text (optional sign, digits only) into the range
// of T; false, and value unchanged, when it does not convert.
bool DecimalTextToInt32(const std::string& text, int32_t& value);
bool DecimalTextToInt64(const std::string& text, int64_t& value);
bool DecimalTextToUInt64(const std::string& text, uint64_t& value);
// A size from outside: decimal digits only (no sign), within 64 bits; false, and value
// unchanged, for anything else.
bool SizeTextToUInt64(const std::string& text, uint64_t& value);
