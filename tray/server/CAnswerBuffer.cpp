#include "tray/server/CAnswerBuffer.h"

#include <sys/mman.h>

#include <charconv>
#include <cstring>
#include <new>

#include <civetweb.h>

#include "common/core/CorvUtility.h"
#include "tray/server/FileHandleFiles.h"
#include "tray/server/TrayAnswers.h"

namespace {

constexpr std::size_t INITIAL_CAPACITY = 2u << 20;

}  // namespace

CAnswerBuffer::CAnswerBuffer() { Reserve(INITIAL_CAPACITY); }

CAnswerBuffer::~CAnswerBuffer()
{
    if (m_data)
        munmap(m_data, m_capacity);
}

void CAnswerBuffer::Reserve(std::size_t size)
{
    if (size <= m_capacity)
        return;
    std::size_t capacity = m_capacity ? m_capacity : INITIAL_CAPACITY;
    while (capacity < size)
        capacity *= 2;
    void* data = m_data ? mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE)
                        : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    madvise(data, capacity, MADV_HUGEPAGE);
    m_data = static_cast<char*>(data);
    m_capacity = capacity;
}

void CAnswerBuffer::Append(const char* data, std::size_t length)
{
    Reserve(m_size + length);
    std::memcpy(m_data + m_size, data, length);
    m_size += length;
}

void CAnswerBuffer::Append(char c)
{
    Reserve(m_size + 1);
    m_data[m_size++] = c;
}

void CAnswerBuffer::AppendJsonText(std::string_view text)
{
    std::string valid;
    if (!IsAscii(text)) {
        valid = WideToUtf8(Utf8ToWide(std::string(text)));
        text = valid;
    }
    Append('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        Append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            Append("\\\"", 2);
            break;
        case '\\':
            Append("\\\\", 2);
            break;
        case '\b':
            Append("\\b", 2);
            break;
        case '\f':
            Append("\\f", 2);
            break;
        case '\n':
            Append("\\n", 2);
            break;
        case '\r':
            Append("\\r", 2);
            break;
        case '\t':
            Append("\\t", 2);
            break;
        default: {
            static const char hex[] = "0123456789ABCDEF";
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            Append(escape, sizeof(escape));
        }
        }
    }
    Append(text.data() + plain, text.size() - plain);
    Append('"');
}

void CAnswerBuffer::AppendJsonNumber(uint64_t number)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), number);
    Append(digits, static_cast<std::size_t>(end.ptr - digits));
}

std::string CAnswerBuffer::Text() const { return std::string(m_data + HEADER_ROOM, Size()); }

bool CAnswerBuffer::WriteCorsAnswer(mg_connection* connection)
{
    const std::string head = CorsAnswerHead(Size());
    if (head.size() > HEADER_ROOM)
        return false;
    char* start = m_data + HEADER_ROOM - head.size();
    std::memcpy(start, head.data(), head.size());
    std::size_t done = 0;
    const std::size_t total = head.size() + Size();
    while (done < total) {
        const int n = mg_write(connection, start + done, total - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
