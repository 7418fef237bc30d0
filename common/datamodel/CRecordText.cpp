/*
 * Stores a text in a reference-counted heap block that copies share and that does not change once
 * made. A constructor picks the storage form and records it as the block's kind; Wide uses that
 * kind to restore the text, and the last owner frees the block. CRecordTextCache builds on this by
 * handing out its previous block when the same text comes again. An empty text is a null block
 * pointer throughout, which the methods test first.
 */
#include "common/datamodel/CRecordText.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Says how to read a block's bytes, and takes part in equality: narrow "abc" and wide "abc" hold
// the same bytes but are not equal.
enum : uint8_t { KIND_NARROW = 0, KIND_WIDE_UTF8 = 1, KIND_WIDE_RAW = 2 };

// UTF-8 with the original 6-byte forms, so every value up to 0x7FFFFFFF has one.
bool EncodeWide(const std::wstring& text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c < 0)
            return false;
        const uint32_t v = static_cast<uint32_t>(c);
        if (v < 0x80) {
            out.push_back(static_cast<char>(v));
            continue;
        }
        int extra;
        uint8_t lead;
        if (v < 0x800) {
            extra = 1;
            lead = 0xC0;
        } else if (v < 0x10000) {
            extra = 2;
            lead = 0xE0;
        } else if (v < 0x200000) {
            extra = 3;
            lead = 0xF0;
        } else if (v < 0x4000000) {
            extra = 4;
            lead = 0xF8;
        } else {
            extra = 5;
            lead = 0xFC;
        }
        // The lead byte takes the top bits and each following byte six more. For 0x20AC, extra is
        // 2: 0xE0 | 2 gives E2, then 82 and AC.
        out.push_back(static_cast<char>(lead | (v >> (6 * extra))));
        for (int i = extra - 1; i >= 0; --i)
            out.push_back(static_cast<char>(0x80 | ((v >> (6 * i)) & 0x3F)));
    }
    return true;
}

// Reverses EncodeWide. The lead byte gives the number of following bytes, and E2 82 AC becomes
// 0x20AC again.
std::wstring DecodeWide(const unsigned char* p, std::size_t size)
{
    std::wstring out;
    // A character takes at least one byte, so the byte count is enough room.
    out.reserve(size);
    const unsigned char* end = p + size;
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            continue;
        }
        int extra;
        uint32_t v;
        if (lead < 0xE0) {
            extra = 1;
            v = lead & 0x1F;
        } else if (lead < 0xF0) {
            extra = 2;
            v = lead & 0x0F;
        } else if (lead < 0xF8) {
            extra = 3;
            v = lead & 0x07;
        } else if (lead < 0xFC) {
            extra = 4;
            v = lead & 0x03;
        } else {
            extra = 5;
            v = lead & 0x01;
        }
        // The end test keeps a sequence that is cut short from reading past the block.
        for (int i = 0; i < extra && p < end; ++i)
            v = (v << 6) | (*p++ & 0x3F);
        out.push_back(static_cast<wchar_t>(v));
    }
    return out;
}

}  // namespace

struct CRecordText::Block {
    std::atomic<uint32_t> refs;
    uint32_t size;
    uint8_t kind;
    // Start of the text; the block is allocated longer than the struct declares, and size gives
    // the length, as there is no terminator.
    char data[1];
};

// Counts from the data member and not from sizeof, which would add padding. With a 4-byte counter
// the data starts at offset 9, so 10 bytes of text need 19.
std::size_t CRecordText::BlockBytes(std::size_t bytes) { return offsetof(Block, data) + bytes; }

CRecordText::Block* CRecordText::MakeBlock(const char* data, std::size_t size, uint8_t kind)
{
    // Keeps the rule that an empty text has no block, on which empty() and operator== depend.
    if (size == 0)
        return nullptr;
    void* memory = ::operator new(BlockBytes(size));
    Block* block = static_cast<Block*>(memory);
    // The memory is raw, so the counter has to be constructed in place; it starts at 1 for the
    // text that receives the block.
    new (&block->refs) std::atomic<uint32_t>(1);
    block->size = static_cast<uint32_t>(size);
    block->kind = kind;
    std::memcpy(block->data, data, size);
    return block;
}

CRecordText::CRecordText(const std::wstring& text) : m_block(nullptr)
{
    if (text.empty())
        return;
    std::string encoded;
    if (EncodeWide(text, encoded))
        m_block = MakeBlock(encoded.data(), encoded.size(), KIND_WIDE_UTF8);
    else
        m_block = MakeBlock(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t), KIND_WIDE_RAW);
}

CRecordText::CRecordText(const std::string& text) : m_block(MakeBlock(text.data(), text.size(), KIND_NARROW)) {}

CRecordText::CRecordText(const CRecordText& other) noexcept : m_block(other.m_block)
{
    if (m_block != nullptr)
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

CRecordText::~CRecordText()
{
    // The release half publishes this owner's use of the block and the acquire half lets the last
    // owner see it before freeing. A previous count of 1 means this was the last one.
    if (m_block != nullptr && m_block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_block->refs.~atomic();
        ::operator delete(m_block);
    }
}

std::wstring CRecordText::Wide() const
{
    if (m_block == nullptr)
        return std::wstring();
    switch (m_block->kind) {
    case KIND_WIDE_UTF8:
        return DecodeWide(reinterpret_cast<const unsigned char*>(m_block->data), m_block->size);
    case KIND_WIDE_RAW: {
        std::wstring out(m_block->size / sizeof(wchar_t), L'\0');
        std::memcpy(&out[0], m_block->data, out.size() * sizeof(wchar_t));
        return out;
    }
    default:
        // A narrow text read as wide: its bytes one by one.
        return std::wstring(m_block->data, m_block->data + m_block->size);
    }
}

// Returns the stored bytes without conversion, so a wide text comes out in its encoded form, or as
// raw wchar_t bytes for the raw kind.
std::string CRecordText::Narrow() const
{
    if (m_block == nullptr)
        return std::string();
    return std::string(m_block->data, m_block->size);
}

bool CRecordText::operator==(const CRecordText& other) const
{
    // Covers shared blocks without comparing bytes, and two empty texts, whose pointers are both
    // null.
    if (m_block == other.m_block)
        return true;
    if (m_block == nullptr || other.m_block == nullptr)
        return false;
    return m_block->kind == other.m_block->kind && m_block->size == other.m_block->size &&
           std::memcmp(m_block->data, other.m_block->data, m_block->size) == 0;
}

CRecordText CRecordTextCache::Share(const std::wstring& text)
{
    // Encoded and allocated before the lock, to keep the locked part short. When the last text is
    // equal, this new block is dropped in favour of the shared one.
    CRecordText made(text);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (made == m_last)
        return m_last;
    m_last = made;
    return made;
}
