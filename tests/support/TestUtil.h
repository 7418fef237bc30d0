// Small helpers shared by the tests: private temporary folders, whole-file I/O and test
// data.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>

namespace testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// The names in a folder (empty when it cannot be read).
std::set<std::string> FolderEntries(const std::string& folder);
// The names in a folder, sorted and space-separated, each with "@" when it is a link.
std::string FolderListing(const std::string& folder);
// Mode bits (permissions only) of a path, or -1 when it does not exist.
int FileMode(const std::string& path);
// The source tree: $CORVANE_SOURCE_DIR (CTest sets it), else the tree the tests were built from.
std::string SourceDir();
// Runs a shell command, returns its exit status (as from system()).
int Shell(const std::string& command);
// Runs a shell command and returns what it printed on standard output.
std::string ShellOutput(const std::string& command);
// Whether something accepts TCP connections on 127.0.0.1:port (the calling thread's
// network namespace).
bool LoopbackPortOpen(int port);
// Whether predicate() holds within timeoutMs, asking every pollMs (and once more at the end).
bool Eventually(const std::function<bool()>& predicate, int timeoutMs = 60000, int pollMs = 50);

// size pseudo-random bytes, the same for the same seed.
std::string SeededBytes(size_t size, uint32_t seed);
// text as a JSON string: quotes and backslashes escaped (for texts without controls).
std::string JsonString(const std::string& text);

// A process's memory figure from /proc/<pid>/status ("VmRSS", "VmHWM") in KiB, -1 when
// it cannot be read.
long long ProcessMemoryKiB(pid_t pid, const std::string& field);
// Sets the process's peak (VmHWM) back to its present size (VmRSS); false when refused.
bool ResetPeakMemory(pid_t pid);

}  // namespace testutil
