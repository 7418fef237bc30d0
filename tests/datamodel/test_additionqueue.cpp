// Added-files queue: order, termination, wake-ups under load; the item's setters.
#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"

namespace {

// Waits for a consumer after Terminate. A consumer that missed its wake-up is released
// by further wake-ups so that a failing test ends instead of hanging.
template <class T>
bool EndsAfterTerminate(std::future<T>& consumer, CAdditionFileInfoQueue& queue)
{
    if (consumer.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
        return true;
    while (consumer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        queue.Terminate();
    return false;
}

CAdditionFileInfoPtr Item(const std::wstring& path)
{
    return boost::make_shared<CAdditionFileInfo>(L"https://srv/u", path, TRANSFER_MODE_PLAIN);
}

TEST(AdditionFileInfoQueue, PushFrontGoesFirstAndCountFollows)
{
    CAdditionFileInfoQueue queue;
    queue.Push(Item(L"A"));
    queue.Push(Item(L"B"));
    queue.PushFront(Item(L"C"));
    queue.Push(L"https://srv/u", L"D", TRANSFER_MODE_COMPRESS);
    EXPECT_EQ(4, queue.Count());
    std::wstring order;
    for (int i = 0; i < 4; ++i)
        order += queue.Pop()->GetFilePath();
    EXPECT_EQ(L"CABD", order);
    EXPECT_EQ(0, queue.Count());
}

TEST(AdditionFileInfoQueue, PopWaitsForPushAndForTerminate)
{
    CAdditionFileInfoQueue queue;
    std::future<CAdditionFileInfoPtr> waiting = std::async(std::launch::async, [&queue] { return queue.Pop(); });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(50)));
    queue.Push(Item(L"x"));
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(L"x", waiting.get()->GetFilePath());

    waiting = std::async(std::launch::async, [&queue] { return queue.Pop(); });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(50)));
    queue.Terminate();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(60)));
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(queue.Pop());
}

TEST(AdditionFileInfoQueue, TerminatedQueueKeepsItemsButReturnsNone)
{
    CAdditionFileInfoQueue queue;
    queue.Push(Item(L"a"));
    queue.Terminate();
    queue.Push(Item(L"b"));
    EXPECT_TRUE(queue.IsTerminate());
    EXPECT_EQ(2, queue.Count());
    EXPECT_FALSE(queue.Pop());
    EXPECT_EQ(2, queue.Count());
    queue.Clear();
    EXPECT_EQ(0, queue.Count());
}

TEST(AdditionFileInfoQueue, InterruptedPopThrows)
{
    CAdditionFileInfoQueue queue;
    std::atomic<bool> interrupted(false);
    boost::thread waiter([&] {
        try {
            queue.Pop();
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    waiter.interrupt();
    waiter.join();
    EXPECT_TRUE(interrupted);
}

// Producers and one consumer: every item arrives exactly once, and a Terminate at any
// moment never leaves the consumer blocked.
TEST(AdditionFileInfoQueue, StressNoLostWakeUp)
{
    for (int round = 0; round < 200; ++round) {
        CAdditionFileInfoQueue queue;
        const int producers = 4;
        const int perProducer = round % 2 == 0 ? 50 : 0;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&queue, p, perProducer] {
                for (int i = 0; i < perProducer; ++i)
                    queue.Push(Item(std::to_wstring(p) + L"-" + std::to_wstring(i)));
            });
        }
        std::future<std::set<std::wstring>> consumer = std::async(std::launch::async, [&queue] {
            std::set<std::wstring> seen;
            while (CAdditionFileInfoPtr item = queue.Pop())
                seen.insert(item->GetFilePath());
            return seen;
        });
        for (std::thread& t : threads)
            t.join();
        if (perProducer > 0) {
            // All pushes are done; the consumer must drain them before it is stopped.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (queue.Count() > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_EQ(0, queue.Count());
        }
        queue.Terminate();
        ASSERT_TRUE(EndsAfterTerminate(consumer, queue)) << "round " << round;
        const std::set<std::wstring> seen = consumer.get();
        EXPECT_EQ(static_cast<std::size_t>(producers * perProducer), seen.size());
        EXPECT_FALSE(queue.Pop());
    }
}

