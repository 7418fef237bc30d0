// The relay store (slice files, resume texts, the 60-second rules on a set clock), the
// local adapter choice, and the relay's time-outs through the agent's server in process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/core/AgentAnswers.h"
#include "agent/core/CIotConfig.h"
#include "agent/core/CMongooseServer.h"
#include "agent/relay/CMultiAdapterManager.h"
#include "agent/relay/CViaTransferFileInfo.h"
#include "agent/relay/CViaTransferInfoList.h"
#include "common/core/CorvUtility.h"
#include "common/core/FreedMemory.h"
#include "common/core/Sanitizers.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/TestUtil.h"

using testutil::HttpAnswer;

namespace {

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A clock the tests move.
struct TestClock {
    std::mutex lock;
    boost::posix_time::ptime now = boost::posix_time::time_from_string("2026-01-01 00:00:00");
    void Install()
    {
        CViaTransferInfoList::SetClock([this]() {
            std::lock_guard<std::mutex> guard(lock);
            return now;
        });
    }
    void Advance(long milliseconds)
    {
        std::lock_guard<std::mutex> guard(lock);
        now += boost::posix_time::milliseconds(milliseconds);
    }
};

class RelayStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.Install();
        root = dir.path();
        held = root + "/.corvane-relay";
    }
    void TearDown() override
    {
        CViaTransferInfoList::FreeInstance();
        CViaTransferInfoList::SetClock(nullptr);
    }
    std::string Read(const std::wstring& id, const std::wstring& name, uint64_t end, uint64_t offset, uint64_t max)
    {
        std::string buffer(max, '\0');
        const int64_t n = store()->GetTransferBuffer(id, name, end, offset, &buffer[0], max);
        return n < 0 ? "<error>" : buffer.substr(0, static_cast<size_t>(n));
    }
    static std::shared_ptr<CViaTransferInfoList> store() { return CViaTransferInfoList::Instance(); }

    TestClock clock;
    testutil::TempDir dir;
    std::string root;
    std::string held;  // the relay's own folder in it
};

