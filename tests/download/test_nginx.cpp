// Download jobs against a real nginx on 127.0.0.1: ranged slice GETs served by
// its static module, and what the engine does with a server that ignores the
// offset query.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <boost/filesystem.hpp>
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/download/CDownloadTransferThread.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;

namespace {

const int64_t kSlice = 4096;

std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
    return data;
}

// Slice rows as the job's store would keep them.
struct StoredSlice {
    uint64_t start = 0, end = 0;
    int64_t written = 0;
    bool completed = false;
};
struct StoredFile {
    std::wstring newName, partialName;
    int64_t sliceSize = 0;
    uint64_t createdSize = 0;
    bool firstSchedule = false;
    std::map<uint64_t, StoredSlice> slices;
};

struct Job {
    std::shared_ptr<CPropertyDataBase> settings = std::make_shared<CPropertyDataBase>();
    boost::shared_ptr<CFileInfoList> files{new CFileInfoList()};
    std::string folder;
    boost::shared_ptr<CDownloadManagerThread> manager;
    std::unique_ptr<TestTransferJob> job;
    std::mutex storeMutex;
    std::map<std::string, StoredFile> store;

    Job(const std::string& downloadFolder, int sessions, const std::string& type = "range") : folder(downloadFolder) {
        settings->SetTransferId("nginx-test");
        settings->SetConnectTimeoutSecond(5);
        settings->SetSocketTimeoutSecond(10);
        settings->SetUseProxy(false);
        settings->IsHighSpeed(true);
        settings->SetDownloadSessionCount(sessions);
        settings->SetDownloadSliceSize(kSlice);
        settings->SetDownloadType(type);
        settings->SetRetryTransferCount(0);
    }
    boost::shared_ptr<CDownloadFileInfo> Add(const std::string& id, const std::string& url, const std::wstring& name,
                                             uint64_t size) {
        boost::shared_ptr<CDownloadFileInfo> file(new CDownloadFileInfo());
        file->SetUniqueId(id);
        file->SetURL(Utf8ToWide(url));
        file->SetFileName(name);
        file->SetFileSize(size);
        file->SetDownloadPath(Utf8ToWide(folder));
        files->InsertFileInfo(file);
        return file;
    }
    void Start(TestTransferJob::ConfirmMode mode = TestTransferJob::CONFIRM_FAIL) {
        files->IsFinishAdditionFile(true);
        manager.reset(new CDownloadManagerThread(settings, files, CSpeedCheckData(), nullptr));
        job.reset(new TestTransferJob(manager.get()));
        job->SetConfirm(mode);
        manager->SetInsertFileInfoDBCallback([this](engine::FileInfoPtr f) {
            auto d = boost::dynamic_pointer_cast<CDownloadFileInfo>(f);
            std::lock_guard<std::mutex> lock(storeMutex);
            StoredFile& s = store[d->GetUniqueId()];
            s.newName = d->GetNewFileName();
            s.partialName = d->GetCorvaneFileName();
            s.sliceSize = d->GetSliceSize();
            s.createdSize = d->GetCreatedSliceSize();
            s.firstSchedule = d->GetFirstSchedule();
            return true;
        });
        auto saveSlice = [this](const std::string& id, const engine::FileSlicePtr& slice) {
            StoredSlice& s = store[id].slices[slice->GetTransferStartOffset()];
            s.start = slice->GetTransferStartOffset();
            s.end = slice->GetTransferEndOffset();
            s.written = slice->GetTotalTransferBytes();
            s.completed = slice->IsTransferCompleted();
        };
        manager->SetInsertFileSliceDBCallback([this, saveSlice](engine::FileInfoPtr f, engine::FileSlicePtr slice) {
            std::lock_guard<std::mutex> lock(storeMutex);
            saveSlice(f->GetUniqueId(), slice);
            return true;
        });
        manager->SetInsertFileSlicesDBCallback([this, saveSlice](engine::FileInfoPtr f) {
            auto d = boost::dynamic_pointer_cast<CDownloadFileInfo>(f);
            std::lock_guard<std::mutex> lock(storeMutex);
            for (int i = 0; i < d->GetFileSliceCount(); ++i)
                saveSlice(f->GetUniqueId(), d->GetFileSliceFromIndex(i));
            return true;
        });
        ASSERT_TRUE(manager->Run(false, false));
    }
    std::string Finish() {
        const bool ended = job->WaitForEnd(std::chrono::seconds(90));
        manager->join();
        if (!ended)
            return "timeout";
        for (const std::string& e : job->Events())
            if (e == "completed" || e == "error" || e == "cancel" || e == "pause")
                return e;
        return "none";
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    // The last confirmed error, for failure messages.
    std::string LastError() const {
        const auto errors = job->Confirmations();
        if (errors.empty())
            return "no error";
        const CTransferError& e = errors.back();
        return WideToUtf8(e.GetErrorFunction() + L": " + e.GetErrorMessage() + L" (" + e.GetFileName() + L")");
    }
};

// A new record of the same file with its stored row and slices, as a job reloads it.
boost::shared_ptr<CDownloadFileInfo> Reload(Job& next, const Job& before, const std::string& id,
                                            const std::string& url, const std::wstring& name, uint64_t size,
                                            uint64_t& storedBytes) {
    auto file = next.Add(id, url, name, size);
    const StoredFile& s = before.store.at(id);
    file->SetNewFileName(s.newName);
    file->SetCorvaneFileName(s.partialName);
    file->SetSliceSize(s.sliceSize);
    file->SetCreatedSliceSize(s.createdSize);
    file->SetFirstSchedule(s.firstSchedule);
    storedBytes = 0;
    for (const auto& entry : s.slices) {
        boost::shared_ptr<CDownloadFileSlice> slice(new CDownloadFileSlice());
        slice->SetTransferStartOffset(entry.second.start);
        slice->SetTransferEndOffset(entry.second.end);
        slice->SetTotalTransferBytes(entry.second.written);
        slice->SetTransferBytes(entry.second.written);
        slice->SetTransferCompleted(entry.second.completed);
        file->InsertFileSlices(slice);
        file->IncTransferBytes(static_cast<uint64_t>(entry.second.written));
        storedBytes += static_cast<uint64_t>(entry.second.written);
    }
    return file;
}

}  // namespace

class NginxDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::Available())
            GTEST_SKIP() << "nginx is not installed";
        CDownloadTransferThread::SetNotReadyDelayMs(0);
        root.reset(new TempDir());
        NginxOptions options;
        options.root = root->path();
        nginx.reset(new NginxServer(options));
    }
    void Serve(const std::string& relative, const std::string& data) {
        boost::filesystem::create_directories(boost::filesystem::path(root->file(relative)).parent_path());
        WriteFile(root->file(relative), data);
    }
    std::string Fresh() {
        folders.emplace_back(new TempDir());
        return folders.back()->path();
    }
    std::unique_ptr<TempDir> root;
    std::vector<std::unique_ptr<TempDir>> folders;
    std::unique_ptr<NginxServer> nginx;
};

TEST_F(NginxDownloadTest, RangedSlicesArriveByteIdentical) {
    struct Case { size_t size; int sessions; };
    const Case cases[] = {{0, 1}, {1, 1}, {size_t(kSlice), 2}, {size_t(7 * kSlice + 123), 3}, {size_t(40 * kSlice + 1), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", sessions " + std::to_string(c.sessions));
        const std::string data = Pattern(c.size, static_cast<unsigned>(c.size + 1));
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

TEST_F(NginxDownloadTest, FolderAndFilesInItInOneJob) {
    const std::string a = Pattern(3 * kSlice + 5, 1), b = Pattern(900, 2);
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
TEST_F(NginxDownloadTest, OffsetQueryIgnoredByTheServerNeverGivesAWrongFile) {
    const std::string whole = Pattern(3 * kSlice + 10, 3);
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
        const std::string small = Pattern(1000, 4);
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

TEST_F(NginxDownloadTest, MissingFileEndsTheJobFailed) {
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

TEST_F(NginxDownloadTest, PausedJobResumesWithOnlyTheMissingRanges) {
    NginxOptions slow;
    slow.root = root->path();
    slow.limitRate = 50000;
    nginx.reset(new NginxServer(slow));
    const std::string data = Pattern(1500000, 5);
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
    uint64_t stored = 0;
    Reload(second, first, "big", nginx->Url("/big.bin"), L"big.bin", data.size(), stored);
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
