// Which sanitizer a test program is built with, under GCC's and clang's macros alike:
// CORVANE_TEST_ASAN and CORVANE_TEST_TSAN are defined as 1 when it is.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define CORVANE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_TEST_TSAN 1
#endif
#endif
