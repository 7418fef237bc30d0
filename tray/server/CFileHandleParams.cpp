#include "tray/server/CFileHandleParams.h"

#include <cwchar>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"

CFileHandleParams::CFileHandleParams(const std::wstring& text)
{
    ParseWideJson(m_document, text);
    m_valid = !m_document.HasParseError();
}

const WValue& CFileHandleParams::Member(const wchar_t* name) const
{
    static const WValue absent;
    return m_valid ? corvjson::Member(m_document, name) : absent;
}

bool CFileHandleParams::ActionIs(const wchar_t* action) const { return Text(L"action") == action; }

std::wstring CFileHandleParams::Text(const wchar_t* name) const { return JsonValueToWideString(Member(name), L""); }

uint64_t CFileHandleParams::Number(const wchar_t* name) const
{
    return static_cast<uint64_t>(JsonValueToUIntmax_t(Member(name), 0));
}

bool CFileHandleParams::Flag(const wchar_t* name) const { return JsonValueToBool(Member(name), false); }

std::wstring CFileHandleParams::RawText(const wchar_t* name) const
{
    const WValue& value = Member(name);
    if (value.IsString())
        return std::wstring(value.GetString(), value.GetStringLength());
    return JsonValueToWideString(value, L"");
}

bool CFileHandleParams::Path(const wchar_t* name, const char* action, std::string& path) const
{
    const std::wstring text = RawText(name);
    if (!IsSafePath(text)) {
        LogRefusedPath(action, text);
        return false;
    }
    path = WideToUtf8(text);
    return true;
}

bool CFileHandleParams::IsSafePath(const std::wstring& path)
{
    if (path.find(L'\0') != std::wstring::npos)
        return false;
    std::wstring::size_type start = 0;
    while (start <= path.size()) {
        std::wstring::size_type end = path.find(L'/', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring::size_type length = end - start;
        if ((length == 1 && path[start] == L'.') || (length == 2 && path.compare(start, 2, L"..") == 0))
            return false;
        start = end + 1;
    }
    return true;
}

bool CFileHandleParams::IsPlainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(std::wstring(L"/\0", 2)) == std::wstring::npos;
}

void CFileHandleParams::LogRefusedPath(const char* action, const std::wstring& path)
{
    // Control characters (the NUL among them) are shown as "?" so the entry stays one line.
    std::wstring shown = path;
    for (wchar_t& c : shown)
        if (c < 0x20 || c == 0x7f)
            c = L'?';
    CCorvLog().Write(LOG_LEVEL_ERROR,
                     std::string("fileHandle ") + action + ": refused path \"" + WideToUtf8(shown) +
                         "\" (NUL or a \".\" or \"..\" segment)\r\n",
                     LOG_LAYOUT_TIME);
}
