// An allocator for the relay's large row tables: blocks of 64 KiB and more come straight
// from the system (mmap) and go back to it when freed. Freeing such a block from the C
// library's heap would raise its mapping threshold, and later form fields of that size would
// then stay in the heap after they are freed.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

template <typename T>
struct PageAllocator {
    typedef T value_type;
    static constexpr std::size_t MAPPED_BYTES = 64 * 1024;

    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&)
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        void* block;
        if (bytes >= MAPPED_BYTES) {
            block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                throw std::bad_alloc();
        } else {
            block = std::malloc(bytes == 0 ? 1 : bytes);
            if (block == nullptr)
                throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= MAPPED_BYTES)
            ::munmap(block, bytes);
        else
            std::free(block);
    }
};

template <typename T, typename U>
bool operator==(const PageAllocator<T>&, const PageAllocator<U>&)
{
    return true;
}
template <typename T, typename U>
bool operator!=(const PageAllocator<T>&, const PageAllocator<U>&)
{
    return false;
}
