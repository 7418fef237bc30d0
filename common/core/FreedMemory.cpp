#include "common/core/FreedMemory.h"

#include <malloc.h>

#include "common/core/Sanitizers.h"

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
