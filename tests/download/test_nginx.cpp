// Download jobs against a real nginx on 127.0.0.1: ranged slice GETs served by
// its static module, what the engine does with a server that ignores the
// offset query, and the job's rate limit against a server far faster than it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <boost/filesystem.hpp>
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/download/CDownloadTransferThread.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;

namespace {

const int64_t kSlice = 4096;

// Every job here keeps its rows, as a job with a store does.
struct Job : DownloadTestJob {
    DownloadSliceStore rows;

    Job(const std::string& folder, int sessions, const std::string& type = "range")
        : DownloadTestJob(sessions, type, Options(folder))
    {
        store = &rows;
    }
    static DownloadJobOptions Options(const std::string& folder)
    {
        DownloadJobOptions options;
        options.transferId = "nginx-test";
        options.sliceSize = kSlice;
        options.highSpeed = true;
        options.folder = folder;
        options.finishTimeout = std::chrono::seconds(90);
        return options;
    }
};

}  // namespace

class NginxDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NginxServer::Available())
            GTEST_SKIP() << "nginx is not installed";
        CDownloadTransferThread::SetNotReadyDelayMs(0);
        root.reset(new TempDir());
        NginxOptions options;
        options.root = root->path();
        nginx.reset(new NginxServer(options));
    }
    void Serve(const std::string& relative, const std::string& data)
    {
        boost::filesystem::create_directories(boost::filesystem::path(root->file(relative)).parent_path());
        WriteFile(root->file(relative), data);
    }
    std::string Fresh()
    {
        folders.emplace_back(new TempDir());
        return folders.back()->path();
    }
    std::unique_ptr<TempDir> root;
    std::vector<std::unique_ptr<TempDir>> folders;
    std::unique_ptr<NginxServer> nginx;
};

TEST_F(NginxDownloadTest, RangedSlicesArriveByteIdentical)
{
    struct Case {
        size_t size;
        int sessions;
    };
    const Case cases[] = {
        {0, 1}, {1, 1}, {size_t(kSlice), 2}, {size_t(7 * kSlice + 123), 3}, {size_t(40 * kSlice + 1), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", sessions " + std::to_string(c.sessions));
        const std::string data = PatternBytes(c.size, static_cast<unsigned>(c.size + 1));
        const std::string remote = "src_" + std::to_string(c.size) + ".bin";
        Serve(remote, data);
        nginx->ClearLog();
        Job job(Fresh(), c.sessions);
        job.Add("f", nginx->Url("/" + remote), L"out.bin", c.size);
        job.Start();
        ASSERT_EQ(job.Finish(), "completed");
        EXPECT_EQ(ReadFile(job.Path("out.bin")), data);
        EXPECT_FALSE(boost::filesystem::exists(job.Path("out.bin.cvn")));
        // One 206 per slice, each asking exactly its bytes; nothing fetched twice.
        const auto requests = nginx->Requests();
        const size_t slices = c.size == 0 ? 0 : (c.size + kSlice - 1) / kSlice;
        EXPECT_EQ(requests.size(), slices);
        for (const NginxRequest& r : requests) {
            EXPECT_EQ(r.status, 206) << r.range;
            EXPECT_EQ(r.range.rfind("bytes=", 0), 0u);
        }
        EXPECT_EQ(nginx->BytesServed(), static_cast<long long>(c.size));
    }
}

TEST_F(NginxDownloadTest, FolderAndFilesInItInOneJob)
{
    const std::string a = PatternBytes(3 * kSlice + 5, 1), b = PatternBytes(900, 2);
    Serve("tree/a.bin", a);
    Serve("tree/sub/b.bin", b);
    Job job(Fresh(), 2);
    auto folder = job.Add("d", nginx->Url("/tree/sub/"), L"sub", 0);
    folder->SetFolder(true);
    job.Add("a", nginx->Url("/tree/a.bin"), L"a.bin", a.size());
    job.Add("b", nginx->Url("/tree/sub/b.bin"), L"b.bin", b.size())->SetFolderName(L"sub");
    job.Start();
    ASSERT_EQ(job.Finish(), "completed") << job.LastError();
    EXPECT_TRUE(boost::filesystem::is_directory(job.Path("sub")));
    EXPECT_EQ(ReadFile(job.Path("a.bin")), a);
    EXPECT_EQ(ReadFile(job.Path("sub/b.bin")), b);
    EXPECT_EQ(job.job->FilesCompleted(), 3);
    // The folder record asks nothing of the server.
    for (const NginxRequest& r : nginx->Requests())
        EXPECT_NE(r.uri, "/tree/sub/");
}