// Terminate racing a Pop that is about to wait.
TEST(AdditionFileInfoQueue, TerminateRacingPopNeverBlocks)
{
    for (int round = 0; round < 500; ++round) {
        CAdditionFileInfoQueue queue;
        std::future<CAdditionFileInfoPtr> popped = std::async(std::launch::async, [&queue] { return queue.Pop(); });
        if (round % 3 == 0)
            std::this_thread::yield();
        queue.Terminate();
        ASSERT_TRUE(EndsAfterTerminate(popped, queue)) << "round " << round;
        EXPECT_FALSE(popped.get());
    }
}

TEST(AdditionFileInfo, ConstructorsAndSetters)
{
    CAdditionFileInfo empty;
    EXPECT_TRUE(empty.GetCreateParentFolder());
    EXPECT_FALSE(empty.IsCheckAnotherProcess());
    EXPECT_FALSE(empty.IsSliceTransfer());
    EXPECT_EQ(TRANSFER_MODE_PLAIN, empty.GetTransferMode());
    std::wstring message;
    EXPECT_FALSE(empty.CallExcludeFile(L"u", L"p", L"n", L"f", 0, message));

    CAdditionFileInfo item(L"https://srv/u", L"/data/in", TRANSFER_MODE_ENCRYPT, false, true, "row", "ctl");
    EXPECT_EQ(L"https://srv/u", item.GetTransferURL());
    EXPECT_EQ(L"/data/in", item.GetFilePath());
    EXPECT_EQ(TRANSFER_MODE_ENCRYPT, item.GetTransferMode());
    EXPECT_FALSE(item.GetCreateParentFolder());
    EXPECT_TRUE(item.IsSliceTransfer());
    EXPECT_EQ("row", item.GetRowID());
    EXPECT_EQ("ctl", item.GetControlId());
    item.SetAdditionFileInfo(L"https://other/", L"/data/out");
    EXPECT_EQ(L"https://other/", item.GetTransferURL());
    EXPECT_EQ(L"/data/out", item.GetFilePath());

    unsigned char key[32];
    unsigned char iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i + 1);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(0x80 + i);
    EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<const char*>(item.GetEncryptKey()), 32));
    item.SetEncryptKey(key);
    item.SetEncryptIV(iv);
    item.SetEncryptKey(nullptr);
    item.SetEncryptIV(nullptr);
    EXPECT_EQ(0, std::memcmp(key, item.GetEncryptKey(), 32));
    EXPECT_EQ(0, std::memcmp(iv, item.GetEncryptIV(), 16));

    WDocument post;
    post.Parse(L"{\"a\":\"1\",\"n\":7}");
    item.SetPostData(post);
    WDocument more;
    more.Parse(L"{\"a\":\"2\"}");
    item.SetPostData(more);
    WDocument array;
    array.Parse(L"[1,2]");
    item.SetPostData(array);
    EXPECT_EQ((CWStringMap{{L"a", L"2"}, {L"n", L"7"}}), item.GetPostData());
    item.SetMrtInfo(post);
    EXPECT_EQ((CWStringMap{{L"a", L"1"}, {L"n", L"7"}}), item.GetMrtInfo());

    item.SetExcludeFileCallback(
        [](std::wstring, std::wstring path, std::wstring, std::wstring, uint64_t size, std::wstring& out) {
            out = L"md5";
            return path == L"/skip" && size == 3;
        });
    EXPECT_TRUE(item.CallExcludeFile(L"u", L"/skip", L"n", L"f", 3, message));
    EXPECT_EQ(L"md5", message);
    EXPECT_FALSE(item.CallExcludeFile(L"u", L"/keep", L"n", L"f", 3, message));
}

}  // namespace
