// A job's progress rows written behind its engine: the engine's threads only queue a
// write and go on; one thread of the job performs the writes, each with the state its
// objects have by then. A turn performs the writes queued by its start; a write queued
// meanwhile, or queued again before it ran (it moves behind the others), waits for the next
// turn, so a busy slice is written once per turn instead of once per call. With a gather
// time, a turn starts that long after the write that opened it, so that rows written again
// and again (a file's progress) are written once per turn. Flush returns once every write
// queued before it is done (at once, without the gather time): the job flushes before it
// reads or removes rows. With a batch, the writes run in batches: each opened before its
// first write and dropped after its last (up to MAX_BATCH_WRITES, or fewer at the turn's end
// or when a waiting Flush has its last write in it); a batch's writes count as done once it
// is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <boost/thread/thread.hpp>

class CStoreWriteBehind {
public:
    using Write = std::function<void()>;
    // Opens a batch (a store transaction, say); dropping the result ends it.
    using Batch = std::function<std::shared_ptr<void>()>;
    static const int MAX_BATCH_WRITES = 64;

    explicit CStoreWriteBehind(std::chrono::milliseconds gather = std::chrono::milliseconds(0), Batch batch = Batch());
    // Performs what is still queued.
    ~CStoreWriteBehind();
    CStoreWriteBehind(const CStoreWriteBehind&) = delete;
    CStoreWriteBehind& operator=(const CStoreWriteBehind&) = delete;

    // Queues write under its key (kind and up to two objects). Without a writing thread
    // (it could not be started) the write runs at once.
    void Push(int kind, const void* first, const void* second, Write write);
    // Queues write under (kind, first) in place of the queued writes under (coveredKind,
    // first, any second): it performs what they would have (a list write and the writes of
    // its items, say).
    void PushCovering(int kind, const void* first, int coveredKind, Write write);
    // Queues write under its key unless a write under (coverKind, first) is queued: that
    // one performs it too.
    void PushCovered(int kind, const void* first, const void* second, int coverKind, Write write);
    // Waits until every write queued before the call is done. Never call it from a write.
    void Flush();
    // As Flush, and every write queued afterwards is dropped: the job's rows are about to
    // be removed, and a late write (a slice thread still ending) must not store them again.
    void Close();

private:
    using Key = std::tuple<int, const void*, const void*>;
    struct Item {
        Key key;
        uint64_t order;
        Write write;
    };

    // The Push calls' body: coveredKind as PushCovering's, coverKind as PushCovered's, -1 for none.
    void Queue(const Key& key, int coveredKind, int coverKind, Write write);
    // Under m_lock, with a write queued and a batch in progress.
    bool FlushWaitsForBatch() const;
    // Under m_lock: the next queued write belongs to the turn that began after turnEnd was queued.
    bool InTurn(uint64_t turnEnd) const;
    void Entry();

    const std::chrono::milliseconds m_gather;
    const Batch m_batch;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::list<Item> m_queue;
    std::map<Key, std::list<Item>::iterator> m_index;
    uint64_t m_lastOrder = 0;
    // Order of the write in progress (of a batch's first write), 0 when none.
    uint64_t m_running = 0;
    // Flush calls waiting: the turn starts without the rest of its gather time.
    int m_flushes = 0;
    // The latest write a waiting Flush waits for.
    uint64_t m_flushUpTo = 0;
    // The writer waits for a first write (Push wakes it only then).
    bool m_idle = false;
    bool m_stop = false;
    bool m_closed = false;
    bool m_started = false;
    bool m_noThread = false;
    boost::thread m_thread;
};