TEST_F(RelayStoreTest, SlicesAreKeptByEndOffsetInFilesNamedAfterIt)
{
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"a.bin", 3000000, false, L""));
    const std::string one(1000, '1'), two(700, '2');
    ASSERT_TRUE(store()->PushTransferSlice(L"t", L"a.bin", 0, 1048575, 0, one.data(), one.size()));
    ASSERT_TRUE(store()->PushTransferSlice(L"t", L"a.bin", 1048576, 2097151, 1048576, two.data(), two.size()));
    EXPECT_EQ(testutil::ReadFile(held + "/t/a.bin.1048575"), one);
    EXPECT_EQ(testutil::ReadFile(held + "/t/a.bin.2097151"), two);
    EXPECT_EQ(Read(L"t", L"a.bin", 1048575, 0, 524288), one);
    EXPECT_EQ(Read(L"t", L"a.bin", 1048575, 1000, 524288), "");  // nothing more held yet
    EXPECT_EQ(Read(L"t", L"a.bin", 1048575, 900, 50), one.substr(900, 50));
    EXPECT_EQ(Read(L"t", L"a.bin", 2097151, 1048576, 100), two.substr(0, 100));
    // Offsets outside the slice, a gap, and bytes past its end are refused.
    EXPECT_EQ(Read(L"t", L"a.bin", 2097151, 10, 100), "<error>");
    EXPECT_FALSE(store()->PushTransferSlice(L"t", L"a.bin", 0, 1048575, 2000, one.data(), 10));
    EXPECT_FALSE(store()->PushTransferSlice(L"t", L"a.bin", 0, 1048575, 1048570, one.data(), 10));
    EXPECT_FALSE(store()->PushTransferSlice(L"t", L"nofile", 0, 9, 0, one.data(), 10));
    // The uploader's completion closes the writer; a later push continues the file.
    store()->IsUploadCompletedViaTransferSlice(L"t", L"a.bin", 1048575, true);
    ASSERT_TRUE(store()->PushTransferSlice(L"t", L"a.bin", 0, 1048575, 1000, two.data(), 10));
    EXPECT_EQ(testutil::ReadFile(held + "/t/a.bin.1048575"), one + two.substr(0, 10));
    // Removal deletes the slice file, also while its reader is open.
    store()->RemoveViaTransferSlice(L"t", L"a.bin", 1048575);
    EXPECT_FALSE(Exists(held + "/t/a.bin.1048575"));
    EXPECT_EQ(Read(L"t", L"a.bin", 1048575, 0, 10), "");
    struct stat info;
    ASSERT_EQ(stat((held + "/t").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((held + "/t/a.bin.2097151").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(held.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(store()->GetHeldBytes(), two.size());
    // The file's removal takes the slice files still held with it; the folder stays.
    store()->RemoveViaTransferFileInfo(L"t", L"a.bin");
    EXPECT_FALSE(Exists(held + "/t/a.bin"));
    EXPECT_FALSE(Exists(held + "/t/a.bin.2097151"));
    EXPECT_TRUE(Exists(held + "/t"));
    EXPECT_EQ(store()->GetHeldBytes(), 0u);
}

TEST_F(RelayStoreTest, ResumeTextsOfBothSides)
{
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, L""));
    EXPECT_EQ(store()->GetResumeViaTransferFileInfo(L"t", L"f"), L"");
    // The downloader's text, as the download pipeline writes it.
    const std::wstring downloader =
        L"{\"transferId\":\"t\",\"filePath\":\"/x/f\",\"fileName\":\"f\",\"fileSize\":10000,\"isFolder\":false,"
        L"\"fileSliceList\":[{\"transferStartOffset\":0,\"transferEndOffset\":4095,\"totalTransferBytes\":4096,"
        L"\"downloadCompleted\":true},{\"transferStartOffset\":4096,\"transferEndOffset\":8191,"
        L"\"totalTransferBytes\":\"100\",\"downloadCompleted\":\"false\"},{\"transferStartOffset\":9000,"
        L"\"transferEndOffset\":20000,\"totalTransferBytes\":1},7]}";
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, downloader));
    EXPECT_EQ(store()->GetResumeViaTransferFileInfo(L"t", L"f"),
              L"{\"transferId\":\"t\",\"filePath\":\"\",\"fileName\":\"f\",\"fileSize\":10000,\"isFolder\":false,"
              L"\"fileSliceList\":[{\"transferStartOffset\":0,\"transferEndOffset\":4095,\"totalTransferBytes\":4096,"
              L"\"transferCompleted\":true},{\"transferStartOffset\":4096,\"transferEndOffset\":8191,"
              L"\"totalTransferBytes\":100,\"transferCompleted\":false}]}");
    // A slice made from the text holds nothing readable until the uploader continues it.
    EXPECT_EQ(Read(L"t", L"f", 8191, 4196, 100), "");
    ASSERT_TRUE(store()->PushTransferSlice(L"t", L"f", 4196, 8191, 4196, "xyz", 3));
    EXPECT_EQ(Read(L"t", L"f", 8191, 4196, 100), "xyz");
    // Finished slices leave the list; a second text keeps what the relay received.
    store()->IsUploadCompletedViaTransferSlice(L"t", L"f", 4095, true);
    store()->IsUploadCompletedViaTransferSlice(L"t", L"f", 8191, true);
    EXPECT_NE(store()->GetResumeViaTransferFileInfo(L"t", L"f").find(L"\"fileSliceList\":[]"), std::wstring::npos);
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, L"not json"));
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, L"[1,2]"));
}

TEST_F(RelayStoreTest, ResumeTextsMakeNoMoreSlicesThanTheFileAllows)
{
    auto rows = [](std::initializer_list<int> ends) {
        std::wstring text = L"{\"fileSliceList\":[";
        for (int end : ends)
            text += L"{\"transferStartOffset\":" + std::to_wstring(end - 9) + L",\"transferEndOffset\":" +
                    std::to_wstring(end) + L"},";
        return text + L"7]}";
    };
    // 10000 bytes: three slice records at most, those of earlier texts counted.
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, rows({9, 19})));
    EXPECT_FALSE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, rows({29, 39})));
    EXPECT_EQ(store()->GetFile(L"t", L"f")->GetSliceCount(), 2u);
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, rows({9, 19, 29})));
    EXPECT_EQ(store()->GetFile(L"t", L"f")->GetSliceCount(), 3u);
    // A slice the downloader finished leaves room, and may be named again.
    store()->RemoveViaTransferSlice(L"t", L"f", 19);
    EXPECT_EQ(store()->GetFile(L"t", L"f")->GetSliceCount(), 2u);
    EXPECT_EQ(store()->GetResumeViaTransferFileInfo(L"t", L"f").find(L"\"transferEndOffset\":19,"), std::wstring::npos);
    EXPECT_FALSE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, rows({19, 39})));
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10000, false, rows({19})));
    EXPECT_EQ(store()->GetFile(L"t", L"f")->GetSliceCount(), 3u);
    EXPECT_NE(store()->GetResumeViaTransferFileInfo(L"t", L"f").find(L"\"transferEndOffset\":19,"), std::wstring::npos);
    // A text refused for a new file makes no record at all.
    EXPECT_FALSE(store()->PushViaTransferFileInfo(root, L"t", L"", L"g", 100, false, rows({9, 19})));
    EXPECT_FALSE(store()->ExistViaTransferFileInfo(L"t", L"g"));
    EXPECT_FALSE(Exists(held + "/t/g"));
    // Rows read for a larger size than the record holds (another request made it first)
    // make slices only inside the file.
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"h", 10000, false, L""));
    CViaTransferFileInfo::ResumeRows larger;
    ASSERT_TRUE(CViaTransferFileInfo::ReadResumeRows(rows({29, 10009}), 20000, larger));
    ASSERT_EQ(larger.size(), 2u);
    ASSERT_TRUE(store()->GetFile(L"t", L"h")->LoadResumeViaTransferFileInfo(larger));
    EXPECT_EQ(store()->GetFile(L"t", L"h")->GetSliceCount(), 1u);
}

