// Download pipeline against the loopback fixture server: whole jobs from the manager
// down to the writer, with files on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <boost/filesystem.hpp>
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/download/CDownloadScheduleThread.h"
#include "common/download/CDownloadTransferThread.h"
#include "common/download/CFileWriteThread.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;
using std::chrono::seconds;

namespace {

const int64_t kSlice = 4096;

int Umask()
{
    mode_t old = umask(022);
    umask(old);
    return static_cast<int>(old);
}

}  // namespace

class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CDownloadTransferThread::SetNotReadyDelayMs(0); }
    FixtureServer server;
};

TEST_F(DownloadTest, FilesOfEverySizeArriveWholeByRangeAndByOffsets)
{
    struct Case {
        size_t size;
        const char* type;
        int sessions;
    };
    const Case cases[] = {{0, "range", 1},  {1, "range", 1},  {4096, "range", 2},  {3 * 4096 + 100, "range", 3},
                          {0, "stream", 1}, {1, "stream", 2}, {4096, "stream", 1}, {5 * 4096 + 1, "stream", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " size " + std::to_string(c.size));
        const std::string data = PatternBytes(c.size, static_cast<unsigned>(c.size));
        const std::string remote = "src_" + std::to_string(c.size) + ".bin";
        WriteFile(server.StoragePath(remote), data);
        DownloadTestJob job(c.sessions, c.type);
        job.settings->IsHighSpeed(true);
        job.Add("f1", server.Url("/" + remote), L"out.bin", c.size);
        job.Start();
        ASSERT_EQ(job.Finish(), "completed");
        EXPECT_EQ(ReadFile(job.Path("out.bin")), data);
        EXPECT_FALSE(boost::filesystem::exists(job.Path("out.bin.cvn")));
        EXPECT_EQ(FileMode(job.Path("out.bin")) & 0777, 0666 & ~Umask());
        // Every slice went out with the offsets of its form.
        for (const FixtureRequest& r : server.Requests("download")) {
            if (std::string(c.type) == "stream") {
                EXPECT_NE(r.query.find("_StartOffset="), std::string::npos);
                EXPECT_TRUE(r.Header("range").empty());
            } else {
                EXPECT_EQ(r.Header("range").rfind("bytes=", 0), 0u);
                EXPECT_EQ(r.query.find("_StartOffset"), std::string::npos);
            }
        }
        if (c.size == 0 || c.size == 1)
            EXPECT_LE(server.Requests("download").size(), 1u);
        else
            EXPECT_EQ(server.Requests("download").size(), (c.size + kSlice - 1) / kSlice);
        server.ClearLog();
    }
}

TEST_F(DownloadTest, SeveralFilesAndAFolderInOneJob)
{
    const std::string a = PatternBytes(10000, 1), b = PatternBytes(777, 2);
    WriteFile(server.StoragePath("a.bin"), a);
    WriteFile(server.StoragePath("b.bin"), b);
    DownloadTestJob job(2);
    job.settings->IsHighSpeed(true);
    job.Add("a", server.Url("/a.bin"), L"a.bin", a.size());
    auto folder = job.Add("d", server.Url("/dir"), L"sub", 0);
    folder->SetFolder(true);
    auto inFolder = job.Add("b", server.Url("/b.bin"), L"b.bin", b.size());
    inFolder->SetFolderName(L"sub");
    job.Start();
    ASSERT_EQ(job.Finish(), "completed");
    EXPECT_EQ(ReadFile(job.Path("a.bin")), a);
    EXPECT_EQ(ReadFile(job.Path("sub/b.bin")), b);
    EXPECT_TRUE(boost::filesystem::is_directory(job.Path("sub")));
    EXPECT_EQ(job.job->FilesCompleted(), 3);
}

