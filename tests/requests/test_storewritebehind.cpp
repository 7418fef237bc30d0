// The jobs' write-behind of store rows: writes run on its own thread, a write queued again
// before it ran runs once and behind the others, a gather time joins writes into turns, a
// turn performs what was queued by its start, Flush waits for what was queued before it,
// the end performs what is still queued, and batches wrap runs of writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/store/CStoreWriteBehind.h"

namespace {

// Holds the writing thread in its first write until Open.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this]() { return m_open; });
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this]() { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

class Log {
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
};

TEST(StoreWriteBehind, RequeuedWriteRunsOnceBehindTheOthersAndFlushWaits)
{
    int a = 0, b = 0, c = 0;
    Gate gate;
    Log log;
    CStoreWriteBehind writes;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> offThread{true};
    writes.Push(0, &c, nullptr, [&]() {
        offThread = std::this_thread::get_id() != caller;
        gate.Wait();
        log.Add("first");
    });
    gate.WaitEntered();
    // Queued while the first write runs: a, b, a again (moves behind b), b as another kind.
    writes.Push(0, &a, nullptr, [&]() { log.Add("a1"); });
    writes.Push(0, &b, nullptr, [&]() { log.Add("b"); });
    writes.Push(0, &a, nullptr, [&]() { log.Add("a2"); });
    writes.Push(1, &b, &a, [&]() { log.Add("b-slice"); });
    gate.Open();
    writes.Flush();
    EXPECT_TRUE(offThread);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first", "b", "a2", "b-slice"}));
}

TEST(StoreWriteBehind, FlushWaitsOnlyForEarlierWritesWhileOthersKeepComing)
{
    // Declared before the writer: its end still performs the writes that count here.
    std::atomic<int> done{0};
    CStoreWriteBehind writes;
    std::atomic<bool> stop{false};
    int keys[4];
    // Four threads queue writes under a few keys without pause, as the engine's threads do.
    std::vector<std::thread> pushers;
    for (int& key : keys)
        pushers.emplace_back([&writes, &stop, &done, own = &key]() {
            while (!stop)
                writes.Push(0, own, nullptr, [&done]() { ++done; });
        });
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> mine{false};
        writes.Push(2, &round, nullptr, [&]() { mine = true; });
        writes.Flush();
        ASSERT_TRUE(mine) << round;
    }
    stop = true;
    for (std::thread& pusher : pushers)
        pusher.join();
    EXPECT_GT(done.load(), 0);
}

TEST(StoreWriteBehind, GatherTimeJoinsRequeuedWritesAndGivesWayToFlushAndEnd)
{
    Log log;
    int a = 0, b = 0, c = 0;
    {
        // Far longer than the test: only Flush and the end start a turn.
        CStoreWriteBehind writes(std::chrono::hours(1));
        writes.Push(0, &a, nullptr, [&]() { log.Add("a1"); });
        writes.Push(0, &b, nullptr, [&]() { log.Add("b"); });
        writes.Push(0, &a, nullptr, [&]() { log.Add("a2"); });
        writes.Push(0, &a, nullptr, [&]() { log.Add("a3"); });
        EXPECT_TRUE(log.Entries().empty());
        writes.Flush();
        EXPECT_EQ(log.Entries(), (std::vector<std::string>{"b", "a3"}));
        writes.Push(0, &c, nullptr, [&]() { log.Add("c"); });
    }
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"b", "a3", "c"}));
}

TEST(StoreWriteBehind, BatchesWrapRunsOfWritesAndFlushReturnsAfterTheBatchEnds)
{
    Log log;
    auto batch = [&log]() -> std::shared_ptr<void> {
        log.Add("open");
        return std::shared_ptr<void>(new int(0), [&log](void* token) {
            delete static_cast<int*>(token);
            log.Add("close");
        });
    };
    const int count = CStoreWriteBehind::MAX_BATCH_WRITES + 2;
    std::vector<int> keys(count);
    std::vector<std::string> expected{"open"};
    {
        // Only the end starts the turn: every write is queued by then.
        CStoreWriteBehind writes(std::chrono::hours(1), batch);
        for (int i = 0; i < count; ++i) {
            writes.Push(0, &keys[i], nullptr, [&log, i]() { log.Add(std::to_string(i)); });
            expected.push_back(std::to_string(i));
            if (i + 1 == CStoreWriteBehind::MAX_BATCH_WRITES) {
                expected.push_back("close");
                expected.push_back("open");
            }
        }
    }
    expected.push_back("close");
    EXPECT_EQ(log.Entries(), expected);

    Log flushed;
    CStoreWriteBehind writes(std::chrono::milliseconds(0), [&flushed]() -> std::shared_ptr<void> {
        return std::shared_ptr<void>(new int(0), [&flushed](void* token) {
            delete static_cast<int*>(token);
            flushed.Add("close");
        });
    });
    writes.Push(0, &keys[0], nullptr, [&flushed]() { flushed.Add("write"); });
    writes.Flush();
    EXPECT_EQ(flushed.Entries(), (std::vector<std::string>{"write", "close"}));
}