// nginx ignores the offset query and sends the whole file with 200.
TEST_F(NginxDownloadTest, OffsetQueryIgnoredByTheServerNeverGivesAWrongFile)
{
    const std::string whole = PatternBytes(3 * kSlice + 10, 3);
    Serve("q.bin", whole);
    {
        // More than one slice: the announced length does not match the slice.
        Job job(Fresh(), 2, "stream");
        job.Add("q", nginx->Url("/q.bin"), L"q.bin", whole.size());
        job.Start(TestTransferJob::CONFIRM_FAIL);
        ASSERT_EQ(job.Finish(), "error");
        ASSERT_FALSE(job.job->Confirmations().empty());
        EXPECT_EQ(job.job->Confirmations().front().GetErrorMessage(), L"Content-Length Error");
        EXPECT_EQ(job.job->FilesCompleted(), 0);
        EXPECT_EQ(ReadFile(job.Path("q.bin")), "");
        const std::string partial = ReadFile(job.Path("q.bin.cvn"));
        EXPECT_EQ(partial.find_first_not_of('\0'), std::string::npos) << "no byte of the wrong answer is written";
        for (const NginxRequest& r : nginx->Requests())
            EXPECT_NE(r.uri.find("_StartOffset="), std::string::npos);
    }
    {
        // A retried slice gets the same wrong answer: the job still never completes.
        nginx->ClearLog();
        Job job(Fresh(), 1, "stream");
        job.Add("q", nginx->Url("/q.bin"), L"q.bin", whole.size());
        job.Start(TestTransferJob::CONFIRM_RETRY);
        job.job->WaitForConfirm(3, std::chrono::seconds(30));
        job.manager->Terminate(false);
        EXPECT_NE(job.Finish(), "completed");
        EXPECT_EQ(job.job->FilesCompleted(), 0);
        EXPECT_EQ(ReadFile(job.Path("q.bin")), "");
    }
    {
        // A file of one slice: the whole file is exactly the slice asked for.
        const std::string small = PatternBytes(1000, 4);
        Serve("one.bin", small);
        Job job(Fresh(), 1, "stream");
        job.Add("o", nginx->Url("/one.bin"), L"one.bin", small.size());
        job.Start();
        ASSERT_EQ(job.Finish(), "completed");
        EXPECT_EQ(ReadFile(job.Path("one.bin")), small);
    }
    {
        // A record that claims fewer bytes than the server holds must not complete.
        Job job(Fresh(), 1, "stream");
        job.settings->SetDownloadSliceSize(1 << 20);
        job.Add("s", nginx->Url("/q.bin"), L"short.bin", whole.size() - 1);
        job.Start();
        EXPECT_EQ(job.Finish(), "error");
        EXPECT_EQ(ReadFile(job.Path("short.bin")), "");
    }
}

TEST_F(NginxDownloadTest, MissingFileEndsTheJobFailed)
{
    Job job(Fresh(), 1);
    job.Add("m", nginx->Url("/no/such.bin"), L"m.bin", 5000);
    job.Start();
    ASSERT_EQ(job.Finish(), "error");
    ASSERT_FALSE(job.job->Confirmations().empty());
    const CTransferError error = job.job->Confirmations().back();
    EXPECT_EQ(error.GetErrorType(), L"GetFileSlice");
    EXPECT_EQ(error.GetStatusCode(), 404);
    EXPECT_EQ(ReadFile(job.Path("m.bin")), "");
    ASSERT_FALSE(nginx->Requests().empty());
    EXPECT_EQ(nginx->Requests().front().status, 404);
}