TEST_F(DownloadTest, StoredSlicesAreResumedAndOnePastTheEndIsDropped)
{
    const std::string data = PatternBytes(5000, 10);
    WriteFile(server.StoragePath("res.bin"), data);
    DownloadTestJob job(1);
    job.settings->IsHighSpeed(true);
    auto file = job.Add("res", server.Url("/res.bin"), L"res.bin", data.size());
    file->SetSliceSize(kSlice);
    for (uint64_t start : {uint64_t(4096), uint64_t(8192)}) {
        boost::shared_ptr<CDownloadFileSlice> slice(new CDownloadFileSlice());
        slice->SetTransferStartOffset(start);
        slice->SetTransferEndOffset(start + kSlice - 1);  // cut at the end of the file
        file->InsertFileSlices(slice);
    }
    job.Start();
    // With the slice past the end kept the file could never complete.
    ASSERT_EQ(job.Finish(), "completed");
    EXPECT_EQ(ReadFile(job.Path("res.bin")), data);
    // A finished file keeps no slices.
    EXPECT_EQ(file->GetFileSliceCount(), 0);
    for (const FixtureRequest& r : server.Requests("download"))
        EXPECT_TRUE(r.Header("range") == "bytes=0-4095" || r.Header("range") == "bytes=4096-4999") << r.Header("range");
}

// A resumed job whose list holds a file completed by the earlier run: the job's completed
// files and bytes include it, and only the other file is fetched.
TEST_F(DownloadTest, AFileCompleteBeforeTheResumeCountsAsCompleted)
{
    const std::string done = PatternBytes(3000, 11), rest = PatternBytes(5000, 12);
    WriteFile(server.StoragePath("rest.bin"), rest);
    DownloadTestJob job(2);
    auto earlier = job.Add("done", server.Url("/done.bin"), L"done.bin", done.size());
    earlier->IncTransferBytes(done.size());
    earlier->SetTransferCompleted(true);
    job.Add("rest", server.Url("/rest.bin"), L"rest.bin", rest.size());
    job.Start();
    ASSERT_EQ(job.Finish(), "completed");
    EXPECT_EQ(ReadFile(job.Path("rest.bin")), rest);
    EXPECT_EQ(job.manager->GetTransferCompletedFileCount(), 2);
    EXPECT_EQ(job.manager->GetTransferTotalBytes(), done.size() + rest.size());
    EXPECT_EQ(job.manager->GetTotalBytes(), done.size() + rest.size());
    for (const FixtureRequest& r : server.Requests("download"))
        EXPECT_EQ(r.path, "/rest.bin");
}