// This process's peak resident memory since the last ResetPeak, in bytes.
uint64_t PeakBytes()
{
    const long long kib = testutil::ProcessMemoryKiB(getpid(), "VmHWM");
    return kib < 0 ? 0 : static_cast<uint64_t>(kib) * 1024;
}
uint64_t ResidentBytes()
{
    const long long kib = testutil::ProcessMemoryKiB(getpid(), "VmRSS");
    return kib < 0 ? 0 : static_cast<uint64_t>(kib) * 1024;
}
void ResetPeak() { testutil::WriteFile("/proc/self/clear_refs", "5"); }

// Rows of the shortest form, one for every end offset from 0 on, until the text is about
// bytes long; count gets their number.
std::wstring ShortRows(std::size_t bytes, uint64_t& count)
{
    std::wstring text = L"{\"fileSliceList\":[";
    text.reserve(bytes + 64);
    count = 0;
    while (text.size() + 32 < bytes)
        text += L"{\"transferEndOffset\":" + std::to_wstring(count++) + L"},";
    return text + L"7]}";
}

// The longest text the form lets in; a sanitizer's allocator and shadow memory make its
// memory no measure (and its time long), so there the texts are shorter and only printed.
#if defined(CORVANE_ASAN) || defined(CORVANE_TSAN)
constexpr std::size_t kFormBytes = 2 << 20;
constexpr bool kMeasured = false;
#else
constexpr std::size_t kFormBytes = 16 << 20;
constexpr bool kMeasured = true;
#endif