TEST_F(NginxDownloadTest, PausedJobResumesWithOnlyTheMissingRanges)
{
    NginxOptions slow;
    slow.root = root->path();
    slow.limitRate = 50000;
    nginx.reset(new NginxServer(slow));
    const std::string data = PatternBytes(1500000, 5);
    Serve("big.bin", data);
    const std::string folder = Fresh();
    Job first(folder, 3);
    first.settings->SetDownloadSliceSize(100000);
    first.Add("big", nginx->Url("/big.bin"), L"big.bin", data.size());
    first.Start();
    // Pause once some slices are on disk, long before the end.
    auto record = boost::dynamic_pointer_cast<CDownloadFileInfo>(first.files->GetFileInfo("big"));
    for (int i = 0; i < 200 && record->GetTransferBytes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.manager->Terminate(true);
    ASSERT_EQ(first.Finish(), "pause");
    ASSERT_TRUE(boost::filesystem::exists(first.Path("big.bin.cvn")));
    EXPECT_EQ(ReadFile(first.Path("big.bin")), "");

    // The next run goes to a server of its own, so its log holds only its requests.
    NginxOptions fast;
    fast.root = root->path();
    nginx.reset(new NginxServer(fast));
    Job second(folder, 3);
    second.settings->SetDownloadSliceSize(100000);
    auto file = second.Add("big", nginx->Url("/big.bin"), L"big.bin", data.size());
    const uint64_t stored = first.rows.Restore("big", file);
    ASSERT_GT(stored, 0u);
    ASSERT_LT(stored, data.size());
    second.Start();
    ASSERT_EQ(second.Finish(), "completed");
    EXPECT_EQ(ReadFile(second.Path("big.bin")), data);
    EXPECT_FALSE(boost::filesystem::exists(second.Path("big.bin.cvn")));
    // Only the missing bytes are fetched.
    for (const NginxRequest& r : nginx->Requests())
        EXPECT_EQ(r.status, 206) << r.range;
    EXPECT_EQ(nginx->BytesServed(), static_cast<long long>(data.size() - stored));
}

// nginx hands each slice to the socket at once, faster than the limit by far: the bytes the
// sessions have taken never run ahead of the limit by more than a second's worth (the first
// chunk of each session) plus a second of slack, at any moment from the job's start, on a
// direct URL and behind a redirect. Time counted from before the start only adds room.
TEST_F(NginxDownloadTest, RateLimitHoldsFromTheFirstByte)
{
    const int64_t slice = 128 << 10;
    const uint64_t rate = 256 << 10;  // bytes per second for the job
    const std::string data = PatternBytes(1 << 20, 6);
    Serve("paced.bin", data);
    NginxOptions options;
    options.root = root->path();
    options.extraLocations = "location = /moved.bin { return 302 /paced.bin; }\n";
    nginx.reset(new NginxServer(options));
    for (const char* path : {"/paced.bin", "/moved.bin"}) {
        SCOPED_TRACE(path);
        Job job(Fresh(), 2);
        job.settings->SetDownloadSliceSize(slice);
        job.settings->SetLimitRate(static_cast<int>(rate >> 10));
        job.Add("p", nginx->Url(path), L"paced.bin", data.size());
        auto received = [&] {
            uint64_t total = 0;
            for (uint64_t start = 0; start < data.size(); start += slice)
                total += job.manager->GetReceivedBytes("p", start, 0);
            return total;
        };
        const auto started = std::chrono::steady_clock::now();
        job.Start();
        double worst = 0, worstAt = 0;  // bytes beyond the allowance, and when
        for (;;) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const uint64_t taken = received();
            const double over = static_cast<double>(taken) - static_cast<double>(rate) * (seconds + 2);
            if (over > worst) {
                worst = over;
                worstAt = seconds;
            }
            if (taken >= data.size() || seconds > 60)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(worst, 0) << "bytes over the limit at " << worstAt << " s";
        ASSERT_EQ(job.Finish(), "completed") << job.LastError();
        EXPECT_EQ(ReadFile(job.Path("paced.bin")), data);
    }
}