TEST_F(DownloadTest, WriteFailureFailsTheFileInsteadOfCompletingIt)
{
    const std::string data = PatternBytes(9000, 11);
    WriteFile(server.StoragePath("w.bin"), data);
    DownloadTestJob job(1);
    job.settings->IsHighSpeed(true);
    job.Add("w", server.Url("/w.bin"), L"w.bin", data.size());
    // The partial file is a device that refuses every write: a full device of its own (a
    // link to one is never followed), taken up as a resumed partial file.
    ASSERT_EQ(::mknod(job.Path("w.bin.cvn").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    job.duplicate = [](engine::FileInfoListPtr, engine::FileInfoPtr, bool& resume, bool&) {
        resume = true;
        return true;
    };
    job.Start(TestTransferJob::CONFIRM_FAIL);
    ASSERT_EQ(job.Finish(), "error");
    ASSERT_FALSE(job.job->Confirmations().empty());
    EXPECT_EQ(job.job->Confirmations().front().GetErrorFunction(), L"Write");
    EXPECT_EQ(ReadFile(job.Path("w.bin")), "");
}

TEST_F(DownloadTest, FailedSlicesEndTheJobAsFailedAndKeepThePartialFile)
{
    struct Case {
        const char* name;
        const char* rule;
        const wchar_t* kind;
    };
    const Case cases[] = {
        {"not found", R"({"action":"download","status":404,"body":"missing"})", L"GetFileSlice"},
        {"wrong length", R"({"action":"download","status":200,"body":"abc"})", L"Curl"},
        {"not ready forever", R"({"action":"download","slice_not_exist":true})", L"GetFileSlice"},
        {"tag error",
         R"({"action":"download","status":500,"customerrorcode":"1500","custom":{"msg":"m","detail":"d"}})", L"Custom"},
    };
    const std::string data = PatternBytes(3 * 4096, 3);
    WriteFile(server.StoragePath("e.bin"), data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetScript(std::string(R"({"rules":[)") + c.rule + "]}");
        DownloadTestJob job(1);
        job.settings->IsHighSpeed(true);
        job.Add("e", server.Url("/e.bin"), L"e.bin", data.size());
        job.Start(TestTransferJob::CONFIRM_FAIL);
        ASSERT_EQ(job.Finish(), "error");
        ASSERT_FALSE(job.job->Confirmations().empty());
        EXPECT_EQ(job.job->Confirmations().back().GetErrorType(), c.kind);
        // The final name holds no data; the partial file stays private.
        EXPECT_EQ(ReadFile(job.Path("e.bin")), "");
        ASSERT_TRUE(boost::filesystem::exists(job.Path("e.bin.cvn")));
        EXPECT_EQ(FileMode(job.Path("e.bin.cvn")) & 0777, 0600);
    }
    // The not-ready answers end: the twelfth in a row fails the slice.
    server.SetScript(R"({"rules":[{"action":"download","slice_not_exist":true}]})");
    server.ClearLog();
    DownloadTestJob job(1);
    job.Add("e", server.Url("/e.bin"), L"e.bin", data.size());
    job.Start(TestTransferJob::CONFIRM_FAIL);
    ASSERT_EQ(job.Finish(), "error");
    EXPECT_EQ(server.Requests("download").size(), 12u);
}

TEST_F(DownloadTest, DroppedConnectionResumesAfterTheBytesReceived)
{
    const std::string data = PatternBytes(200000, 4);
    WriteFile(server.StoragePath("big.bin"), data);
    server.SetScript(R"({"rules":[{"action":"download","request":1,"drop_after":70000}]})");
    DownloadTestJob job(1);
    job.settings->IsHighSpeed(true);
    job.settings->SetDownloadSliceSize(1 << 20);
    job.Add("big", server.Url("/big.bin"), L"big.bin", data.size());
    job.Start(TestTransferJob::CONFIRM_RETRY);
    ASSERT_EQ(job.Finish(), "completed");
    EXPECT_EQ(ReadFile(job.Path("big.bin")), data);
    auto requests = server.Requests("download");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("range"), "bytes=0-199999");
    EXPECT_EQ(requests[1].Header("range"), "bytes=70000-199999");
}

TEST_F(DownloadTest, RedirectIsFollowedWithTheSameOffsets)
{
    const std::string data = PatternBytes(9000, 5);
    WriteFile(server.StoragePath("real.bin"), data);
    WriteFile(server.StoragePath("moved.bin"), data);
    server.SetScript(std::string(R"({"rules":[{"action":"download","request":1,"redirect":")") +
                     server.Url("/real.bin") + R"("}]})");
    DownloadTestJob job(1, "stream");
    job.settings->IsHighSpeed(true);
    job.Add("r", server.Url("/moved.bin"), L"r.bin", data.size());
    job.Start();
    ASSERT_EQ(job.Finish(), "completed") << (job.job->Confirmations().empty()
                                                 ? std::string()
                                                 : WideToUtf8(job.job->Confirmations().back().GetErrorMessage() + L" " +
                                                              job.job->Confirmations().back().GetUrl()));
    EXPECT_EQ(ReadFile(job.Path("r.bin")), data);
    auto requests = server.Requests("download");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/real.bin");
    EXPECT_NE(requests[1].query.find("_StartOffset=0&_EndOffset=4095"), std::string::npos);
}

TEST_F(DownloadTest, EncryptedFileIsDecryptedAndBadPaddingFails)
{
    unsigned char key[32], iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i * 3 + 2);
    const std::string plain = PatternBytes(3 * 4096 + 37, 6);
    const std::string cipher = AesEncrypt(plain, key, iv);
    WriteFile(server.StoragePath("c.bin"), cipher);
    {
        DownloadTestJob job(2);
        job.settings->IsHighSpeed(true);
        auto file = boost::dynamic_pointer_cast<CDecryptFileInfo>(
            job.Add("c", server.Url("/c.bin"), L"c.bin", cipher.size(), true));
        file->SetDecryptKey(key);
        file->SetDecryptIV(iv);
        job.Start();
        ASSERT_EQ(job.Finish(), "completed");
        EXPECT_EQ(ReadFile(job.Path("c.bin")), plain);
    }
    {
        unsigned char wrong[32];
        std::copy(key, key + 32, wrong);
        wrong[0] ^= 0x55;
        DownloadTestJob job(1);
        auto file = boost::dynamic_pointer_cast<CDecryptFileInfo>(
            job.Add("c", server.Url("/c.bin"), L"c.bin", cipher.size(), true));
        file->SetDecryptKey(wrong);
        file->SetDecryptIV(iv);
        job.Start();
        EXPECT_EQ(job.Finish(), "error");
        EXPECT_NE(ReadFile(job.Path("c.bin")), plain);
        EXPECT_EQ(ReadFile(job.Path("c.bin")), "");
    }
}