// The text is read as a stream against the file's bound: an empty file's text is not read
// at all, and a text past the bound is refused where it passes it, whatever follows.
TEST_F(RelayStoreTest, ResumeTextsAreReadWithinTheFilesBound)
{
    const std::wstring row = L"{\"transferStartOffset\":0,\"transferEndOffset\":4095,\"totalTransferBytes\":9},";
    auto repeat = [&](int n) {
        std::wstring text;
        for (int i = 0; i < n; ++i)
            text += row;
        return text;
    };
    struct Case {
        const char* label;
        uint64_t fileSize;
        std::wstring text;
        bool taken;
        std::size_t rows;
    };
    const Case cases[] = {
        {"within the bound, one row for each end offset", 8192,
         L"{\"fileSliceList\":[" + repeat(1) + L"{\"transferEndOffset\":8191}," + L"7]}", true, 2},
        {"a repeated row kept once", 8192, L"{\"fileSliceList\":[" + repeat(2) + L"7]}", true, 1},
        {"past the bound (repeated rows count), the rest never read", 8192,
         L"{\"fileSliceList\":[" + repeat(3) + L"{{{ not json", false, 0},
        {"text that does not parse", 8192, L"{\"fileSliceList\":[" + repeat(2) + L"7]", true, 0},
        {"an empty file", 0, L"{\"fileSliceList\":[" + repeat(3) + L"7]}", true, 0},
        {"only the first list counts", 8192,
         L"{\"fileSliceList\":{},\"fileSliceList\":[" + repeat(1) + L"7],\"x\":[[" + repeat(1) + L"]]}", true, 0},
        {"members that are no plain values read as 0", 8192,
         L"{\"fileSliceList\":[{\"transferEndOffset\":[4095],\"transferStartOffset\":{\"a\":1}},[{\"transferEndOffset\":"
         L"1}],{\"transferEndOffset\":\"8191\",\"transferEndOffset\":1,\"downloadCompleted\":\"FALSE\"}]}",
         true, 2},
        {"nesting deeper than a resume text's", 8192,
         L"{\"fileSliceList\":[" + repeat(1) + std::wstring(100000, L'[') + std::wstring(100000, L']') + L"]}", true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CViaTransferFileInfo::ResumeRows rows;
        EXPECT_EQ(CViaTransferFileInfo::ReadResumeRows(c.text, c.fileSize, rows), c.taken);
        EXPECT_EQ(rows.size(), c.rows);
    }
    CViaTransferFileInfo::ResumeRows rows;
    ASSERT_TRUE(CViaTransferFileInfo::ReadResumeRows(cases[6].text, 8192, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].start, 0u);
    EXPECT_EQ(rows[0].end, 0u);
    EXPECT_EQ(rows[1].end, 8191u);
    EXPECT_FALSE(rows[1].completed);

    // Texts as long as the form lets in (16 MiB): for an empty file, for one of ten slices,
    // and of millions of rows naming one slice, for a file that allows them all, they cost
    // next to nothing beyond the text.
    uint64_t count = 0;
    const std::wstring large = ShortRows(kFormBytes, count);
    std::wstring same = L"{\"fileSliceList\":[";
    while (same.size() < kFormBytes)
        same += L"{},";
    same += L"7]}";
    struct Large {
        const wchar_t* name;
        uint64_t size;
        const std::wstring& text;
        bool taken;
        std::size_t slices;
    };
    for (const Large& c : {Large{L"empty", 0, large, true, 0}, Large{L"small", 40960, large, false, 0},
                           Large{L"same", uint64_t(1) << 40, same, true, 1}}) {
        SCOPED_TRACE(WideToUtf8(c.name));
        ResetPeak();
        const uint64_t before = ResidentBytes();
        EXPECT_EQ(store()->PushViaTransferFileInfo(root, L"t", L"", c.name, c.size, false, c.text), c.taken);
        const uint64_t peak = PeakBytes();
        const uint64_t growth = peak > before ? peak - before : 0;
        if (kMeasured) {
            EXPECT_LT(growth, 4u << 20);
        }
        std::printf("[ figure ] a %zu MiB resume text (%s) for a file of %llu bytes: peak +%llu KiB\n",
                    kFormBytes >> 20, WideToUtf8(c.name).c_str(), static_cast<unsigned long long>(c.size),
                    static_cast<unsigned long long>(growth >> 10));
        if (c.taken)
            EXPECT_EQ(store()->GetFile(L"t", c.name)->GetSliceCount(), c.slices);
        else
            EXPECT_FALSE(store()->ExistViaTransferFileInfo(L"t", c.name));
    }
}

// No fixed cap: a large file takes as many rows as its size allows, each kept in a few
// dozen bytes, and gives them back to its uploader.
TEST_F(RelayStoreTest, LargeFilesTakeAllTheirRowsInCompactRecords)
{
    // 70,000 rows of a 160 GiB file (81,920 slices of 2 MiB).
    const uint64_t slice = 2 << 20, size = uint64_t(160) << 30;
    std::wstring text = L"{\"fileSliceList\":[";
    for (uint64_t i = 0; i < 70000; ++i)
        text += L"{\"transferStartOffset\":" + std::to_wstring(i * slice) + L",\"transferEndOffset\":" +
                std::to_wstring(i * slice + slice - 1) + L",\"totalTransferBytes\":" + std::to_wstring(i % 3 * 4096) +
                L",\"downloadCompleted\":false},";
    text += L"7]}";
    ReturnFreedMemory();
    const uint64_t before = ResidentBytes();
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"big", size, false, text));
    ReturnFreedMemory();
    const uint64_t after = ResidentBytes();
    std::printf("[ figure ] 70,000 resume rows of a 160 GiB file: +%llu KiB resident\n",
                static_cast<unsigned long long>((after > before ? after - before : 0) >> 10));
    EXPECT_EQ(store()->GetFile(L"t", L"big")->GetSliceCount(), 70000u);
    // The uploader hears of every row; one it continues holds what it pushes.
    const std::wstring resume = store()->GetResumeViaTransferFileInfo(L"t", L"big");
    std::size_t rows = 0;
    for (std::size_t at = resume.find(L"transferEndOffset"); at != std::wstring::npos;
         at = resume.find(L"transferEndOffset", at + 1))
        ++rows;
    EXPECT_EQ(rows, 70000u);
    EXPECT_NE(
        resume.find(L"{\"transferStartOffset\":" + std::to_wstring(69999 * slice) + L",\"transferEndOffset\":" +
                    std::to_wstring(70000 * slice - 1) + L",\"totalTransferBytes\":0,\"transferCompleted\":false}"),
        std::wstring::npos);
    const uint64_t fifth = 5 * slice;  // holds 8192 bytes the downloader has
    EXPECT_EQ(Read(L"t", L"big", fifth + slice - 1, fifth + 100, 10), "<error>");
    EXPECT_EQ(Read(L"t", L"big", fifth + slice - 1, fifth + 8192, 10), "");
    ASSERT_TRUE(store()->PushTransferSlice(L"t", L"big", fifth, fifth + slice - 1, fifth + 8192, "abc", 3));
    EXPECT_EQ(Read(L"t", L"big", fifth + slice - 1, fifth + 8192, 10), "abc");
    EXPECT_EQ(store()->GetFile(L"t", L"big")->GetSliceCount(), 70000u);
    store()->IsUploadCompletedViaTransferSlice(L"t", L"big", slice - 1, true);
    store()->RemoveViaTransferSlice(L"t", L"big", 2 * slice - 1);
    EXPECT_EQ(store()->GetFile(L"t", L"big")->GetSliceCount(), 69999u);
    const std::wstring later = store()->GetResumeViaTransferFileInfo(L"t", L"big");
    EXPECT_EQ(later.find(L"\"transferEndOffset\":" + std::to_wstring(slice - 1) + L","), std::wstring::npos);
    EXPECT_EQ(later.find(L"\"transferEndOffset\":" + std::to_wstring(2 * slice - 1) + L","), std::wstring::npos);
    EXPECT_NE(
        later.find(L"\"transferEndOffset\":" + std::to_wstring(fifth + slice - 1) + L",\"totalTransferBytes\":8195,"),
        std::wstring::npos);

    // The largest text the form lets in, of the shortest rows, for a file that allows them.
    uint64_t count = 0;
    const std::wstring largest = ShortRows(kFormBytes, count);
    ReturnFreedMemory();
    ResetPeak();
    const uint64_t start = ResidentBytes();
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"largest", count * 4096, false, largest));
    const uint64_t peak = PeakBytes();
    ReturnFreedMemory();
    const uint64_t held = ResidentBytes();
    EXPECT_EQ(store()->GetFile(L"t", L"largest")->GetSliceCount(), count);
    std::printf("[ figure ] the largest resume text (%llu rows): +%llu KiB resident, peak +%llu KiB\n",
                static_cast<unsigned long long>(count),
                static_cast<unsigned long long>((held > start ? held - start : 0) >> 10),
                static_cast<unsigned long long>((peak > start ? peak - start : 0) >> 10));
    if (kMeasured) {
        EXPECT_LT(held > start ? held - start : 0, 32u << 20);
        EXPECT_LT(peak > start ? peak - start : 0, 32u << 20);
    }
}

