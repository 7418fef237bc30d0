// A text of a record in one immutable block shared by its copies: 8 bytes in the record and
// no block at all for an empty text. Wide text is kept in UTF-8 form (extended to every
// non-negative wchar_t value, so any text comes back exactly as it went in); a text with a
// negative wchar_t is kept as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CRecordText {
public:
    CRecordText() noexcept : m_block(nullptr) {}
    explicit CRecordText(const std::wstring& text);
    // Narrow text, kept byte for byte.
    explicit CRecordText(const std::string& text);
    CRecordText(const CRecordText& other) noexcept;
    CRecordText(CRecordText&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    CRecordText& operator=(CRecordText other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~CRecordText();

    bool empty() const { return m_block == nullptr; }
    std::wstring Wide() const;
    std::string Narrow() const;
    // Same kind and bytes.
    bool operator==(const CRecordText& other) const;
    bool operator!=(const CRecordText& other) const { return !(*this == other); }

    // Bytes of the block of a text of that many bytes (for the memory tests).
    static std::size_t BlockBytes(std::size_t bytes);

private:
    struct Block;
    static Block* MakeBlock(const char* data, std::size_t size, uint8_t kind);

    Block* m_block;
};

// The last text given, kept to be shared: texts that are the same for every file of a job
// (a folder, a download path, a server) are then stored once. Safe from any thread.
class CRecordTextCache {
public:
    CRecordText Share(const std::wstring& text);

private:
    std::mutex m_mutex;
    CRecordText m_last;  // guarded by m_mutex
};

// The same for an immutable value held by shared pointer (a URL set, a post-data map).
template <class T>
class CSharedValueCache {
public:
    typedef std::shared_ptr<const T> Ptr;
    // value itself, or the last value when that one is equal; empty stays empty.
    Ptr Share(Ptr value)
    {
        if (!value)
            return value;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_last && (m_last == value || *m_last == *value))
            return m_last;
        // The old last value is released after the lock.
        std::swap(m_last, value);
        Ptr result = m_last;
        return result;
    }

private:
    std::mutex m_mutex;
    Ptr m_last;  // guarded by m_mutex
};
