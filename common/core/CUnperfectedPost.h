// Growable byte buffer holding the part of a request body not yet parsed. Bytes taken
// from the front only move a start offset; the space is reused when the buffer grows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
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

    // First buffered byte; null when the buffer is empty.
    char* GetData();
    const char* GetData() const;
    unsigned long long GetWrittenSize() const;

    // Takes the first complete part out of the buffer. True with name and value set
    // when a form field was taken; false when no complete field part is at the front
    // (incomplete, the "_file" part, or not a form-data part), leaving the buffer unchanged.
    bool CreatePostData(std::wstring& name, std::wstring& value, const std::string& boundary);
    // Reads one part (starting with its delimiter line) into name and value.
    bool ParsingPostData(const std::string& part, std::wstring& name, std::wstring& value);

private:
    // Copies share the bytes until one of them changes.
    void Detach();

    std::shared_ptr<std::vector<char>> m_data;
    std::size_t m_begin = 0;  // first live byte in m_data
};