TEST_F(RelayStoreTest, TheRelaysFolderIsItsOwn)
{
    // What an earlier store left in it goes when this one first uses it.
    ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((held + "/old").c_str(), 0700), 0);
    testutil::WriteFile(held + "/old/f.9", "left");
    ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10, false, L""));
    EXPECT_FALSE(Exists(held + "/old"));
    EXPECT_TRUE(Exists(held + "/t/f"));
    // A relay folder that is a link, or a folder the relay did not make, holds nothing.
    testutil::TempDir linked, open, elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (linked.path() + "/.corvane-relay").c_str()), 0);
    ASSERT_EQ(mkdir((open.path() + "/.corvane-relay").c_str(), 0755), 0);
    EXPECT_FALSE(store()->PushViaTransferFileInfo(linked.path(), L"l", L"", L"f", 10, false, L""));
    EXPECT_FALSE(store()->PushViaTransferFileInfo(open.path(), L"o", L"", L"f", 10, false, L""));
    EXPECT_EQ(testutil::ShellOutput("ls -A " + elsewhere.path()), "");
    EXPECT_EQ(testutil::ShellOutput("ls -A " + open.path() + "/.corvane-relay"), "");
}

TEST_F(RelayStoreTest, TimeOutsTakeWholeSecondsOfTheSetClock)
{
    store()->PushViaTransferInfo(root, L"t");
    EXPECT_FALSE(store()->SendTimeOut(L"t"));
    clock.Advance(60900);
    EXPECT_FALSE(store()->SendTimeOut(L"t"));
    EXPECT_FALSE(store()->ReceiveTimeOut(L"t"));
    clock.Advance(100);
    EXPECT_TRUE(store()->SendTimeOut(L"t"));
    EXPECT_TRUE(store()->ReceiveTimeOut(L"t"));
    store()->SetPreviousSendTime(L"t");
    EXPECT_FALSE(store()->SendTimeOut(L"t"));
    EXPECT_TRUE(store()->ReceiveTimeOut(L"t"));
    clock.Advance(-120000);  // set back: no time-out
    EXPECT_FALSE(store()->ReceiveTimeOut(L"t"));
    EXPECT_FALSE(store()->SendTimeOut(L"unknown"));
    EXPECT_FALSE(store()->ReceiveTimeOut(L"unknown"));
}

