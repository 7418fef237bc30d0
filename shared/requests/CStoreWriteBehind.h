// A job's progress rows written behind its engine: the engine's threads only queue a
// write and go on; one thread of the job performs the writes, each with the state its
// objects have by then. A write queued again before it ran moves behind the others, so
// a busy slice is written once per turn instead of once per call. With a gather time, a
// turn starts that long after the write that opened it, so that rows written again and
// again (a file's progress) are written once per turn. Flush returns once every write
// queued before it is done (at once, without the gather time): the job flushes before it
// reads or removes rows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include <boost/thread/thread.hpp>

class CStoreWriteBehind {
public:
    using Write = std::function<void()>;

    explicit CStoreWriteBehind(std::chrono::milliseconds gather = std::chrono::milliseconds(0));
    // Performs what is still queued.
    ~CStoreWriteBehind();
    CStoreWriteBehind(const CStoreWriteBehind&) = delete;
    CStoreWriteBehind& operator=(const CStoreWriteBehind&) = delete;

    // Queues write under its key (kind and up to two objects). Without a writing thread
    // (it could not be started) the write runs at once.
    void Push(int kind, const void* first, const void* second, Write write);
    // Waits until every write queued before the call is done. Never call it from a write.
    void Flush();

private:
    using Key = std::tuple<int, const void*, const void*>;
    struct Item {
        Key key;
        uint64_t order;
        Write write;
    };

    void Entry();

    const std::chrono::milliseconds m_gather;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::list<Item> m_queue;
    std::map<Key, std::list<Item>::iterator> m_index;
    uint64_t m_lastOrder = 0;
    // Order of the write in progress, 0 when none.
    uint64_t m_running = 0;
    // Flush calls waiting: the turn starts without the rest of its gather time.
    int m_flushes = 0;
    // The writer waits for a first write (Push wakes it only then).
    bool m_idle = false;
    bool m_stop = false;
    bool m_started = false;
    bool m_noThread = false;
    boost::thread m_thread;
};
