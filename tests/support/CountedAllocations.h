// Replaces the program's operator new and delete to count the bytes that live allocations
// hold (requested sizes) and their peak. Include it in one file of a test program only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace countedallocations {

// The counters use relaxed updates because only their own values matter; no other data is handed
// between threads through them.
inline std::atomic<long long> g_live{0};
inline std::atomic<long long> g_peak{0};

// Sits in front of each block. Its alignment also rounds its size up to a multiple of that
// alignment, so the memory behind it is aligned for every ordinary type; a bare size_t there could
// shift the caller's memory off that boundary.
struct alignas(std::max_align_t) SHeader {
    std::size_t size;
};

inline void* Allocate(std::size_t size)
{
    void* memory = std::malloc(sizeof(SHeader) + size);
    if (memory == nullptr)
        throw std::bad_alloc();
    static_cast<SHeader*>(memory)->size = size;
    // fetch_add returns the value before the addition, so the size is added once more: 100 bytes
    // live and a request for 40 give 140.
    const long long live =
        g_live.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) + static_cast<long long>(size);
    long long peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return static_cast<SHeader*>(memory) + 1;
}

inline void Free(void* pointer)
{
    if (pointer == nullptr)
        return;
    // The pointer must come from Allocate: the header one step before it gives the size to
    // subtract and is the address malloc returned.
    SHeader* header = static_cast<SHeader*>(pointer) - 1;
    g_live.fetch_sub(static_cast<long long>(header->size), std::memory_order_relaxed);
    std::free(header);
}

// Bytes live now.
inline long long Live() { return g_live.load(); }
// Starts a new peak from what is live now.
inline void ResetPeak() { g_peak.store(g_live.load()); }
inline long long Peak() { return g_peak.load(); }

}  // namespace countedallocations

void* operator new(std::size_t size) { return countedallocations::Allocate(size); }
void* operator new[](std::size_t size) { return countedallocations::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return countedallocations::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { countedallocations::Free(pointer); }
void operator delete[](void* pointer) noexcept { countedallocations::Free(pointer); }
// The sized forms ignore the size they get, as the header already holds it.
void operator delete(void* pointer, std::size_t) noexcept { countedallocations::Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { countedallocations::Free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { countedallocations::Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { countedallocations::Free(pointer); }