// A "0007" answer waits for the other side's step and ends as soon as it comes.
TEST_F(RelayStoreTest, AWaitEndsWhenTheAwaitedStepArrives)
{
    struct Case {
        const char* step;
        std::function<bool()> ready;
        std::function<void()> arrive;
    };
    const std::vector<Case> cases = {
        {"the downloader registers the file", [] { return store()->ExistViaTransferFileInfo(L"t", L"f"); },
         [this] { ASSERT_TRUE(store()->PushViaTransferFileInfo(root, L"t", L"", L"f", 10, false, L"")); }},
        {"the downloader reports the whole file",
         [] { return store()->IsDownloadCompletedViaTransferFileInfo(L"t", L"f"); },
         [] { store()->IsDownloadCompletedViaTransferFileInfo(L"t", L"f", true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_FALSE(store()->WaitUntil(c.ready, std::chrono::milliseconds(20)));
        std::atomic<int> checks(0);
        bool woke = false;
        const auto begin = std::chrono::steady_clock::now();
        std::thread waiter([&]() {
            woke = store()->WaitUntil(
                [&]() {
                    ++checks;
                    return c.ready();
                },
                std::chrono::seconds(60));
        });
        while (checks == 0)
            std::this_thread::yield();
        c.arrive();
        waiter.join();
        EXPECT_TRUE(woke);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    }
}

// ---- Adapter choice --------------------------------------------------------------------------

TEST(MultiAdapterManager, ChoosesTheFirstIdleElseTheLeastBusyAddress)
{
    CMultiAdapterManager none({});
    EXPECT_EQ(none.GetAdpaterCount(), 0u);
    EXPECT_EQ(none.GetIpAddress(0), L"");
    EXPECT_EQ(none.GetOptimumIpAddress(L"http://e/"), L"");

    struct Case {
        int first, second;
        const wchar_t* chosen;
    };
    for (const Case& c :
         {Case{0, 0, L"10.1.1.1"}, Case{3, 1, L"9.9.9.9"}, Case{2, 2, L"10.1.1.1"}, Case{1, 0, L"9.9.9.9"}}) {
        CMultiAdapterManager table({L"9.9.9.9", L"10.1.1.1", L"10.1.1.3"});
        // Text order: 10.1.1.1, 10.1.1.3, 9.9.9.9.
        EXPECT_EQ(table.GetIpAddress(0), L"10.1.1.1");
        EXPECT_EQ(table.GetIpAddress(2), L"9.9.9.9");
        table.PushEnableUrl(L"10.1.1.1", L"http://e/");
        table.PushEnableUrl(L"1.2.3.4", L"http://e/");  // not in the table: nothing
        for (int i = 0; i < c.first; ++i)
            ASSERT_EQ(table.GetOptimumIpAddress(L"http://e/"), L"10.1.1.1");
        table.PushEnableUrl(L"10.1.1.1", L"http://other/");
        table.EraseEnableUrl(L"10.1.1.1", L"http://e/");
        table.PushEnableUrl(L"9.9.9.9", L"http://e/");
        table.PushEnableUrl(L"9.9.9.9", L"http://e/");
        for (int i = 0; i < c.second; ++i)
            ASSERT_EQ(table.GetOptimumIpAddress(L"http://e/"), L"9.9.9.9");
        table.PushEnableUrl(L"10.1.1.1", L"http://e/");
        const std::wstring chosen = table.GetOptimumIpAddress(L"http://e/");
        EXPECT_EQ(chosen, c.chosen) << c.first << " " << c.second;
        EXPECT_EQ(table.GetOptimumIpAddress(L"http://e"), L"");  // another text
        // Every transfer given back: the counts are 0 again.
        for (int i = 0; i < c.first; ++i)
            table.DecTransferringCount(L"10.1.1.1");
        for (int i = 0; i < c.second; ++i)
            table.DecTransferringCount(L"9.9.9.9");
        table.DecTransferringCount(chosen);
        table.DecTransferringCount(L"");
        EXPECT_EQ(table.GetTransferringCount(L"10.1.1.1"), 0);
        EXPECT_EQ(table.GetTransferringCount(L"9.9.9.9"), 0);
        EXPECT_EQ(table.GetTransferringCount(L"10.1.1.3"), 0);
    }
}

TEST(MultiAdapterManager, ConcurrentChoicesNeverShareAnIdleAddress)
{
    CMultiAdapterManager table({L"10.0.0.1", L"10.0.0.2", L"10.0.0.3", L"10.0.0.4"});
    for (unsigned i = 0; i < 4; ++i)
        table.PushEnableUrl(table.GetIpAddress(i), L"u");
    std::vector<std::wstring> chosen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i]() { chosen[i] = table.GetOptimumIpAddress(L"u"); });
    for (std::thread& t : threads)
        t.join();
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::wstring>{L"10.0.0.1", L"10.0.0.2", L"10.0.0.3", L"10.0.0.4"}));
}

