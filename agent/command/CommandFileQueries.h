// File-system questions of the management commands, shared by /command and the remote
// command executor: the walk below a folder (fileSearch, fileCount), the name test of a
// search and the existence, permission and free-space checks of existdir.
//
// The walk goes depth first in directory order; links to folders are listed but not
// entered. A sub-folder that cannot be read, or an entry whose name is not UTF-8, is left
// out with a line in the error log; the rest of the walk goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace command_queries {

// The name test of a search: "pattern" as a Perl expression searched in the name (letter
// case ignored on request); when it does not compile, its ";" pieces holding "*" or "?"
// as whole-name wildcards (letter case significant), one hit per matching piece. An
// expression whose matching exceeds the engine's complexity bound does not match.
class CFileNameTest {
public:
    CFileNameTest(const std::wstring& pattern, bool caseInsensitive);
    ~CFileNameTest();
    CFileNameTest(const CFileNameTest&) = delete;
    CFileNameTest& operator=(const CFileNameTest&) = delete;

    // How many search elements the file of this name adds (0, 1, or one per piece).
    int Hits(const std::wstring& name) const;
    // Everything matches (an empty pattern).
    bool MatchesAll() const { return m_all; }

private:
    struct Expression;
    std::unique_ptr<Expression> m_expression;
    std::vector<std::wstring> m_wildcards;
    bool m_all = false;
};

// Called before each visited entry; true stops the walk (the elements found so far stay).
using StopTest = std::function<bool()>;

// The search answer as compact UTF-8 JSON: [{"name":...,"size":...},...]; "[]" when the
// path does not exist or nothing matched. operation names the caller in log lines.
std::string SearchFiles(const std::wstring& path, const std::wstring& pattern, bool caseInsensitive,
                        const StopTest& stop = StopTest(), const wchar_t* operation = L"FileSearch");

// Regular files (links followed) at any depth below the folder; 0 for a missing path or
// a path that names a file.
int CountFiles(const std::wstring& path, const wchar_t* operation = L"FileCount");

// The path exists as anything at all (links followed); false also when it cannot be
// looked at.
bool PathExists(const std::wstring& path);

// Answer of the executor's existdir.
struct ExistDirResult {
    bool value = false;
    uint64_t freeDiskSpace = 0;
    std::wstring errorMessage;
};

// origin: the path must exist and be readable; otherwise (destination) the path, or the
// nearest existing folder above it, must be a readable and writable folder. Free space
// is the file system's free blocks times its fragment size.
ExistDirResult ExistDir(const std::wstring& path, bool origin);

}  // namespace command_queries
