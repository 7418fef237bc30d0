#include "common/core/CCorvPost.h"

#include <boost/locale/encoding_utf.hpp>

namespace {
std::string ToUtf8(const std::wstring& text)
{
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}
}  // namespace

CCorvPost::CCorvPost() : m_charset("UTF-8") {}
CCorvPost::CCorvPost(const std::string& charset) : m_charset(charset) {}

void CCorvPost::MakeHeader(const std::wstring& name, const std::wstring& value)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->name == name) {
            m_entries.erase(it);
            break;
        }
    }
    POST_DATA entry;
    entry.name = name;
    entry.value = value;
    entry.isFile = false;
    entry.nameUtf8 = ToUtf8(name);
    entry.valueUtf8 = ToUtf8(value);
    m_entries.push_back(std::move(entry));
}

void CCorvPost::MakeFile(const std::wstring& fileName, void* stream, int64_t length)
{
    POST_DATA entry;
    entry.isFile = true;
    entry.nameUtf8 = ToUtf8(fileName);
    entry.contentType = GetContentType(fileName);
    entry.stream = stream;
    entry.length = length;
    m_entries.push_back(std::move(entry));
}

std::string CCorvPost::GetContentType(const std::wstring&) { return "application/octet-stream"; }

void CCorvPost::Clear()
{
    m_entries.clear();
    m_charset = "UTF-8";
}

int CCorvPost::Size() const { return static_cast<int>(m_entries.size()); }

CCorvPost::POST_DATA* CCorvPost::GetPostData(int index)
{
    if (index < 0 || index >= Size())
        return nullptr;
    return &m_entries[static_cast<size_t>(index)];
}

const CCorvPost::POST_DATA* CCorvPost::GetPostData(int index) const
{
    if (index < 0 || index >= Size())
        return nullptr;
    return &m_entries[static_cast<size_t>(index)];
}

void CCorvPost::SetCharset(const std::string& charset) { m_charset = charset; }
