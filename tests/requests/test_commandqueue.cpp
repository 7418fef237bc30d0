// Job-manager command queue: order, front insertion, blocking and wake-up,
// release of the records the items hold, and many producers with consumers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "shared/requests/CActivateTransferQueue.h"
#include "shared/requests/CTransferInfo.h"

namespace {

// Returns the base pointer type that the queue items take. The caller holds the only reference at
// first, which the use counts in the tests build on.
boost::shared_ptr<CTransferBaseInfo> Record(const std::string& id) { return boost::make_shared<CTransferInfo>(id); }

}  // namespace

TEST(ActivateTransferItem, ConstructionAndSharing)
{
    CActivateTransferItem none;
    EXPECT_EQ(none.GetActivateTransferType(), AllTerminateActivateTransfer);
    EXPECT_FALSE(none.GetTransferInfo());
    EXPECT_EQ(CActivateTransferItem(AllTerminateTransfer).GetActivateTransferType(), AllTerminateTransfer);
    EXPECT_FALSE(CActivateTransferItem(AllTerminateTransfer).GetTransferInfo());

    auto record = Record("a");
    CActivateTransferItem item(StartWebpageUpload, record);
    CActivateTransferItem copy = item;
    EXPECT_EQ(copy.GetTransferInfo(), record);
    // The three owners are record, item and copy, so copying an item shares its record instead of
    // cloning it.
    EXPECT_EQ(record.use_count(), 3);
    copy.SetTransferInfo(Record("b"));
    // Giving the copy another record releases only its own reference; item still holds the first
    // one.
    EXPECT_EQ(record.use_count(), 2);
    copy.SetActivateTransferType(EraseTransfer);
    EXPECT_EQ(copy.GetActivateTransferType(), EraseTransfer);
    EXPECT_EQ(item.GetActivateTransferType(), StartWebpageUpload);
}