TEST(StoreWriteBehind, WritesQueuedDuringATurnWaitForTheNextOne)
{
    Log log;
    Gate gate;
    int a = 0, b = 0;
    auto batch = [&log]() -> std::shared_ptr<void> {
        log.Add("open");
        return std::shared_ptr<void>(new int(0), [&log](void* token) {
            delete static_cast<int*>(token);
            log.Add("close");
        });
    };
    {
        CStoreWriteBehind writes(std::chrono::milliseconds(0), batch);
        writes.Push(0, &a, nullptr, [&]() {
            gate.Wait();
            log.Add("a");
        });
        gate.WaitEntered();
        // Queued while the turn's batch is open: not joined to it, nor is a again.
        writes.Push(0, &b, nullptr, [&]() { log.Add("b"); });
        writes.Push(0, &a, nullptr, [&]() { log.Add("a-again"); });
        gate.Open();
    }
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"open", "a", "close", "open", "b", "a-again", "close"}));
}

// Counts finished writes; waits until a number of them is reached.
class Done {
public:
    void Add()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&]() { return m_count >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

TEST(StoreWriteBehind, WritesRunWithoutFlushWhenQueuedToAnIdleWriterOrDuringItsTurn)
{
    for (const auto gather : {std::chrono::milliseconds(0), std::chrono::milliseconds(5)}) {
        Done done;
        Gate gate;
        int a = 0, b = 0, c = 0;
        CStoreWriteBehind writes(gather);
        // The first write starts the writer; the second comes once it waits for work again.
        writes.Push(0, &a, nullptr, [&]() { done.Add(); });
        ASSERT_TRUE(done.WaitFor(1)) << gather.count();
        writes.Push(0, &a, nullptr, [&]() {
            gate.Wait();
            done.Add();
        });
        gate.WaitEntered();
        // Queued while a write of the turn runs.
        writes.Push(0, &b, nullptr, [&]() { done.Add(); });
        gate.Open();
        ASSERT_TRUE(done.WaitFor(3)) << gather.count();
        writes.Push(0, &c, nullptr, [&]() { done.Add(); });
        EXPECT_TRUE(done.WaitFor(4)) << gather.count();
    }
}

// Close, before a job removes its rows: what was queued before it is written (a write in
// progress and one queued behind it), and a write queued afterwards, by a slice thread
// still ending, never lands, with a batch or without, at a flush or at the end.
TEST(StoreWriteBehind, CloseWritesWhatWasQueuedAndDropsLaterWrites)
{
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched);
        Log log;
        Gate gate;
        int a = 0, b = 0, c = 0;
        {
            CStoreWriteBehind writes(std::chrono::milliseconds(0),
                                     batched ? CStoreWriteBehind::Batch([]() { return std::make_shared<int>(0); })
                                             : CStoreWriteBehind::Batch());
            writes.Push(0, &a, nullptr, [&]() {
                gate.Wait();
                log.Add("a");
            });
            gate.WaitEntered();
            writes.Push(0, &b, nullptr, [&]() { log.Add("b"); });
            std::thread closer([&]() { writes.Close(); });
            gate.Open();
            closer.join();
            EXPECT_EQ(log.Entries(), (std::vector<std::string>{"a", "b"}));
            writes.Push(0, &c, nullptr, [&]() { log.Add("late"); });
            writes.PushCovering(1, &c, 0, [&]() { log.Add("late list"); });
            writes.Flush();
        }
        EXPECT_EQ(log.Entries(), (std::vector<std::string>{"a", "b"}));
    }
}

TEST(StoreWriteBehind, EndPerformsQueuedWrites)
{
    Log log;
    Gate gate;
    int a = 0, b = 0;
    {
        CStoreWriteBehind writes;
        writes.Push(0, &a, nullptr, [&]() {
            gate.Wait();
            log.Add("a");
        });
        gate.WaitEntered();
        writes.Push(0, &b, nullptr, [&]() { log.Add("b"); });
        gate.Open();
    }
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

TEST(StoreWriteBehind, QueuedListWriteCoversTheWritesOfItsItems)
{
    Log log;
    int file = 0, other = 0, s1 = 0, s2 = 0;
    {
        CStoreWriteBehind writes(std::chrono::hours(1));
        // Item writes queued before the list write are replaced by it; those after it are
        // dropped; another file's item writes and the file's other kinds stay.
        writes.Push(1, &file, &s1, [&]() { log.Add("s1"); });
        writes.Push(1, &other, &s1, [&]() { log.Add("other-s1"); });
        writes.Push(0, &file, nullptr, [&]() { log.Add("info"); });
        writes.PushCovered(1, &file, &s2, 2, [&]() { log.Add("s2"); });
        writes.PushCovering(2, &file, 1, [&]() { log.Add("list"); });
        writes.PushCovered(1, &file, &s1, 2, [&]() { log.Add("s1-again"); });
        writes.Flush();
        EXPECT_EQ(log.Entries(), (std::vector<std::string>{"other-s1", "info", "list"}));
        // Once the list write ran, item writes are queued again.
        writes.PushCovered(1, &file, &s1, 2, [&]() { log.Add("s1-after"); });
    }
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"other-s1", "info", "list", "s1-after"}));
}
