// Growable byte buffer holding the part of a request body not yet parsed. Bytes taken
// from the front only move a start offset; the space is reused when the buffer grows.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

class CUnperfectedPost {
public:
    CUnperfectedPost();
    ~CUnperfectedPost();

    // Appends a copy of the bytes.
    void PushData(const char* data, unsigned long long length);
    // Drops the first count bytes; empties the buffer when count reaches the size.
    void Remove_First_Of(unsigned long long count);
    // Drops the last count bytes; empties the buffer when count reaches the size.
    void Remove_Last_Of(unsigned long long count);
    void Clear();
    // Makes room for size bytes in all, so that appends up to it do not reallocate.
    void Reserve(unsigned long long size);
    // Replaces the contents; a null pointer or length 0 empties the buffer.
    void Reset(const char* data, unsigned long long length);
    // Room for count bytes after the held ones, for the one thread that appends to fill
    // outside the owner's lock (a read straight from the connection); TakeRoom(n) then
    // appends its first n bytes and gives the rest back. Meanwhile the front may be taken
    // (Remove_First_Of) but nothing else may change the buffer.
    char* GetRoom(unsigned long long count);
    void TakeRoom(unsigned long long count);
    // Bytes that fit after the held ones without moving them or growing.
    unsigned long long GetFreeSize() const;

    // First buffered byte; null when the buffer is empty.
    char* GetData();
    const char* GetData() const;
    unsigned long long GetWrittenSize() const;

    // Takes the first complete part out of the buffer. True with name and value set (the
    // bytes they came in) when a form field was taken; false when no complete field part
    // is at the front (incomplete, the "_file" part, or not a form-data part), leaving the
    // buffer unchanged.
    bool CreatePostData(std::string& name, std::string& value, const std::string& boundary);
    // Reads one part (size bytes starting with its delimiter line) into name and value.
    static bool ParsingPostData(const char* part, std::size_t size, std::string& name, std::string& value);

private:
    // Bytes that a resize leaves uninitialized: the room of GetRoom is not cleared first.
    template <typename T>
    struct RawAllocator : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = RawAllocator<U>;
        };
        RawAllocator() = default;
        template <typename U>
        RawAllocator(const RawAllocator<U>&) noexcept
        {
        }
        template <typename U>
        void construct(U* p) noexcept
        {
            ::new (static_cast<void*>(p)) U;
        }
        template <typename U, typename... Args>
        void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    using Bytes = std::vector<char, RawAllocator<char>>;

    // Copies share the bytes until one of them changes.
    void Detach();
    // Makes room for length more bytes at the end (taken front dropped or regrown).
    void MakeRoom(unsigned long long length);

    std::shared_ptr<Bytes> m_data;
    std::size_t m_begin = 0;  // first live byte in m_data
    std::size_t m_room = 0;   // bytes at the end of m_data handed out by GetRoom, not yet held
};
