/*
 * Pulls tagged values out of an answer by plain text search, keeps them in a map and turns the
 * result item into an int. SetCode fills the map through FindData for a fixed list of names, and
 * GetResultCode reads it through GetCodeData. Entries are added or overwritten but not removed, so
 * an item absent from a later answer keeps its earlier value.
 */
#include "common/core/CCodeParser.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>

namespace {
// SetCode reports success for the first two entries only, so the two result-code names must stay
// in front. Names are in lower case because GetCodeData lowers the name it looks up.
const wchar_t* const KNOWN_ITEMS[] = {
    L"file_code",         L"file_customerrorcode", L"file_custommsg",  L"file_customdetail", L"file_confirm",
    L"file_cancel",       L"file_customvalue",     L"file_progress",   L"file_session",      L"file_index",
    L"file_origfilename", L"file_savefilename",    L"file_filesize",   L"file_folder",       L"file_clientpath",
    L"file_savepath",     L"file_max_post_size",   L"file_error_info", L"server_alive",      L"file_neednewupload",
    L"file_skip",         L"file_componentname",   L"server_host",     L"server_id",         L"server_groupid",
    L"server_latitude",   L"server_longitude",     L"redirect_port",   L"file_resumeinfo",   L"file_uploadid",
    L"file_etag",         L"file_presignedurl",    L"file_endpoint",   L"file_blockid",
};
}  // namespace

CCodeParser::CCodeParser() {}

bool CCodeParser::FindData(const std::wstring& answer, const std::wstring& name, std::wstring& value) const
{
    const std::wstring open = L"<" + name + L">";
    const std::wstring close = L"</" + name + L">";
    const size_t start = answer.find(open);
    if (start == std::wstring::npos)
        return false;
    const size_t end = answer.find(close);
    if (end == std::wstring::npos)
        return false;
    const size_t from = start + open.size();
    // When the first closing tag stands before the end of the opening tag, the value runs to the
    // end of the answer: "</a><a>5" gives "5" for the name "a".
    value = end >= from ? answer.substr(from, end - from) : answer.substr(from);
    return true;
}

bool CCodeParser::SetCode(const std::wstring& answer)
{
    bool found = false;
    for (size_t i = 0; i < sizeof KNOWN_ITEMS / sizeof KNOWN_ITEMS[0]; ++i) {
        std::wstring value;
        if (FindData(answer, KNOWN_ITEMS[i], value)) {
            m_codes[KNOWN_ITEMS[i]] = value;
            if (i < 2)
                found = true;
        }
    }
    return found;
}

std::wstring CCodeParser::GetCodeData(const std::wstring& name) const
{
    std::wstring key(name);
    for (wchar_t& c : key)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    auto it = m_codes.find(key);
    return it == m_codes.end() ? std::wstring() : it->second;
}

void CCodeParser::SetData(const std::wstring& name, const std::wstring& value) { m_codes[name] = value; }

bool CCodeParser::GetResultCode(int& code) const
{
    std::wstring text = GetCodeData(L"file_customerrorcode");
    if (text.empty())
        text = GetCodeData(L"file_code");
    if (text.empty())
        return false;
    size_t i = 0;
    if (text[0] == L'+' || text[0] == L'-')
        i = 1;
    if (i == text.size())
        return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < L'0' || text[j] > L'9')
            return false;
    // wcstoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number. "2147483648" fits a long long yet exceeds INT_MAX, so it returns false
    // and leaves code untouched.
    errno = 0;
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    code = static_cast<int>(value);
    return true;
}
