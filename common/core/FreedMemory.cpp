#include "common/core/FreedMemory.h"

#include <malloc.h>

#include "common/core/Sanitizers.h"

// Request and engine threads come and go: with an arena per thread the freed memory stays
// spread over many arenas. The mmap and trim thresholds keep sliding (a fixed threshold puts
// every slice buffer in a mapping of its own: a quarter more CPU per downloaded GiB); what a
// job freed goes back with the trim after it.
void UseProgramAllocator() { mallopt(M_ARENA_MAX, 4); }

// Under AddressSanitizer and ThreadSanitizer the sanitizer's allocator serves every
// allocation, so the C library's heap may never have been set up; two threads trimming it
// first at once then read an arena being set up. There is nothing of the C library's to
// give back there.
void ReturnFreedMemory()
{
#if !defined(CORVANE_ASAN) && !defined(CORVANE_TSAN)
    malloc_trim(0);
#endif
}
