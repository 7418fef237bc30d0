#include "common/core/CUnperfectedPost.h"

#include <algorithm>
#include <cstring>

#include "common/core/CorvPostFields.h"
#include "common/core/CorvUtility.h"

CUnperfectedPost::CUnperfectedPost() {}

CUnperfectedPost::~CUnperfectedPost() {}

void CUnperfectedPost::Detach()
{
    if (m_data && m_data.use_count() > 1) {
        m_data = std::make_shared<Bytes>(m_data->begin() + static_cast<std::ptrdiff_t>(m_begin), m_data->end());
        m_begin = 0;
    }
}

void CUnperfectedPost::MakeRoom(unsigned long long length)
{
    Bytes& bytes = *m_data;
    if (m_begin > 0 && m_begin == bytes.size()) {
        // All taken: start again at the front.
        bytes.clear();
        m_begin = 0;
    }
    if (m_begin > 0 && bytes.size() + length > bytes.capacity()) {
        // Drop the taken front before growing: in place when the rest then fits and the
        // front is at least a quarter of it (at most four bytes move per byte taken),
        // else into new room.
        const std::size_t live = bytes.size() - m_begin;
        if (live + length <= bytes.capacity() && m_begin >= live / 4) {
            std::memmove(bytes.data(), bytes.data() + m_begin, live);
            bytes.resize(live);
        } else {
            Bytes grown;
            grown.reserve(std::max<std::size_t>(bytes.capacity() * 2, live + length));
            grown.assign(bytes.begin() + static_cast<std::ptrdiff_t>(m_begin), bytes.end());
            bytes.swap(grown);
        }
        m_begin = 0;
    }
}

void CUnperfectedPost::PushData(const char* data, unsigned long long length)
{
    if (data == nullptr || length == 0)
        return;
    if (!m_data) {
        m_data = std::make_shared<Bytes>(data, data + length);
        m_begin = 0;
        return;
    }
    Detach();
    MakeRoom(length);
    m_data->insert(m_data->end(), data, data + length);
}

char* CUnperfectedPost::GetRoom(unsigned long long count)
{
    TakeRoom(0);
    if (count == 0)
        return nullptr;
    if (!m_data) {
        m_data = std::make_shared<Bytes>();
        m_begin = 0;
    }
    Detach();
    MakeRoom(count);
    const std::size_t at = m_data->size();
    m_data->resize(at + static_cast<std::size_t>(count));  // left uninitialized
    m_room = static_cast<std::size_t>(count);
    return m_data->data() + at;
}

void CUnperfectedPost::TakeRoom(unsigned long long count)
{
    if (!m_data || m_room == 0)
        return;
    const std::size_t kept = count < m_room ? static_cast<std::size_t>(count) : m_room;
    m_data->resize(m_data->size() - (m_room - kept));
    m_room = 0;
}

unsigned long long CUnperfectedPost::GetFreeSize() const { return m_data ? m_data->capacity() - m_data->size() : 0; }

void CUnperfectedPost::Remove_First_Of(unsigned long long count)
{
    if (count >= GetWrittenSize()) {
        if (m_room == 0) {
            Clear();
            return;
        }
        // A room is being filled: it stays where it was handed out.
        m_begin = m_data->size() - m_room;
        return;
    }
    // Shared bytes stay as they are: only this copy's start moves.
    m_begin += static_cast<std::size_t>(count);
}

void CUnperfectedPost::Remove_Last_Of(unsigned long long count)
{
    if (count >= GetWrittenSize()) {
        Clear();
        return;
    }
    if (count == 0)
        return;
    Detach();
    m_data->resize(m_data->size() - count);
}

void CUnperfectedPost::Clear()
{
    m_data.reset();
    m_begin = 0;
    m_room = 0;
}

void CUnperfectedPost::Reserve(unsigned long long size)
{
    if (!m_data) {
        m_data = std::make_shared<Bytes>();
        m_begin = 0;
    }
    Detach();
    if (m_data->capacity() - m_begin >= size)
        return;
    Bytes room;
    room.reserve(static_cast<std::size_t>(size));
    room.assign(m_data->begin() + static_cast<std::ptrdiff_t>(m_begin), m_data->end());
    m_data->swap(room);
    m_begin = 0;
}