TEST_F(DownloadTest, UnsafeNamesNeverLeaveTheDownloadFolder)
{
    WriteFile(server.StoragePath("x.bin"), "data");
    const std::wstring names[] = {L"../escape.bin", L"..", L"a/b.bin"};
    for (const std::wstring& name : names) {
        DownloadTestJob job(1);
        job.Add("x", server.Url("/x.bin"), name, 4);
        job.Start();
        EXPECT_EQ(job.Finish(), "error");
        EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::path(job.dir->path()).parent_path() / "escape.bin"));
        EXPECT_TRUE(boost::filesystem::is_empty(job.dir->path()));
    }
    DownloadTestJob job(1);
    auto file = job.Add("x", server.Url("/x.bin"), L"x.bin", 4);
    file->SetFolderName(L"../up");
    job.Start();
    EXPECT_EQ(job.Finish(), "error");
    EXPECT_TRUE(boost::filesystem::is_empty(job.dir->path()));
    // Without a download folder nothing is written, least of all into the working folder.
    TempDir cwd;
    const boost::filesystem::path before = boost::filesystem::current_path();
    boost::filesystem::current_path(cwd.path());
    DownloadTestJob none(1);
    none.Add("x", server.Url("/x.bin"), L"x.bin", 4)->SetDownloadPath(L"");
    none.Start();
    const std::string end = none.Finish();
    boost::filesystem::current_path(before);
    EXPECT_EQ(end, "error");
    EXPECT_TRUE(boost::filesystem::is_empty(cwd.path()));
    EXPECT_TRUE(boost::filesystem::is_empty(none.dir->path()));
}

TEST_F(DownloadTest, DownloadActionsAreSentAroundTheFile)
{
    const std::string data = PatternBytes(5000, 8);
    WriteFile(server.StoragePath("act.bin"), data);
    DownloadTestJob job(1);
    job.settings->IsDownloadAction(true);
    auto file = job.Add("act", server.Url("/act.bin?id=7"), L"act.bin", data.size());
    file->SetCustomValue(L"{\"a\":\"1\",\"b\":\"2\"}");
    job.Start();
    ASSERT_EQ(job.Finish(), "completed");
    EXPECT_EQ(ReadFile(job.Path("act.bin")), data);
    auto starts = server.Requests("DownloadStart");
    auto completes = server.Requests("DownloadComplete");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(completes.size(), 1u);
    EXPECT_EQ(starts[0].query, "id=7&_Action=DownloadStart");
    EXPECT_EQ(completes[0].query, "id=7&_Action=DownloadComplete&a=1&b=2");
}

