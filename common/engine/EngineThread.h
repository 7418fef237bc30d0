// Thread start-up shared by every engine thread: a 64 KiB stack (rounded up to pages).
#pragma once

#include <cstddef>

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

namespace engine_thread {

// Stack size asked for every engine thread.
constexpr std::size_t ENGINE_THREAD_STACK_SIZE = 65536;

// The stack size actually used: ENGINE_THREAD_STACK_SIZE rounded up to whole pages.
// Sanitizer builds use a larger stack, since their instrumented frames are several
// times bigger than the real ones.
std::size_t StackSize();

// Starts body on a new thread with the engine stack. Throws boost::thread_resource_error
// when the thread cannot be started.
boost::thread Start(const boost::function<void()>& body);

// Detaches the thread when it still runs (destructors of engine thread objects).
void DetachIfRunning(boost::thread& thread);

}  // namespace engine_thread