void CUnperfectedPost::Reset(const char* data, unsigned long long length)
{
    Clear();
    PushData(data, length);
}

char* CUnperfectedPost::GetData()
{
    if (GetWrittenSize() == 0)
        return nullptr;
    Detach();
    return m_data->data() + m_begin;
}

const char* CUnperfectedPost::GetData() const { return GetWrittenSize() > 0 ? m_data->data() + m_begin : nullptr; }

unsigned long long CUnperfectedPost::GetWrittenSize() const { return m_data ? m_data->size() - m_begin - m_room : 0; }

bool CUnperfectedPost::CreatePostData(std::string& name, std::string& value, const std::string& boundary)
{
    const char* data = static_cast<const CUnperfectedPost*>(this)->GetData();
    std::size_t size = static_cast<std::size_t>(GetWrittenSize());
    if (data == nullptr || boundary.empty())
        return false;

    // Taken parts are cut up to the next delimiter, so a part always starts the buffer.
    const std::string delimiter = boundary + "\r\n";
    if (size < delimiter.size() || std::memcmp(data, delimiter.data(), delimiter.size()) != 0)
        return false;

    // The part ends at the first later boundary that is followed by CR LF (next part)
    // or by "--" CR LF (end of the body).
    std::size_t from = delimiter.size();
    for (;;) {
        std::size_t at = FindInBody(data, size, boundary, from);
        if (at == std::string::npos)
            return false;
        std::size_t rest = size - (at + boundary.size());
        const char* after = data + at + boundary.size();
        if (rest < 2)
            return false;
        if (after[0] == '\r' && after[1] == '\n') {
            if (!ParsingPostData(data, at, name, value))
                return false;
            Remove_First_Of(at);
            return true;
        }
        if (after[0] == '-' && after[1] == '-') {
            if (rest < 4)
                return false;
            if (after[2] == '\r' && after[3] == '\n') {
                if (!ParsingPostData(data, at, name, value))
                    return false;
                Clear();
                return true;
            }
        }
        from = at + 1;
    }
}

bool CUnperfectedPost::ParsingPostData(const char* part, std::size_t size, std::string& name, std::string& value)
{
    // The whole part: a NUL stays in the value, so that a name holding one is refused by
    // the path rules instead of being cut short.
    const std::string nameStart = POST_NAME_START;
    std::size_t start = FindInBody(part, size, nameStart, 0);
    if (start == std::string::npos)
        return false;
    if (FindInBody(part, size, POST_FILENAME_FILED, 0) != std::string::npos)
        return false;
    start += nameStart.size();

    // The name ends at the next quote; what follows it decides the part's form.
    const char* end = part + size;
    const char* quote = std::find(part + start, end, '"');
    if (quote == end) {
        name.clear();
        value.clear();
        return true;
    }
    const std::size_t at = static_cast<std::size_t>(quote - part);
    const std::string nameEnd = POST_NAME_END;
    const std::string lengthField = POST_CONTENTLENGTH_FILED;
    auto follows = [part, size, at](const std::string& text) {
        return size - at >= text.size() && std::memcmp(part + at, text.data(), text.size()) == 0;
    };
    // The value runs from begin to the end of the part, less its closing CR LF (only
    // where the part does end with one).
    auto takeValue = [part, size, &value](std::size_t begin) {
        std::size_t last = size;
        if (last >= begin + 2 && part[last - 2] == '\r' && part[last - 1] == '\n')
            last -= 2;
        if (begin < last)
            value.assign(part + begin, last - begin);
        else
            value.clear();
    };
    if (follows(nameEnd)) {
        name.assign(part + start, at - start);
        takeValue(at + nameEnd.size());
        return true;
    }
    if (follows(lengthField)) {
        name.assign(part + start, at - start);
        const std::string blankLine = POST_CONTENTLENGTH_END;
        std::size_t blank = FindInBody(part, size, blankLine, at + lengthField.size());
        if (blank == std::string::npos)
            value.clear();
        else
            takeValue(blank + blankLine.size());
        return true;
    }
    // Any other header after the name: consumed as an empty field.
    name.clear();
    value.clear();
    return true;
}