TEST_F(DownloadTest, StopDuringStartUpAndDuringTransferEndsWithoutHanging)
{
    {
        // Empty list not marked finished: the job waits for a first record.
        DownloadTestJob job(1);
        job.Start(TestTransferJob::CONFIRM_FAIL, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        job.manager->Terminate(false);
        EXPECT_EQ(job.Finish(), "cancel");
    }
    const std::string data = PatternBytes(400000, 9);
    WriteFile(server.StoragePath("slow.bin"), data);
    // Slice answers after the first wait until the script is replaced: the pause always meets
    // the download under way.
    server.SetScript(R"({"rules":[{"action":"download","from":2,"hold":true}]})");
    DownloadTestJob job(2);
    job.settings->IsHighSpeed(true);
    job.settings->SetLimiteWriteBufferSize(1);
    job.Add("slow", server.Url("/slow.bin"), L"slow.bin", data.size());
    job.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    job.manager->Terminate(true);
    EXPECT_EQ(job.Finish(), "pause");
    EXPECT_TRUE(boost::filesystem::exists(job.Path("slow.bin.cvn")));
    EXPECT_EQ(FileMode(job.Path("slow.bin.cvn")) & 0777, 0600);
}

namespace {

// The writer held back at its first chunk until the fetch side has filled what it may.
std::atomic<int> g_backlogTotal{0};
std::atomic<int> g_backlogSessions{0};
std::atomic<int> g_backlogMax{0};
std::atomic<int> g_backlogWaitersSeen{-1};

void HoldWriterUntilFetchesWait(CFileWriteThread& writer, CDownloadManagerThread& manager)
{
    const int bound = CDownloadManagerThread::s_fetchBacklogBound.load();
    auto backlog = [&] { return writer.GetCommandCount() + 1; };
    if (g_backlogWaitersSeen.load() < 0) {
        // Released once every session waits for room, or once more than the bound (or
        // everything) is fetched and not written.
        while (manager.GetFetchWaitCount() < g_backlogSessions.load() && backlog() <= bound &&
               backlog() < g_backlogTotal.load() && !manager.IsStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_backlogWaitersSeen = manager.GetFetchWaitCount();
    }
    if (backlog() > g_backlogMax.load())
        g_backlogMax = backlog();
}

}  // namespace

// Small files from a fast server with a writer that is held back: fetching stops once the
// files fetched and not yet written reach the bound, and goes on as the writer catches up.
TEST_F(DownloadTest, FetchingWaitsWhileTheWriterIsBehind)
{
    const int files = 60, sessions = 3, bound = 8;
    const int oldBound = CDownloadManagerThread::s_fetchBacklogBound.exchange(bound);
    g_backlogTotal = files;
    g_backlogSessions = sessions;
    g_backlogMax = 0;
    g_backlogWaitersSeen = -1;
    DownloadTestJob job(sessions);
    job.settings->IsHighSpeed(true);
    std::vector<std::string> data;
    for (int i = 0; i < files; ++i) {
        data.push_back(PatternBytes(1024, 100 + i));
        const std::string name = "small" + std::to_string(i) + ".bin";
        WriteFile(server.StoragePath(name), data.back());
        job.Add("s" + std::to_string(i), server.Url("/" + name), Utf8ToWide(name), 1024);
    }
    CFileWriteThread::s_beforeWriteHook = &HoldWriterUntilFetchesWait;
    job.Start();
    const std::string end = job.Finish();
    CFileWriteThread::s_beforeWriteHook = nullptr;
    CDownloadManagerThread::s_fetchBacklogBound = oldBound;
    ASSERT_EQ(end, "completed") << job.LastError();
    EXPECT_EQ(g_backlogWaitersSeen.load(), sessions);
    EXPECT_LE(g_backlogMax.load(), bound);
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(ReadFile(job.Path("small" + std::to_string(i) + ".bin")), data[i]) << i;
}

// A fetch waiting for room in the backlog goes on once a fetch ends, or when the job stops.
TEST(DownloadFetchBacklog, AWaitingFetchWakesOnRoomOrStop)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    const int oldBound = CDownloadManagerThread::s_fetchBacklogBound.exchange(2);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "room");
        boost::shared_ptr<CDownloadManagerThread> manager(
            new CDownloadManagerThread(settings, files, CSpeedCheckData(), nullptr));
        manager->BeginFetch();
        manager->BeginFetch();  // the bound is reached
        std::atomic<bool> returned{false};
        std::thread waiting([&] {
            manager->BeginFetch();
            returned = true;
        });
        while (manager->GetFetchWaitCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(returned.load());
        if (stop)
            manager->PushChildThreadsTerminate();
        else
            manager->EndFetch();
        waiting.join();
        EXPECT_TRUE(returned.load());
        EXPECT_EQ(manager->GetFetchWaitCount(), 0);
    }
    CDownloadManagerThread::s_fetchBacklogBound = oldBound;
}

