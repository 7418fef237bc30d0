#include "common/engine/EngineThread.h"

#include <unistd.h>

#include "common/core/Sanitizers.h"

namespace engine_thread {

namespace {

#if defined(CORVANE_ASAN)
constexpr std::size_t STACK_FACTOR = 16;
#else
constexpr std::size_t STACK_FACTOR = 1;
#endif

}  // namespace

std::size_t StackSize()
{
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    const std::size_t pageSize = static_cast<std::size_t>(page);
    const std::size_t wanted = ENGINE_THREAD_STACK_SIZE * STACK_FACTOR;
    return (wanted + pageSize - 1) / pageSize * pageSize;
}

boost::thread Start(const boost::function<void()>& body)
{
    boost::thread::attributes attributes;
    attributes.set_stack_size(StackSize());
    return boost::thread(attributes, body);
}

void DetachIfRunning(boost::thread& thread)
{
    if (thread.joinable())
        thread.detach();
}

}  // namespace engine_thread