// ---- Time-outs through the server ------------------------------------------------------------

class RelayClockTest : public testutil::AgentLibraryTest {
protected:
    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        if (IsSkipped())
            return;
        clock.Install();
        dest = m_dir->file("held");
        mkdir(dest.c_str(), 0755);
        testutil::WriteFile(Path("server.conf"), "{\"dest_path\": \"" + dest + "\", \"ssl_port\": \"38443\"}");
        ASSERT_TRUE(CMongooseServer::Instance()->Start(Path("server.conf")));
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            CMongooseServerBase::FreeInstance();
            CViaTransferInfoList::FreeInstance();
            CViaTransferInfoList::SetClock(nullptr);
        }
        testutil::AgentLibraryTest::TearDown();
    }
    HttpAnswer Post(const std::vector<std::pair<std::string, std::string>>& fields)
    {
        // As another agent posts: no page's Origin.
        return testutil::HttpPostForm("127.0.0.1", 38080, "/viatransfer", fields, {testutil::kNoPage});
    }
    HttpAnswer PostFile(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& data)
    {
        const std::string boundary = "----clockBoundary";
        const std::string body = testutil::MultipartFileBody(fields, data, boundary, "b");
        return testutil::HttpExchange("127.0.0.1", 38080,
                                      "POST /viatransfer HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                                      "multipart/form-data; boundary=" +
                                          boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                          body);
    }
    static std::vector<std::pair<std::string, std::string>> Slice(uint64_t start, uint64_t end,
                                                                  const std::string& id = "t")
    {
        return {{"_action", "attachFile"},
                {"_transferId", id},
                {"_orig_filename", "f"},
                {"_start_offset", std::to_string(start)},
                {"_end_offset", std::to_string(end)},
                {"_filesize", "100"}};
    }

    TestClock clock;
    std::string dest;
};

