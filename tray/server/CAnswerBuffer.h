// A growing answer body with room for its header in front, so that a long answer
// goes out in one write without being copied: the storage is mapped memory that
// grows by remapping (no copy) and asks for huge pages (few page faults).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct mg_connection;

class CAnswerBuffer {
public:
    CAnswerBuffer();
    ~CAnswerBuffer();
    CAnswerBuffer(const CAnswerBuffer&) = delete;
    CAnswerBuffer& operator=(const CAnswerBuffer&) = delete;

    // Throw std::bad_alloc when no memory can be mapped.
    void Append(const char* data, std::size_t length);
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Append(char c);
    // A JSON string of the text (invalid UTF-8 dropped; quotation mark, backslash and
    // control characters escaped, nothing else), or an unsigned JSON number.
    void AppendJsonText(std::string_view text);
    void AppendJsonNumber(uint64_t number);

    std::size_t Size() const { return m_size - HEADER_ROOM; }
    // The last body byte, NUL for an empty body.
    char Back() const { return Size() ? m_data[m_size - 1] : '\0'; }
    std::string Text() const;

    // The 200 answer with the CORS block and the body, in one piece; false when the
    // connection fails.
    bool WriteCorsAnswer(mg_connection* connection);

private:
    static constexpr std::size_t HEADER_ROOM = 1024;
    void Reserve(std::size_t size);

    char* m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_size = HEADER_ROOM;
};
