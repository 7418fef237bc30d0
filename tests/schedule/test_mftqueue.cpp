#include "shared/schedule/CMFTInfoQueue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

CMFTInfoPtr Row(int idx)
{
    CMFTInfoPtr row(new CMFTInfo());
    row->SetIndex(idx);
    return row;
}

}  // namespace

TEST(MftInfoQueue, OrderAndInFlightSet)
{
    CMFTInfoQueue queue;
    EXPECT_EQ(queue.GetIdxToString(), "");
    queue.Push(Row(12));
    queue.Push(Row(3));
    queue.PushFront(Row(7));
    queue.Push(Row(3));  // put back: a second entry, one index
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.GetIdxCount(), 3);
    EXPECT_EQ(queue.GetIdxToString(), "'3','7','12'");

    EXPECT_EQ(queue.Pop()->GetIndex(), 7);
    EXPECT_EQ(queue.Pop()->GetIndex(), 12);
    EXPECT_EQ(queue.GetIdxCount(), 3);  // popped rows stay in flight
    queue.RemoveIdx(12);
    queue.RemoveIdx(99);
    EXPECT_EQ(queue.GetIdxToString(), "'3','7'");

    queue.PushEmptyMftInfo(2);
    queue.PushEmptyMftInfo(0);
    queue.PushEmptyMftInfo(-3);
    EXPECT_EQ(queue.Count(), 4);
    EXPECT_EQ(queue.GetIdxCount(), 2);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.GetIdxCount(), 2);

    queue.RemoveIdx(3);
    queue.RemoveIdx(7);
    queue.Push(Row(7));
    EXPECT_EQ(queue.GetIdxToString(), "'7'");
}

TEST(MftInfoQueue, PopWaitsForAnEntryAndTimedPopGivesUp)
{
    CMFTInfoQueue queue;
    CMFTInfoPtr row;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Pop(row, 50));
    EXPECT_FALSE(row);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        auto taken = std::async(std::launch::async, [&] { return queue.Pop(); });
        EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        if (kind == 0)
            queue.Push(Row(1));
        if (kind == 1)
            queue.PushFront(Row(2));
        if (kind == 2)
            queue.PushEmptyMftInfo(1);
        ASSERT_EQ(taken.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        CMFTInfoPtr got = taken.get();
        if (kind < 2) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->GetIndex(), kind + 1);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

// Many putters and takers: every entry reaches exactly one taker and no taker sleeps
// through a put.
TEST(MftInfoQueue, NoEntryOrWakeUpIsLost)
{
    CMFTInfoQueue queue;
    const int producers = 4, perProducer = 2000, consumers = 6;
    std::atomic<int> taken{0};
    std::vector<std::set<int>> seen(consumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            for (;;) {
                CMFTInfoPtr row;
                // Bounded: a lost wake-up fails the test instead of hanging it.
                if (!queue.Pop(row, 10000))
                    return;
                if (!row)
                    return;  // stop entry
                seen[c].insert(row->GetIndex());
                queue.RemoveIdx(row->GetIndex());
                ++taken;
            }
        });
    }
    std::vector<std::thread> putters;
    for (int p = 0; p < producers; ++p) {
        putters.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                if (i % 3 == 0)
                    queue.PushFront(Row(p * perProducer + i));
                else
                    queue.Push(Row(p * perProducer + i));
                if (i % 500 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (auto& t : putters)
        t.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken < producers * perProducer && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    queue.PushEmptyMftInfo(consumers);
    for (auto& t : threads)
        t.join();

    std::set<int> all;
    std::size_t total = 0;
    for (const auto& s : seen) {
        total += s.size();
        all.insert(s.begin(), s.end());
    }
    EXPECT_EQ(taken.load(), producers * perProducer);
    EXPECT_EQ(total, static_cast<std::size_t>(producers * perProducer));
    EXPECT_EQ(all.size(), static_cast<std::size_t>(producers * perProducer));
    EXPECT_EQ(queue.GetIdxCount(), 0);
}
