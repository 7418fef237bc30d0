#include "common/core/FreedMemory.h"

#include <malloc.h>

// Under AddressSanitizer the sanitizer's allocator serves every allocation, so the C
// library's heap may never have been set up; two threads trimming it first at once then read
// an arena being set up. There is nothing of the C library's to give back there.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_HEAP_IS_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_HEAP_IS_SANITIZERS 1
#endif
#endif

void ReturnFreedMemory()
{
#ifndef CORVANE_HEAP_IS_SANITIZERS
    malloc_trim(0);
#endif
}