TEST(ActivateTransferQueue, FifoWithFrontInsertion)
{
    CActivateTransferQueue queue;
    queue.Push(CActivateTransferItem(StartActivateTransfer, Record("1")));
    queue.Push(CActivateTransferItem(StartActivateTransfer, Record("2")));
    queue.PushFront(CActivateTransferItem(AllTerminateTransfer));
    queue.Push(CActivateTransferItem(StartActivateTransfer, Record("3")));
    // The later front insertion goes ahead of the earlier one, so the order is now 0, the stop
    // item, 1, 2, 3.
    queue.PushFront(CActivateTransferItem(EraseTransfer, Record("0")));
    EXPECT_EQ(queue.Count(), 5u);

    const std::vector<std::pair<eActivateTransferType, std::string>> expected = {{EraseTransfer, "0"},
                                                                                 {AllTerminateTransfer, ""},
                                                                                 {StartActivateTransfer, "1"},
                                                                                 {StartActivateTransfer, "2"},
                                                                                 {StartActivateTransfer, "3"}};
    for (const auto& e : expected) {
        const CActivateTransferItem item = queue.Pop();
        EXPECT_EQ(item.GetActivateTransferType(), e.first);
        // An item without a record is compared as an empty id, as for the stop item in the list
        // above.
        EXPECT_EQ(item.GetTransferInfo() ? item.GetTransferInfo()->GetTransferId() : "", e.second);
    }
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(ActivateTransferQueue, ClearAndDestructionReleaseRecords)
{
    // Weak pointers watch the records without keeping them alive, so expired() tells whether the
    // queue let go of its references.
    boost::weak_ptr<CTransferBaseInfo> cleared;
    boost::weak_ptr<CTransferBaseInfo> kept;
    boost::weak_ptr<CTransferBaseInfo> destroyed;
    auto held = Record("held");
    {
        CActivateTransferQueue queue;
        {
            // Lives only in this inner block, which leaves the queue as the sole owner of the
            // record when Clear runs.
            auto a = Record("a");
            cleared = a;
            queue.Push(CActivateTransferItem(StartRestore, a));
            queue.Push(CActivateTransferItem(StartRestore, held));
        }
        kept = held;
        queue.Clear();
        EXPECT_EQ(queue.Count(), 0u);
        EXPECT_TRUE(cleared.expired());
        EXPECT_FALSE(kept.expired());
        // The count is back to 1, so Clear dropped the queue's reference without harming a record
        // that is still in use elsewhere.
        EXPECT_EQ(held.use_count(), 1);

        // Locals are destroyed in reverse order, b before the queue. The record can therefore
        // expire at the end of the block only if the queue's destruction releases the items left
        // in it.
        auto b = Record("b");
        destroyed = b;
        queue.Push(CActivateTransferItem(StartDailyBackup, b));
    }
    EXPECT_TRUE(destroyed.expired());
}

TEST(ActivateTransferQueue, PopWaitsForPush)
{
    CActivateTransferQueue queue;
    // Atomic because it is read while the consumer is still running. The received item needs no
    // such protection: it is read only after join, which orders the two threads.
    std::atomic<bool> popped(false);
    CActivateTransferItem received;
    std::thread consumer([&] {
        received = queue.Pop();
        popped = true;
    });
    // Gives a Pop that wrongly returns on an empty queue time to show itself. A slow start of the
    // thread cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(popped.load());
    queue.Push(CActivateTransferItem(StartSendTransfer, Record("late")));
    consumer.join();
    EXPECT_TRUE(popped.load());
    EXPECT_EQ(received.GetActivateTransferType(), StartSendTransfer);
    EXPECT_EQ(received.GetTransferInfo()->GetTransferId(), "late");
}

TEST(ActivateTransferQueue, TwoBlockedConsumersGetOneItemEach)
{
    CActivateTransferQueue queue;
    // Sized in advance, so each consumer writes to its own element and no lock is needed.
    std::vector<std::string> got(2);
    std::vector<std::thread> consumers;
    for (int i = 0; i < 2; ++i) {
        consumers.emplace_back([&, i] { got[i] = queue.Pop().GetTransferInfo()->GetTransferId(); });
    }
    // Makes it likely that both consumers are already waiting. The expected result is the same if
    // one of them arrives late.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.Push(CActivateTransferItem(StartRestore, Record("x")));
    queue.Push(CActivateTransferItem(StartRestore, Record("y")));
    for (auto& t : consumers)
        t.join();
    // Which consumer gets which item is not fixed, so the results are sorted before they are
    // compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(queue.Count(), 0u);
}

// Producers push numbered items while consumers wait on an often empty queue;
// every item arrives exactly once and each producer's items keep their order.
TEST(ActivateTransferQueue, ManyProducersAndConsumersLoseNothing)
{
    constexpr int kProducers = 6;
    constexpr int kPerProducer = 4000;
    constexpr int kConsumers = 3;
    CActivateTransferQueue queue;

    // One list for each pair of consumer and producer, 18 in all; consumer 2 and producer 5 use
    // index 2 * 6 + 5 = 17. Only one thread appends to a given list, so they need no lock.
    std::vector<std::vector<int>> seen(kConsumers * kProducers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            for (;;) {
                const CActivateTransferItem item = queue.Pop();
                // Must come before the record is used, because stop items carry none.
                if (item.GetActivateTransferType() == AllTerminateTransfer)
                    return;
                const auto record = item.GetTransferInfo();
                // The type field is borrowed to carry the producer number, 0 to 5. This works only
                // while AllTerminateTransfer is not one of those values, or a consumer would quit
                // early.
                const int producer = static_cast<int>(item.GetActivateTransferType());
                seen[c * kProducers + producer].push_back(record->GetRetryTransferCount());
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                auto record = Record("r");
                // The retry count serves as the sequence number that the checks at the end rely
                // on.
                record->SetRetryTransferCount(i);
                queue.Push(CActivateTransferItem(static_cast<eActivateTransferType>(p), record));
                if (i % 512 == 0)
                    std::this_thread::yield();
            }
        });
    }
    // All producers must be done before the stop items go in. The queue is first in, first out, so
    // the stop items then sit behind all the work and none of it is left over.
    for (auto& t : producers)
        t.join();
    // One stop item for each consumer, since a consumer takes exactly one and returns. With fewer,
    // a join below would wait forever.
    for (int c = 0; c < kConsumers; ++c)
        queue.Push(CActivateTransferItem(AllTerminateTransfer));
    for (auto& t : consumers)
        t.join();
    EXPECT_EQ(queue.Count(), 0u);

    for (int p = 0; p < kProducers; ++p) {
        std::vector<int> all;
        for (int c = 0; c < kConsumers; ++c) {
            const std::vector<int>& part = seen[c * kProducers + p];
            // Each consumer sees one producer's items in push order.
            EXPECT_TRUE(std::is_sorted(part.begin(), part.end())) << "producer " << p << " consumer " << c;
            all.insert(all.end(), part.begin(), part.end());
        }
        std::sort(all.begin(), all.end());
        // The size together with the comparison to 0, 1, 2 and so on up to 3999 rules out both
        // lost and duplicated items.
        ASSERT_EQ(all.size(), static_cast<size_t>(kPerProducer)) << "producer " << p;
        for (int i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(all[i], i) << "producer " << p;
    }
}

// A single consumer that drains as fast as producers fill never misses a wake-up.
TEST(ActivateTransferQueue, SingleConsumerPingPong)
{
    // The worker sends each request back through the second queue, so both threads take turns as
    // producer and consumer.
    CActivateTransferQueue requests;
    CActivateTransferQueue answers;
    constexpr int kRounds = 5000;
    std::thread worker([&] {
        for (;;) {
            CActivateTransferItem item = requests.Pop();
            if (item.GetActivateTransferType() == AllTerminateTransfer)
                return;
            answers.Push(item);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        auto record = Record("p");
        record->SetRetryTransferCount(i);
        requests.Push(CActivateTransferItem(EraseTransfer, record));
        // Waits for the answer before the next request is pushed. At most one item is under way,
        // so the queues keep running empty, and a missed wake-up would stall the test here.
        ASSERT_EQ(answers.Pop().GetTransferInfo()->GetRetryTransferCount(), i);
    }
    // All requests have been answered by now, so the queue is empty and the front insertion
    // overtakes nothing.
    requests.PushFront(CActivateTransferItem(AllTerminateTransfer));
    worker.join();
}
