// The "_param" JSON of one /fileHandle request: typed members with their defaults,
// and the check that outside paths carry no NUL and no "." or ".." segment.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/CorvJson.h"

class CFileHandleParams {
public:
    explicit CFileHandleParams(const std::wstring& text);

    // Whether the text parsed as JSON (an object or any other value).
    bool IsValid() const { return m_valid; }
    // Whether the member "action" repeats the action name.
    bool ActionIs(const wchar_t* action) const;

    // Missing members, members of other kinds and a text that is not an object read
    // as the defaults: empty text, 0, false.
    std::wstring Text(const wchar_t* name) const;
    // The same, but a string member whole, NULs included.
    std::wstring RawText(const wchar_t* name) const;
    uint64_t Number(const wchar_t* name) const;
    bool Flag(const wchar_t* name) const;

    // A path member as UTF-8. False, with an error-log line naming the action, when
    // it holds a NUL or a "." or ".." segment: such a path is not used.
    bool Path(const wchar_t* name, const char* action, std::string& path) const;

    // Whether the text is a usable path: no NUL and no "." or ".." segment.
    static bool IsSafePath(const std::wstring& path);
    // Whether the text is a plain file name: not empty, no "/" or NUL, not "." or "..".
    static bool IsPlainName(const std::wstring& name);
    // Error-log line for a path that was refused.
    static void LogRefusedPath(const char* action, const std::wstring& path);

private:
    const WValue& Member(const wchar_t* name) const;

    WDocument m_document;
    bool m_valid = false;
};