TEST(DownloadWriteBuffer, ProducersWaitOverTheLimitAndWakeOnDrainOrStop)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    settings->SetLimiteWriteBufferSize(1000);
    boost::shared_ptr<CFileInfoList> files(new CFileInfoList());
    // 0: drained below the limit, 1: stopped, 2: drained to exactly the limit (no longer over it).
    for (int stopInstead = 0; stopInstead < 3; ++stopInstead) {
        boost::shared_ptr<CDownloadManagerThread> manager(
            new CDownloadManagerThread(settings, files, CSpeedCheckData(), nullptr));
        manager->IncWriteBufferSize(1000);
        manager->WaitFullWriteBuffer();  // exactly at the limit: no wait
        manager->IncWriteBufferSize(1);
        std::atomic<int> returned{0};
        std::vector<std::thread> producers;
        for (int i = 0; i < 3; ++i)
            producers.emplace_back([&] {
                manager->WaitFullWriteBuffer();
                ++returned;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(returned.load(), 0);
        if (stopInstead == 1)
            manager->PushChildThreadsTerminate();
        else
            manager->DecWriteBufferSize(stopInstead == 2 ? 1 : 2);  // every producer goes on
        for (auto& t : producers)
            t.join();
        EXPECT_EQ(returned.load(), 3);
    }
}

namespace {

// Bytes asked for by the 2xx slice GETs of the log ("Range: bytes=S-E").
uint64_t RangeBytes(const std::vector<FixtureRequest>& requests)
{
    uint64_t total = 0;
    for (const FixtureRequest& r : requests) {
        unsigned long long s = 0, e = 0;
        if (r.status / 100 == 2 && sscanf(r.Header("range").c_str(), "bytes=%llu-%llu", &s, &e) == 2)
            total += e - s + 1;
    }
    return total;
}

}  // namespace

TEST_F(DownloadTest, PresignedUrlIsAskedForEverySlice)
{
    // Presigned slices are at least 5 MiB: two slices, the second short.
    const std::string data = PatternBytes(5 * 1024 * 1024 + 1000, 12);
    WriteFile(server.StoragePath("p.bin"), data);
    for (const char* form : {"1", "text"}) {
        SCOPED_TRACE(form);
        server.ClearLog();
        DownloadTestJob job(2);
        job.settings->IsHighSpeed(true);
        job.settings->IsPreSignedUrl(true);
        job.Add("p", server.Url("/p.bin?_presign=" + std::string(form)), L"p.bin", data.size());
        job.Start();
        ASSERT_EQ(job.Finish(), "completed");
        EXPECT_EQ(ReadFile(job.Path("p.bin")), data);
        EXPECT_EQ(server.Requests("getPreSignedUrl").size(), 2u);
        auto slices = server.Requests("download");
        ASSERT_EQ(slices.size(), 2u);
        std::set<std::string> ranges;
        for (const FixtureRequest& r : slices) {
            EXPECT_EQ(r.path, "/p.bin");
            EXPECT_EQ(r.query.find("_presign"), std::string::npos);
            ranges.insert(r.Header("range"));
        }
        EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-5242879", "bytes=5242880-5243879"}));
    }
    // A refused presign request fails the job before any slice is fetched.
    server.ClearLog();
    server.SetScript(R"({"rules":[{"action":"getPreSignedUrl","status":403,"body":"denied"}]})");
    DownloadTestJob job(1);
    job.settings->IsPreSignedUrl(true);
    job.Add("p", server.Url("/p.bin?_presign=1"), L"p.bin", data.size());
    job.Start();
    ASSERT_EQ(job.Finish(), "error");
    ASSERT_FALSE(job.job->Confirmations().empty());
    EXPECT_EQ(job.job->Confirmations().back().GetErrorFunction(), L"getPreSignedUrl");
    EXPECT_EQ(job.job->Confirmations().back().GetStatusCode(), 403);
    EXPECT_TRUE(server.Requests("download").empty());
}

TEST_F(DownloadTest, DuplicateRuleSkipsRenamesOrOverwritesAnExistingFile)
{
    const std::string fresh = PatternBytes(1000, 13);  // one slice
    const std::string old = "the file that was here";
    WriteFile(server.StoragePath("dup.bin"), fresh);
    struct Case {
        eDuplicationFile rule;
        const char* newName;
        bool stalePartial;
    };
    const Case cases[] = {{DUPLICATION_FILE_NOSEND, nullptr, false},
                          {DUPLICATION_FILE_NUMBERING, "dup (1).bin", false},
                          {DUPLICATION_FILE_OVERWRITE, "dup.bin", false},
                          // A longer partial file left by an earlier attempt does not leak its
                          // tail: it is removed and the partial file made anew.
                          {DUPLICATION_FILE_OVERWRITE, "dup.bin", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rule) + (c.stalePartial ? " stale partial" : ""));
        server.ClearLog();
        DownloadTestJob job(2);
        job.settings->IsHighSpeed(true);
        job.settings->IsDownloadAction(true);
        job.settings->SetDuplicationFile(c.rule);
        WriteFile(job.Path("dup.bin"), old);
        if (c.stalePartial)
            WriteFile(job.Path("dup.bin.cvn"), std::string(fresh.size() * 2, 'x'));
        job.Add("dup", server.Url("/dup.bin"), L"dup.bin", fresh.size());
        // The job's rule for a target that already exists.
        auto rule = [settings = job.settings](engine::FileInfoListPtr, engine::FileInfoPtr f, bool&, bool&) {
            auto d = boost::dynamic_pointer_cast<CDownloadFileInfo>(f);
            if (!boost::filesystem::exists(WideToUtf8(d->GetDownloadFullPath())))
                return true;
            switch (settings->GetDuplicationFile()) {
            case DUPLICATION_FILE_NOSEND:
                return false;
            case DUPLICATION_FILE_NUMBERING:
                d->SetNewFileName(L"dup (1).bin");
                return true;
            default:
                return true;
            }
        };
        DownloadSliceStore store;
        job.store = &store;
        job.duplicate = rule;
        job.Start();
        ASSERT_EQ(job.Finish(), "completed");
        EXPECT_EQ(job.job->FilesCompleted(), 1);
        if (!c.newName) {
            EXPECT_EQ(ReadFile(job.Path("dup.bin")), old);
            EXPECT_FALSE(boost::filesystem::exists(job.Path("dup.bin.cvn")));
            EXPECT_TRUE(server.Requests("download").empty());
            // Nothing is kept for a resume of the skipped file, and the server hears no cancel.
            EXPECT_EQ(store.RowWrites("dup"), 0);
            EXPECT_TRUE(server.Requests("DownloadCancel").empty());
            EXPECT_TRUE(server.Requests("DownloadComplete").empty());
        } else {
            const std::string got = ReadFile(job.Path(c.newName));
            EXPECT_TRUE(got == fresh) << got.size() << " bytes instead of " << fresh.size();
            if (std::string(c.newName) != "dup.bin") {
                EXPECT_EQ(ReadFile(job.Path("dup.bin")), old);
            }
            EXPECT_FALSE(boost::filesystem::exists(job.Path(std::string(c.newName) + ".cvn")));
            EXPECT_FALSE(boost::filesystem::exists(job.Path(std::string(c.newName) + ".cvn1")));
            EXPECT_EQ(server.Requests("DownloadComplete").size(), 1u);
            EXPECT_TRUE(server.Requests("DownloadCancel").empty());
        }
    }
}

