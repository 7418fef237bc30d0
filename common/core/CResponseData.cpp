#include "common/core/CResponseData.h"

#include "common/core/CEncryption.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwctype>
#include <exception>
#include <new>

const uint64_t CResponseData::MAX_DATA_SIZE = 1ULL << 30;

namespace {

std::wstring Lower(const std::wstring& text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

bool IsUtf8Name(const std::string& charset)
{
    std::string lower;
    for (char c : charset)
        if (c != '-' && c != '_')
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower.empty() || lower == "utf8";
}

std::wstring ToWide(const char* begin, const char* end, const std::string& charset)
{
    if (!IsUtf8Name(charset)) {
        try {
            return boost::locale::conv::to_utf<wchar_t>(begin, end, charset, boost::locale::conv::skip);
        } catch (const std::exception&) {
            // Unknown charset: read as UTF-8.
        }
    }
    return boost::locale::conv::utf_to_utf<wchar_t>(begin, end, boost::locale::conv::skip);
}

// The text up to its first zero byte, converted.
std::wstring CutToWide(const std::string& bytes, const std::string& charset)
{
    const size_t zero = bytes.find('\0');
    const size_t length = zero == std::string::npos ? bytes.size() : zero;
    return ToWide(bytes.data(), bytes.data() + length, charset);
}

}  // namespace

CResponseData::CResponseData(const std::string& charset, bool encrypted, const unsigned char* key,
                             const unsigned char* iv)
    : m_writeSize(0),
      m_length(0),
      m_capacity(0),
      m_statusCode(0),
      m_statusPresent(false),
      m_charset(charset),
      m_encrypted(encrypted)
{
    std::memset(m_iv, 0, sizeof m_iv);
    std::memset(m_key, 0, sizeof m_key);
    if (key)
        std::memcpy(m_key, key, sizeof m_key);
    if (iv)
        std::memcpy(m_iv, iv, sizeof m_iv);
}

CResponseData::~CResponseData()
{
    // Key material does not outlive the answer.
    volatile unsigned char* p = m_key;
    for (size_t i = 0; i < sizeof m_key; ++i)
        p[i] = 0;
}

std::wstring CResponseData::GetResponseData() const
{
    if (m_encrypted) {
        try {
            CEncryption crypt(m_key, m_iv);
            return CutToWide(crypt.AESStringDecrypt(m_body, CEncryption::PKCS7_PADDING), m_charset);
        } catch (const std::exception&) {
            // Not decryptable: the body as received.
        }
    }
    return CutToWide(m_body, m_charset);
}

size_t CResponseData::ListBodyLimit(uint64_t entries)
{
    const uint64_t room = (LIST_BODY_LIMIT - BODY_LIMIT) / 256;
    return entries >= room ? LIST_BODY_LIMIT : BODY_LIMIT + static_cast<size_t>(entries) * 256;
}

std::wstring CResponseData::GetResponseMessage() const { return m_headerText; }
bool CResponseData::AddResponseMessage(const std::wstring& text)
{
    if (m_tooLarge)
        return false;
    if (text.size() > HEADER_LIMIT || m_headerText.size() > HEADER_LIMIT - text.size()) {
        m_tooLarge = true;
        return false;
    }
    m_headerText += text;
    return true;
}
void CResponseData::ClearResponseMessage() { m_headerText.clear(); }

bool CResponseData::AddResponseData(const void* bytes, size_t n)
{
    if (m_tooLarge)
        return false;
    if (m_statusOnly) {
        m_bodyBytes += n;
        if (m_bodyBytes > STATUS_ONLY_BODY_LIMIT) {
            m_tooLarge = true;
            std::string().swap(m_body);
            return false;
        }
        const size_t room = m_body.size() < m_bodyLimit ? m_bodyLimit - m_body.size() : 0;
        m_body.append(static_cast<const char*>(bytes), n < room ? n : room);
        return true;
    }
    if (n > m_bodyLimit || m_body.size() > m_bodyLimit - n) {
        // Nothing of an answer past its limit is read: the request fails.
        m_tooLarge = true;
        std::string().swap(m_body);
        return false;
    }
    if (n)
        m_body.append(static_cast<const char*>(bytes), n);
    return true;
}

void CResponseData::SetStatusCode(const std::wstring& text)
{
    size_t i = 0;
    if (!text.empty() && (text[0] == L'+' || text[0] == L'-'))
        i = 1;
    bool ok = i < text.size() && text.size() - i <= 10;
    for (size_t j = i; ok && j < text.size(); ++j)
        ok = text[j] >= L'0' && text[j] <= L'9';
    long long value = 0;
    if (ok) {
        for (size_t j = i; j < text.size(); ++j)
            value = value * 10 + (text[j] - L'0');
        if (text[0] == L'-')
            value = -value;
        ok = value >= INT_MIN && value <= INT_MAX;
    }
    if (!ok) {
        m_statusCode = 0;
        m_statusPresent = false;
        return;
    }
    m_statusCode = static_cast<int>(value);
    m_statusPresent = true;
}

int CResponseData::GetStatusCode() const { return m_statusCode; }
bool CResponseData::IsStatusCode() const { return m_statusPresent; }
bool CResponseData::IsResponseOK() const { return m_statusCode / 100 == 2; }

void CResponseData::SetHeader(const std::wstring& name, const std::wstring& value) { m_headers[name] = value; }

std::wstring CResponseData::GetHeader(const std::wstring& name) const
{
    const std::wstring wanted = Lower(name);
    for (const auto& header : m_headers)
        if (Lower(header.first) == wanted)
            return header.second;
    return std::wstring();
}

bool CResponseData::CreateData(uint64_t n)
{
    if (n > MAX_DATA_SIZE)
        return false;
    unsigned char* block = new (std::nothrow) unsigned char[n ? n : 1];
    if (!block)
        return false;
    m_data = DataPtr(block);
    m_length = n;
    m_capacity = n;
    return true;
}

bool CResponseData::AddData(const void* bytes, uint64_t n)
{
    if (!m_data || n > m_length || m_writeSize > m_length - n)
        return false;
    if (n)
        std::memcpy(m_data.get() + m_writeSize, bytes, n);
    m_writeSize += n;
    return true;
}

bool CResponseData::AddChunkedData(const void* bytes, uint64_t n)
{
    const uint64_t written = m_data ? m_writeSize : 0;
    if (n > MAX_DATA_SIZE || written > MAX_DATA_SIZE - n)
        return false;
    const uint64_t size = written + n;
    if (!m_data || size > m_capacity || m_data.use_count() > 1) {
        // Geometric growth keeps appending linear; a buffer handed out by GetData is never changed.
        uint64_t capacity = m_capacity * 2;
        if (capacity < size)
            capacity = size;
        if (capacity > MAX_DATA_SIZE)
            capacity = MAX_DATA_SIZE;
        unsigned char* block = new (std::nothrow) unsigned char[capacity ? capacity : 1]();
        if (!block)
            return false;
        if (m_data && written)
            std::memcpy(block, m_data.get(), written);
        m_data = DataPtr(block);
        m_capacity = capacity;
    }
    if (n)
        std::memcpy(m_data.get() + written, bytes, n);
    m_writeSize = size;
    m_length = size;
    return true;
}

CResponseData::DataPtr CResponseData::GetData() const { return m_data; }
uint64_t CResponseData::GetLength() const { return m_length; }
uint64_t CResponseData::GetWriteSize() const { return m_writeSize; }
void CResponseData::IncWriteSize(uint64_t n) { m_writeSize += n; }
bool CResponseData::IsNULL() const { return !m_data; }
