/*
 * Checks the per-path locking built on CNamedMutexRegistry. Take returns one counted object per
 * path, creating it when needed, and GiveBack lowers the count and drops the entry at zero.
 * CNamedPathLock wraps both in a scope: it takes and locks on construction, then unlocks and gives
 * back on destruction. The tests cover the counting, mutual exclusion between threads, release by
 * exception, and that waiting on one path leaves the others free.
 */
#include "common/engine/CNamedMutexManager.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(NamedMutexRegistry, CountsUsersAndDropsEntryWithLastGiveBack)
{
    CNamedMutexRegistry registry;
    CNamedMutexManagerPtr first = registry.Take(L"/data/a.bin");
    CNamedMutexManagerPtr second = registry.Take(L"/data/a.bin");
    EXPECT_EQ(first, second);
    EXPECT_EQ(2, first->GetCount());

    registry.GiveBack(L"/data/a.bin");
    EXPECT_EQ(1u, registry.Size());
    EXPECT_EQ(1, first->GetCount());
    registry.GiveBack(L"/data/a.bin");
    EXPECT_EQ(0u, registry.Size());

    // A later take starts a fresh object; the old one lives on in its holders.
    CNamedMutexManagerPtr third = registry.Take(L"/data/a.bin");
    // The comparison is meaningful because first still keeps the old object alive, so the new one
    // cannot have been given the same address.
    EXPECT_NE(first, third);
    EXPECT_EQ(1, third->GetCount());
    // The count follows takes and give-backs, not pointers: first and second both still refer to
    // this object while it reads 0.
    EXPECT_EQ(0, first->GetCount());
    registry.GiveBack(L"/data/a.bin");
}

TEST(NamedMutexRegistry, UnknownGiveBackAndDistinctPaths)
{
    CNamedMutexRegistry registry;
    // Giving back a path nobody took does nothing, both on an empty registry and, further down,
    // beside other entries.
    registry.GiveBack(L"/never");
    EXPECT_EQ(0u, registry.Size());

    CNamedMutexManagerPtr lower = registry.Take(L"/data/file");
    CNamedMutexManagerPtr upper = registry.Take(L"/data/FILE");
    CNamedMutexManagerPtr other = registry.Take(L"/data/other");
    // Paths are compared with case, so these two names never share a lock.
    EXPECT_NE(lower, upper);
    EXPECT_NE(lower, other);
    EXPECT_EQ(3u, registry.Size());
    registry.GiveBack(L"/never");
    EXPECT_EQ(3u, registry.Size());
    EXPECT_EQ(1, lower->GetCount());
    for (const wchar_t* path : {L"/data/file", L"/data/FILE", L"/data/other"})
        registry.GiveBack(path);
    EXPECT_EQ(0u, registry.Size());
}

TEST(NamedPathLock, ExclusivePerPathAndNoEntryLeft)
{
    CNamedMutexRegistry registry;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int counter = 0;  // guarded by the path lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&]() {
            for (int i = 0; i < 200; ++i) {
                CNamedPathLock lock(registry, L"/shared/target");
                // fetch_add returns the value before the addition, so anything but 0 means another
                // thread is inside the lock at the same time.
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, overlaps.load());
    // 1600 in all. The counter is a plain int, so threads that overlapped could lose increments
    // and leave it lower.
    EXPECT_EQ(8 * 200, counter);
    EXPECT_EQ(0u, registry.Size());
}

TEST(NamedPathLock, ReleasedWhenScopeLeftByException)
{
    CNamedMutexRegistry registry;
    try {
        CNamedPathLock lock(registry, L"/p");
        EXPECT_EQ(1, lock.GetManager()->GetCount());
        throw std::runtime_error("work failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0u, registry.Size());
    // The path is free again at once.
    auto taken = std::async(std::launch::async, [&]() { CNamedPathLock again(registry, L"/p"); });
    // The lock is tried from another thread, because a second lock by the same thread would prove
    // nothing if the mutex were recursive. The 60 seconds are a limit, not a delay.
    EXPECT_EQ(std::future_status::ready, taken.wait_for(std::chrono::seconds(60)));
}

TEST(NamedPathLock, WaiterOnBusyPathDoesNotBlockOtherPaths)
{
    CNamedMutexRegistry registry;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::thread holder([&]() {
        CNamedPathLock lock(registry, L"/busy");
        holding.set_value();
        released.wait();
    });
    // Waits until the holder really owns the path. Otherwise the waiter could get it first and
    // finish early.
    holding.get_future().wait();
    std::atomic<bool> waiterDone{false};
    std::thread waiter([&]() {
        CNamedPathLock lock(registry, L"/busy");
        waiterDone = true;
    });
    // The waiter is parked on the path mutex, not on the registry.
    auto other = std::async(std::launch::async, [&]() {
        CNamedPathLock lock(registry, L"/free");
        return lock.GetManager()->GetCount();
    });
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(60)));
    // The count for this path is 1 although the busy path has users of its own, so counts are kept
    // per path.
    EXPECT_EQ(1, other.get());
    EXPECT_FALSE(waiterDone.load());
    // Has to come before the joins: the holder keeps the path until this is set, and the waiter
    // cannot finish before the holder.
    release.set_value();
    holder.join();
    waiter.join();
    EXPECT_TRUE(waiterDone.load());
    EXPECT_EQ(0u, registry.Size());
}