TEST_F(DownloadTest, PausedManySliceFileResumesWithOnlyTheMissingBytes)
{
    const std::string data = PatternBytes(1200000, 14);
    WriteFile(server.StoragePath("pause.bin"), data);
    server.SetScript(R"({"download_rate":100000})");
    DownloadSliceStore store;
    DownloadTestJob first(3);
    first.settings->IsHighSpeed(true);
    first.Add("pz", server.Url("/pause.bin"), L"pause.bin", data.size());
    first.store = &store;
    first.Start();
    // Pause once a few slices are on disk, long before the end.
    auto record = boost::dynamic_pointer_cast<CDownloadFileInfo>(first.files->GetFileInfo("pz"));
    for (int i = 0; i < 400 && record->GetTransferBytes() < 5 * 4096; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    first.manager->Terminate(true);
    ASSERT_EQ(first.Finish(), "pause");
    ASSERT_TRUE(boost::filesystem::exists(first.Path("pause.bin.cvn")));
    EXPECT_EQ(ReadFile(first.Path("pause.bin")), "");

    // A new job in the same folder from the stored rows.
    server.SetScript("{}");
    server.ClearLog();
    DownloadTestJob second(3);
    second.dir = std::move(first.dir);
    second.settings->IsHighSpeed(true);
    // Aborted requests of the first run may be logged late: the second run has its own query.
    auto file = second.Add("pz", server.Url("/pause.bin?run=2"), L"pause.bin", data.size());
    const uint64_t stored = store.Restore("pz", file);
    ASSERT_GT(stored, 0u);
    ASSERT_LT(stored, data.size());
    second.Start();
    ASSERT_EQ(second.Finish(), "completed");
    EXPECT_EQ(ReadFile(second.Path("pause.bin")), data);
    EXPECT_FALSE(boost::filesystem::exists(second.Path("pause.bin.cvn")));
    std::vector<FixtureRequest> resumed;
    for (const FixtureRequest& r : server.Requests("download"))
        if (r.query == "run=2")
            resumed.push_back(r);
    EXPECT_EQ(RangeBytes(resumed), data.size() - stored);
}
