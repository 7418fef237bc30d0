/*
 * Checks the queues that feed the engine's workers, the items they carry and the base class of the
 * scheduler threads. Both work queues follow one order: Push appends, PushFront overtakes, and
 * terminate items go ahead of everything and close the front to later PushFront calls. Pop blocks
 * while a queue is empty, so tests either look at the count first or supply an item from another
 * thread. The scheduler tests start real workers through a small subclass, then check its work
 * list and the rule for slice sizes.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>

#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CScheduleBaseThread.h"
#include "common/engine/CTransferCompletedQueue.h"
#include "common/engine/CTransferQueue.h"
#include "common/engine/EngineThread.h"
#include "common/core/Sanitizers.h"
#include "tests/support/TestUtil.h"

namespace {

using namespace std::chrono_literals;

CTransferItemPtr Slice(const std::string& id)
{
    CTransferItemPtr item(new CTransferItem());
    item->SetUniqueId(id);
    return item;
}

// Empties the queue in pop order, writing T for a terminate item. The count is tested before each
// Pop because Pop would block on an empty queue. This works only while no other thread takes
// items.
std::vector<std::string> Drain(CTransferQueue& queue)
{
    std::vector<std::string> order;
    while (queue.Count() > 0) {
        CTransferItemPtr item = queue.Pop();
        order.push_back(item->GetTransferItemType() == TRANSFER_ITEM_TERMINATE ? "T" : item->GetUniqueId());
    }
    return order;
}

TEST(TransferQueue, FlagsGovernPushAndPushFront)
{
    CTransferQueue queue;
    queue.Push(Slice("A"));
    queue.Push(Slice("B"));
    // Two items go in ahead of A and B, giving T T A B. X is then dropped and C lands at the end.
    queue.PushTerminateTransferThread(2);
    EXPECT_EQ(4, queue.Count());
    queue.PushFront(Slice("X"));  // refused after terminate items
    queue.Push(Slice("C"));       // still appended
    EXPECT_EQ((std::vector<std::string>{"T", "T", "A", "B", "C"}), Drain(queue));

    CTransferQueue stopped;
    // Closes Push only. PushFront and terminate items still get in, and the terminate item goes
    // ahead of F.
    stopped.StopFromPushing();
    stopped.Push(Slice("A"));
    EXPECT_EQ(0, stopped.Count());
    stopped.PushFront(Slice("F"));
    stopped.PushTerminateTransferThread(1);
    EXPECT_EQ((std::vector<std::string>{"T", "F"}), Drain(stopped));
    // Removes the items but keeps both flags, so the queue does not become usable again by
    // clearing it.
    stopped.Clear();
    stopped.Push(Slice("B"));
    EXPECT_EQ(0, stopped.Count());
    EXPECT_TRUE(stopped.IsStopPushing());
    EXPECT_TRUE(stopped.IsTerminate());
}

TEST(TransferQueue, OnePushReleasesExactlyOneBlockedTaker)
{
    CTransferQueue queue;
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < 3; ++i)
        takers.emplace_back([&] {
            CTransferItemPtr item = queue.Pop();
            ++taken;
            (void)item;
        });
    // Gives the takers time to block in Pop. The wait after the push likewise leaves room for a
    // second taker to show itself if one were released by mistake.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(0, taken.load());
    queue.Push(Slice("A"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(1, taken.load());
    // Terminate with zero items wakes a taker that finds nothing and waits again.
    queue.PushTerminateTransferThread(0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1, taken.load());
    // One item for each of the two takers still blocked. With fewer, the joins below would not
    // return.
    queue.PushTerminateTransferThread(2);
    for (auto& t : takers)
        t.join();
    EXPECT_EQ(3, taken.load());
}

TEST(TransferCompletedQueue, PopBlocksUntilPush)
{
    CTransferCompletedQueue queue;
    std::atomic<bool> done{false};
    // Starts as the opposite of the pushed value, so false at the end proves that the item came
    // through. It may be a plain bool because it is read only after the join.
    bool value = true;
    std::thread consumer([&] {
        value = queue.Pop()->IsTransferCompleted();
        done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done.load());
    queue.Push(CTransferCompletedItemPtr(new CTransferCompletedItem(false)));
    consumer.join();
    EXPECT_FALSE(value);
    EXPECT_EQ(0, queue.Count());
}

TEST(TransferItem, DefaultsSeekAndPieceFiles)
{
    CTransferItem plain;
    EXPECT_EQ(TRANSFER_ITEM_SLICE, plain.GetTransferItemType());
    EXPECT_TRUE(plain.GetUniqueId().empty());
    EXPECT_EQ(0u, plain.GetTransferStartOffsset());
    EXPECT_EQ(0u, plain.GetTransferEndOffset());
    CEncryptTransferItem encrypted;
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(0, encrypted.GetBeginningEncryptIV()[i]);
        EXPECT_EQ(0, encrypted.GetEncryptIV()[i]);
    }
    EXPECT_FALSE(encrypted.Seek(0, 0));  // closed handle

    testutil::TempDir dir;
    const std::string piece = dir.file("piece.zip");
    testutil::WriteFile(piece, "0123456789");
    {
        boost::shared_ptr<CCompressTransferItem> item(new CCompressTransferItem());
        // Widens the path one char at a time, which is right only for ASCII paths.
        item->SetCompressaFilePath(std::wstring(piece.begin(), piece.end()));
        item->SetFileHandle(CCorvaneFile(piece, O_RDONLY));
        // The target is the sum of both arguments: 4 + 2 = 6, and the byte at offset 6 is the
        // character 6.
        EXPECT_TRUE(item->Seek(4, 2));
        unsigned char byte = 0;
        CCorvaneFile handle = item->GetFileHandle();
        EXPECT_EQ(1, handle.Read(&byte, 1));
        EXPECT_EQ('6', byte);
    }
    EXPECT_EQ("0123456789", testutil::ReadFile(piece));  // release closes, keeps the piece

    CEncryptTransferItem gone;
    // The path and the open handle differ on purpose. The file to remove does not exist while the
    // handle is valid, which shows that a removal that finds nothing leaves the handle open.
    gone.SetEncryptFilePath(L"/nonexistent/dir/piece.enc");
    gone.SetFileHandle(CCorvaneFile(piece, O_RDONLY));
    gone.RemoveEncryptFile();
    EXPECT_TRUE(gone.GetFileHandle().IsOpen());  // missing piece: handle untouched
    gone.SetEncryptFilePath(std::wstring(piece.begin(), piece.end()));
    gone.RemoveEncryptFile();
    EXPECT_FALSE(gone.GetFileHandle().IsOpen());
    EXPECT_EQ(-1, testutil::FileMode(piece));
}

TEST(ScheduleQueue, OrderFlagsAndPendingCount)
{
    CScheduleQueue queue;
    queue.Push(CScheduleItem(SCHEDULE_TYPE_CREATE_FILE_SLICE, "A"));
    queue.PushFront(CScheduleItem(SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, "B"));
    queue.PushTerminate(4);
    // Only requests to create slices are counted, so B and the four terminate items do not add to
    // it.
    EXPECT_EQ(1, queue.GetCreateFileSliceCount());
    queue.PushFront(CScheduleItem(SCHEDULE_TYPE_TRANSFER_SKIP, "S"));  // refused
    queue.Push(CScheduleItem(SCHEDULE_TYPE_CREATE_FILE_SLICE, "C"));   // still counted
    EXPECT_EQ(2, queue.GetCreateFileSliceCount());
    std::vector<std::string> order;
    while (queue.Count() > 0) {
        CScheduleItem item = queue.Pop();
        order.push_back(std::to_string(item.GetScheduleType()) + item.GetUniqueId());
    }
    // Each entry is the type number followed by the id. Terminate requests are type 0 with an
    // empty id, hence the four bare zeros, then B from the front, then A and C in push order.
    EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0", "1B", "2A", "2C"}), order);
    EXPECT_EQ(0, queue.GetCreateFileSliceCount());

    CScheduleQueue pending;
    // A default item is a request to create slices, so three pushes and one Pop leave a pending
    // count of 2.
    for (int i = 0; i < 3; ++i)
        pending.Push(CScheduleItem());
    pending.Pop();
    EXPECT_EQ(2, pending.GetCreateFileSliceCount());
    pending.Clear();
    EXPECT_EQ(0, pending.Count());
    // Clear empties the queue without touching the pending count. Only Pop lowers it.
    EXPECT_EQ(2, pending.GetCreateFileSliceCount());
}

TEST(ScheduleQueue, IdleRequestReturnsOnNextPutOrAfterPause)
{
    CScheduleQueue queue;
    queue.PushIdle(CScheduleItem(SCHEDULE_TYPE_CREATE_FILE_SLICE, "idle"));
    EXPECT_EQ(1, queue.Count());
    // An idle request counts as queued and as pending from the start, even while it is held back.
    EXPECT_EQ(1, queue.GetCreateFileSliceCount());
    // Nothing else comes: the idle request comes back after the pause.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("idle", queue.Pop().GetUniqueId());
    // The 5 ms allow for a wait that ends slightly early. No upper limit is set, since a loaded
    // machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CScheduleQueue::IDLE_RETRY_MS - 5));
    // A new put releases it behind the new request.
    queue.PushIdle(CScheduleItem(SCHEDULE_TYPE_CREATE_FILE_SLICE, "idle"));
    queue.PushFront(CScheduleItem(SCHEDULE_TYPE_ATTACH_FILE_COMPLETED, "done"));
    EXPECT_EQ("done", queue.Pop().GetUniqueId());
    EXPECT_EQ("idle", queue.Pop().GetUniqueId());
    // Terminate requests overtake idle ones.
    queue.PushIdle(CScheduleItem());
    queue.PushTerminate(1);
    EXPECT_EQ(SCHEDULE_TYPE_TERMINATE, queue.Pop().GetScheduleType());
}

// The smallest scheduler that can run: its workers record their stack size and then discard
// requests until each has taken one terminate item. The remaining overrides do nothing, apart from
// one that adds the file's id to the work list.
class CountingScheduler : public CScheduleBaseThread {
public:
    CountingScheduler(const CPropertyDataBasePtr& settings, const engine::FileInfoListPtr& files)
        : CScheduleBaseThread(settings, files, nullptr)
    {
    }
    void InsertWorkingFileInfo(engine::FileInfoPtr file) override { PushBackWorkFileInfo(file->GetUniqueId()); }
    void RemoveTransferCompletedFileInfo() override {}
    bool LoadResumeFile(engine::TransferFileInfoPtr, const std::wstring&) override { return false; }
    void CreateFileSlice(const CScheduleItem&) override {}
    void Entry() override
    {
        size_t stack = 0;
        pthread_attr_t attr;
        // Reads the attributes of the running thread, a GNU extension. They are destroyed only
        // after a successful call, and on failure the recorded size stays 0, which fails the test.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        stackSize = stack;
        while (m_scheduleQueue.Pop().GetScheduleType() != SCHEDULE_TYPE_TERMINATE) {
        }
    }
    std::atomic<size_t> stackSize{0};
};

TEST(ScheduleBaseThread, WorkersStackAndTerminate)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    engine::FileInfoListPtr files(new CFileInfoList());
    CountingScheduler scheduler(settings, files);
    int none = 0;
    // The first argument is the job's slice size, not a stack size, and the second points to the
    // number of workers. With zero workers nothing starts and join returns at once.
    scheduler.Run(1048576, &none);
    EXPECT_EQ(0, scheduler.ThreadCount());
    scheduler.join();

    int four = 4;
    scheduler.Run(1048576, &four);
    EXPECT_EQ(4, scheduler.ThreadCount());
    scheduler.PushCreateFileSlice("A");
    // Must precede join, since the workers otherwise stay blocked in Pop. It overtakes the request
    // for A, which may therefore never be popped.
    scheduler.PushTerminate();
    scheduler.join();
    // Every engine thread runs on a 64 KiB stack; sanitizer builds give it more room.
#if defined(CORVANE_ASAN) || defined(CORVANE_TSAN)
    EXPECT_GE(scheduler.stackSize.load(), engine_thread::StackSize());
#else
    EXPECT_EQ(65536u, scheduler.stackSize.load());
#endif
}

TEST(ScheduleBaseThread, WorkFileList)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    CountingScheduler scheduler(settings, engine::FileInfoListPtr(new CFileInfoList()));
    scheduler.PushFrontWorkFileInfo("b");
    scheduler.PushFrontWorkFileInfo("a");
    // The same id may be in the list twice. The order is now a, a, b.
    scheduler.PushFrontWorkFileInfo("a");
    EXPECT_EQ(3, scheduler.GetWorkFileInfoCount());
    EXPECT_EQ("a", scheduler.GetWorkFileInfoItem(1));
    // An index outside the list reads as an empty id, and erasing at such an index changes
    // nothing.
    EXPECT_EQ("", scheduler.GetWorkFileInfoItem(-1));
    EXPECT_EQ("", scheduler.GetWorkFileInfoItem(3));
    scheduler.EraseWorkFileInfo(-1);
    scheduler.EraseWorkFileInfo(3);
    EXPECT_EQ(3, scheduler.GetWorkFileInfoCount());
    // Removes one entry by position, not every entry with that id, so the second a moves up to
    // index 0.
    scheduler.EraseWorkFileInfo(0);
    EXPECT_EQ("a", scheduler.GetWorkFileInfoItem(0));
    EXPECT_TRUE(scheduler.HasWorkFileInfo("b"));
    EXPECT_FALSE(scheduler.HasWorkFileInfo("B"));
}

TEST(ScheduleBaseThread, SliceSizeRule)
{
    struct Case {
        int64_t jobSlice;
        uint64_t fileSize;
        bool crypt;
        int64_t preset;          // slice size already on the file
        uint64_t firstSliceEnd;  // 0: no stored slice
        int64_t expected;
    };
    // The job's size is capped at the file size: 300000 bytes stay one slice. With crypt set the
    // result is rounded up to a multiple of 16, so 100 becomes 112 and 1000001 becomes 1000016,
    // while 300000 and 1000000 already fit. A stored first slice ending at 524287 gives 524288,
    // because end offsets are inclusive. A size already on the file is kept even when larger than
    // the job's.
    const Case cases[] = {
        {1048576, 10000000, false, 0, 0, 1048576},
        {1048576, 300000, false, 0, 0, 300000},
        {1048576, 300000, true, 0, 0, 300000},
        {1048576, 100, true, 0, 0, 112},
        {1048576, 0, false, 0, 0, 0},
        {1048576, 10000000, false, 0, 524287, 524288},
        {1048576, 10000000, false, 2000000, 0, 2000000},
        {1000000, 5000000, true, 0, 0, 1000000},
        {1000001, 5000000, true, 0, 0, 1000016},
    };
    auto settings = std::make_shared<CPropertyDataBase>();
    for (const Case& c : cases) {
        CountingScheduler scheduler(settings, engine::FileInfoListPtr(new CFileInfoList()));
        int zero = 0;
        // Called only to hand over the job's slice size. No worker starts, so there is nothing to
        // terminate or join.
        scheduler.Run(c.jobSlice, &zero);
        engine::TransferFileInfoPtr file(new CUploadFileInfo());
        file->SetFileSize(c.fileSize);
        file->SetCrypt(c.crypt);
        file->SetSliceSize(c.preset);
        if (c.firstSliceEnd) {
            boost::shared_ptr<CFileSlice> slice(new CFileSlice());
            slice->SetTransferStartOffset(0);
            slice->SetTransferEndOffset(c.firstSliceEnd);
            file->InsertFileSlices(slice);
        }
        scheduler.SetSliceSize(file);
        EXPECT_EQ(c.expected, file->GetSliceSize()) << c.jobSlice << " " << c.fileSize << " " << c.crypt;
    }
}

}  // namespace