TEST_F(RelayClockTest, TheUploaderHearsOfASilentDownloaderAndTheGetOfASilentUploader)
{
    ASSERT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", "t"}}).status, 200);
    ASSERT_EQ(
        Post({{"_action", "downloadFileInfo"}, {"_transferId", "t"}, {"_fileName", "f"}, {"_fileSize", "100"}}).status,
        200);
    const std::vector<std::pair<std::string, std::string>> info = {
        {"_action", "getFileInfo"}, {"_transferId", "t"}, {"_orig_filename", "f"}, {"_filesize", "100"}};
    clock.Advance(60900);
    EXPECT_NE(Post(info).body.find("<file_code>0000</file_code>"), std::string::npos);
    EXPECT_EQ(PostFile(Slice(0, 9), "0123456789").body.substr(0, 27), "<file_code>0000</file_code>");

    // A GET whose uploader falls silent gives up after more than 60 s of it.
    std::atomic<bool> done(false);
    HttpAnswer got;
    std::thread reader([&]() {
        got = testutil::HttpGet("127.0.0.1", 38080, "/viatransfer?t=t&fileName=f&_StartOffset=10&_EndOffset=19",
                                {testutil::kNoPage}, 30000);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    ASSERT_EQ(PostFile(Slice(10, 19), "abcde").body, "<file_code>0002</file_code>\n");  // short: not complete
    clock.Advance(61000);
    reader.join();
    EXPECT_EQ(got.Header("Content-Length"), "10");
    EXPECT_EQ(got.body, "abcde");

    // The downloader's last GET pass was just now; 61 s later the uploader hears "0008",
    // from getFileInfo, from a body writer (as a 200 answer) and from its completion.
    clock.Advance(61000);
    EXPECT_EQ(Post(info).raw, SuccessAnswerText("<file_code>0008</file_code>\n"));
    EXPECT_EQ(PostFile(Slice(20, 29), "0123456789").raw, SuccessAnswerText("<file_code>0008</file_code>\n"));
    EXPECT_FALSE(Exists(dest + "/.corvane-relay/t/f.29"));
    EXPECT_EQ(Post({{"_action", "attachFileCompleted"}, {"_transferId", "t"}, {"_orig_filename", "f"}}).body,
              "<file_code>0008</file_code>\n");
}

// A held transfer outlasts long silences of both sides (a downloader may come back long
// after its uploader delivered everything); past the hold time the slice files and
// placeholders the relay made go, with the transfer's folder when nothing else is in it,
// and the record with them.
TEST_F(RelayClockTest, AHoldOutlastsLongSilencesThenGoesWithTheFilesTheRelayMade)
{
    const std::string held = dest + "/.corvane-relay";
    auto hold = [&](const std::string& id) {
        ASSERT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", id}}).status, 200);
        ASSERT_EQ(Post({{"_action", "downloadFileInfo"}, {"_transferId", id}, {"_fileName", "f"}, {"_fileSize", "100"}})
                      .status,
                  200);
        ASSERT_NE(Post({{"_action", "getFileInfo"}, {"_transferId", id}, {"_orig_filename", "f"}, {"_filesize", "100"}})
                      .body.find("<file_code>0000</file_code>"),
                  std::string::npos);
        ASSERT_EQ(PostFile(Slice(0, 9, id), "0123456789").body.substr(0, 27), "<file_code>0000</file_code>");
    };
    auto get = [](const std::string& id) {
        return testutil::HttpGet("127.0.0.1", 38080, "/viatransfer?t=" + id + "&fileName=f&_StartOffset=0&_EndOffset=9",
                                 {testutil::kNoPage});
    };
    // A new transfer looks for silent ones at once.
    int pokes = 0;
    auto poke = [&]() {
        ASSERT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", "poke" + std::to_string(++pokes)}}).status, 200);
    };
    struct Case {
        const char* members;  // of corvaneas.conf
        long seconds;
    };
    for (const Case& c : {Case{"", 24 * 3600}, Case{"\"relayHoldSeconds\": 300", 300}}) {
        SCOPED_TRACE(c.seconds);
        WriteConf(c.members);
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
        const std::string old = "old" + std::to_string(c.seconds), live = "live" + std::to_string(c.seconds);
        hold(old);
        hold(live);
        testutil::WriteFile(held + "/" + old + "/planted", "not the relay's");
        // The downloader of "old" comes back 200 s after the uploader's last slice.
        clock.Advance(200000);
        poke();
        EXPECT_EQ(get(old).body, "0123456789");
        // Both sides of "live" silent past the hold time, the downloader of "old" 200 s less.
        clock.Advance((c.seconds - 200 + 1) * 1000);
        poke();
        EXPECT_FALSE(Exists(held + "/" + live));
        EXPECT_EQ(get(live).status, 404);
        EXPECT_TRUE(Exists(held + "/" + old + "/f.9"));
        // Now "old" too; the store looks within a minute of its clock.
        clock.Advance(200000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Exists(held + "/" + old + "/f.9") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(testutil::ShellOutput("cd " + held + " && find . -mindepth 1 -path './" + old + "*' | sort"),
                  "./" + old + "\n./" + old + "/planted\n");
        EXPECT_EQ(testutil::ReadFile(held + "/" + old + "/planted"), "not the relay's");
        // The record went: the uploader hears of the downloader's silence, a GET finds nothing.
        EXPECT_EQ(
            Post({{"_action", "getFileInfo"}, {"_transferId", old}, {"_orig_filename", "f"}, {"_filesize", "100"}})
                .body,
            "<file_code>0008</file_code>\n");
        EXPECT_EQ(Post({{"_action", "attachFileCompleted"}, {"_transferId", old}, {"_orig_filename", "f"}}).body,
                  "<file_code>0008</file_code>\n");
        EXPECT_EQ(get(old).status, 404);
    }
    EXPECT_EQ(CViaTransferInfoList::Instance()->GetHeldBytes(), 0u);
}

}  // namespace
