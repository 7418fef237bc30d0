#include "common/core/CCorvParser.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <civetweb.h>

#include "common/core/CorvPostFields.h"
#include "common/core/CorvUtility.h"
#include "common/core/FreedMemory.h"

namespace {

// Longest first body line taken as a multipart delimiter.
constexpr std::size_t MAX_BOUNDARY_SIZE = 256;

const char FILE_PART_HEADER[] = "Content-Disposition: form-data; name=\"_file\"; filename=\"";

// Strict Content-Length: one or more digits, no sign, no blanks, no overflow.
bool ParseContentLength(const char* text, unsigned long long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    unsigned long long result = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (result > (~0ull - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool StartsWith(const char* data, std::size_t size, const std::string& prefix)
{
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// A field part at least this large is not left behind in the buffer's room once taken:
// the rest of the buffer moves to room of its own size.
constexpr std::size_t LARGE_PART_SIZE = 1024 * 1024;

// What the bounded requests hold now.
std::atomic<unsigned long long> g_remoteFieldBytes{0};

unsigned long long RemoteFieldBound()
{
    unsigned long long bound = CCorvParser::REMOTE_FIELD_BYTES;
    const char* text = std::getenv(CCorvParser::REMOTE_FIELD_BYTES_VARIABLE);
    if (text != nullptr)
        ParseContentLength(text, bound);
    return bound;
}

// What a field of size value bytes holds: its part, and its widened copy unless narrow.
unsigned long long FieldHeld(unsigned long long partSize, unsigned long long valueSize, bool narrow)
{
    return partSize + (narrow ? 0 : valueSize * sizeof(wchar_t));
}

}  // namespace

CCorvParser::CCorvParser()
    : m_fieldBytes(0),
      m_fieldHeld(0),
      m_peakHeld(0),
      m_reserved(0),
      m_bounded(false),
      m_overBound(false),
      m_finished(false),
      m_notMultipart(false)
{
}

CCorvParser::~CCorvParser()
{
    m_pending.Clear();
    m_fields.clear();
    if (m_reserved > 0)
        g_remoteFieldBytes.fetch_sub(m_reserved);
    // Large fields were freed in the request's thread arena: the pages go back now, not
    // with the next job.
    if (m_peakHeld >= TRIM_AFTER_FIELD_BYTES)
        ReturnFreedMemory();
}

unsigned long long CCorvParser::RemoteFieldBytes() { return g_remoteFieldBytes.load(); }

void CCorvParser::DropFields()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.Clear();
    m_fields.clear();
    m_fieldHeld = 0;
    Reserve(0);
}

bool CCorvParser::ReadsAsBytes(const std::string& name) const
{
    (void)name;
    return false;
}

bool CCorvParser::Reserve(unsigned long long held)
{
    if (!m_bounded || held == m_reserved)
        return true;
    if (held < m_reserved) {
        g_remoteFieldBytes.fetch_sub(m_reserved - held);
        m_reserved = held;
        return true;
    }
    const unsigned long long bound = RemoteFieldBound();
    const unsigned long long more = held - m_reserved;
    unsigned long long now = g_remoteFieldBytes.load();
    do {
        if (now > bound || bound - now < more) {
            m_overBound = true;
            return false;
        }
    } while (!g_remoteFieldBytes.compare_exchange_weak(now, now + more));
    m_reserved = held;
    return true;
}

bool CCorvParser::Parse(const char* method, const char* contentLength, const char* origin, const BodyReader& reader)
{
    if (origin != nullptr)
        m_origin = origin;
    if (method == nullptr || std::strcmp(method, "POST") != 0)
        return true;
    if (contentLength == nullptr)
        return true;
    unsigned long long bodyLength = 0;
    if (!ParseContentLength(contentLength, bodyLength))
        return false;
    if (bodyLength == 0)
        return true;
    if (!reader)
        return false;

    unsigned long long total = 0;
    // One buffer for the whole body: reads often return less than a chunk.
    std::unique_ptr<char[]> buffer(new char[std::min(bodyLength, MAX_CHUNK_SIZE)]);
    while (total < bodyLength) {
        unsigned long long want = std::min(bodyLength - total, MAX_CHUNK_SIZE);
        char* room = BodyRoom(want);
        long long got = reader(room ? room : buffer.get(), want);
        if (got <= 0 || static_cast<unsigned long long>(got) > want) {
            if (room)
                BodyRead(0);
            return false;
        }
        if (room ? !BodyRead(static_cast<unsigned long long>(got))
                 : !Parsing(buffer.get(), static_cast<unsigned long long>(got)))
            return false;
        total += static_cast<unsigned long long>(got);
    }
    // A body whose first line never ended is not multipart.
    if (m_boundary.empty())
        m_notMultipart = true;
    return !m_boundary.empty();
}

bool CCorvParser::Parsing(char* data, unsigned long long length)
{
    if (data == nullptr)
        return false;

    std::lock_guard<std::mutex> guard(m_lock);
    // Bytes after the closing delimiter are the epilogue: ignored.
    if (m_finished)
        return true;
    const unsigned long long oldSize = m_pending.GetWrittenSize();
    m_pending.PushData(data, length);
    const char* front = static_cast<const CUnperfectedPost&>(m_pending).GetData();
    std::size_t size = static_cast<std::size_t>(m_pending.GetWrittenSize());

    if (m_boundary.empty()) {
        // A multipart body opens with "--" and its delimiter; the line may span chunks.
        if (front == nullptr || std::memcmp(front, "--", std::min<std::size_t>(size, 2)) != 0) {
            m_notMultipart = true;
            return false;
        }
        std::string boundary = FindBoundary(front, size);
        if (boundary.empty()) {
            m_notMultipart = size > MAX_BOUNDARY_SIZE + 1;
            return !m_notMultipart;
        }
        if (boundary.size() <= 2 || boundary.size() > MAX_BOUNDARY_SIZE) {
            m_notMultipart = true;
            return false;
        }
        m_boundary = boundary;
    } else {
        // A part can only complete when a delimiter (boundary + CR LF or "--" CR LF) has
        // arrived; skip the scan when the new bytes hold none.
        std::size_t reach = m_boundary.size() + 4;
        std::size_t from = oldSize > reach ? static_cast<std::size_t>(oldSize) - reach : 0;
        if (FindInBody(front, size, m_boundary, from) == std::string::npos)
            return CheckFieldLimit();
    }

    // The complete parts were counted as waiting (but for the last chunk) before they are
    // taken: taking them copies each value once.
    for (;;) {
        unsigned long long before = m_pending.GetWrittenSize();
        std::string name;
        std::string value;
        if (!m_pending.CreatePostData(name, value, m_boundary))
            break;
        const unsigned long long partSize = before - m_pending.GetWrittenSize();
        m_fieldBytes += partSize;
        if (m_fieldBytes > MAX_FIELD_BYTES)
            return false;
        const std::size_t rest = static_cast<std::size_t>(m_pending.GetWrittenSize());
        if (partSize >= LARGE_PART_SIZE && rest > 0) {
            const char* left = static_cast<const CUnperfectedPost&>(m_pending).GetData();
            const std::string kept(left, rest);
            m_pending.Reset(kept.data(), kept.size());
        }
        // A repeated field replaces the earlier one; what that one held stays counted.
        m_fieldHeld += FieldHeld(partSize, value.size(), ReadsAsBytes(name));
        m_fields[std::move(name)] = std::move(value);
        // Only the closing delimiter empties the buffer.
        if (m_pending.GetWrittenSize() == 0) {
            m_finished = true;
            break;
        }
    }
    return CheckFieldLimit();
}

char* CCorvParser::BodyRoom(unsigned long long& size)
{
    (void)size;
    return nullptr;
}

bool CCorvParser::BodyRead(unsigned long long length)
{
    (void)length;
    return false;
}

unsigned long long CCorvParser::WaitingFieldBytes(unsigned long long& held) const
{
    // What waits at the front counts as field data unless it is the "_file" part
    // (or file contents that a receiving module has already uncovered).
    held = 0;
    const char* front = static_cast<const CUnperfectedPost&>(m_pending).GetData();
    std::size_t size = static_cast<std::size_t>(m_pending.GetWrittenSize());
    const std::string delimiter = m_boundary + "\r\n";
    if (front == nullptr || !StartsWith(front, size, delimiter))
        return 0;
    std::size_t headers = delimiter.size();
    std::size_t headersEnd = FindInBody(front, size, "\r\n\r\n", headers);
    bool narrow = false;
    if (headersEnd != std::string::npos) {
        std::string header(front + headers, headersEnd - headers);
        if (header.find(FILE_PART_HEADER) != std::string::npos)
            return 0;
        // A part whose name is read as bytes only is not widened. (What waits is one part:
        // the complete ones are taken first.)
        const std::string nameStart = POST_NAME_START;
        const std::string::size_type start = header.find(nameStart);
        if (start != std::string::npos) {
            const std::string::size_type quote = header.find('"', start + nameStart.size());
            if (quote != std::string::npos)
                narrow = ReadsAsBytes(header.substr(start + nameStart.size(), quote - start - nameStart.size()));
        }
    }
    held = FieldHeld(size, size, narrow);
    return size;
}

bool CCorvParser::CheckFieldLimit()
{
    unsigned long long held = 0;
    const unsigned long long waiting = WaitingFieldBytes(held);
    if (m_fieldBytes + waiting > MAX_FIELD_BYTES)
        return false;
    m_peakHeld = std::max(m_peakHeld, m_fieldHeld + held);
    return Reserve(m_fieldHeld + held);
}

std::wstring CCorvParser::GetValue(const std::wstring& name) const
{
    auto it = m_fields.find(WideToUtf8(name));
    return it != m_fields.end() ? Utf8ToWide(it->second) : std::wstring();
}

const std::string& CCorvParser::GetBytes(const std::string& name) const
{
    static const std::string none;
    auto it = m_fields.find(name);
    return it != m_fields.end() ? it->second : none;
}

std::string CCorvParser::GetResult() const { return m_result; }

std::string CCorvParser::FindBoundary(const char* data, unsigned long long length) const
{
    if (data == nullptr)
        return std::string();
    const char* end = data + length;
    const char crlf[] = "\r\n";
    const char* hit = std::search(data, end, crlf, crlf + 2);
    return hit == end ? std::string() : std::string(data, hit);
}

bool CCorvParser::IsLoopbackAddress(const std::string& address)
{
    std::string text = address;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    text = text.substr(0, text.find('%'));

    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return v6.s6_addr[12] == 127;
    }
    return false;
}

bool CCorvParser::IsLoopbackPeer(const struct mg_connection* connection)
{
    if (connection == nullptr)
        return false;
    const struct mg_request_info* info = mg_get_request_info(connection);
    return info != nullptr && IsLoopbackAddress(info->remote_addr);
}
