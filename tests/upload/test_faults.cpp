// Faults the pipeline must not turn into a false success, a hang or a leak.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include "common/core/CCorvLog.h"
#include "common/core/CorvMessages.h"
#include "common/datamodel/CCompressFileInfo.h"
#include "common/datamodel/CCompressFileSlice.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/upload/CUploadCompressSlice.h"
#include "common/upload/CUploadEncryptSlice.h"
#include "common/upload/CUploadScheduleThread.h"
#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureServer;
using testutil::TempDir;
using testutil::TestTransferJob;

namespace {

// Creates faults around running uploads and checks that the job neither reports success wrongly
// nor waits for ever. Files vanish, shrink or turn up late, a server answer stalls, and a hook
// forces a race between workers. Most tests run a job to its end within a time limit and then
// compare the end state, the records and the server's requests. Two others drive the encrypting
// and compressing slice makers directly on a file record, without a server. Some settings and the
// hook are static members of the scheduling thread, so a change reaches the other jobs of the
// process until it is undone.
TEST(UploadFaults, FileThatCannotBeOpenedIsAnErrorNotDone)
{
    FixtureServer server;
    TempDir dir;
    // The file has to exist while its record is made; it is removed only after AddFile, so the
    // fault shows up when the job tries to open it.
    testutil::WriteFile(dir.file("gone.bin"), Bytes(5000));
    testutil::WriteFile(dir.file("ok.bin"), Bytes(7000));
    Job job(Settings(server, dir, 2, 65536));
    CUploadFileInfoPtr gone = job.AddFile(dir.file("gone.bin"), server.Url("/upload"));
    job.AddFile(dir.file("ok.bin"), server.Url("/upload"));
    ::unlink(dir.file("gone.bin").c_str());
    ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(30)));
    // The error of one file marks the whole job, even though the other file arrives.
    EXPECT_EQ("error", job.EndState());
    EXPECT_TRUE(gone->IsTransferError());
    EXPECT_EQ(1, job.job->FilesCompleted());
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("ok.bin")) == Bytes(7000));
    // The one request is for ok.bin: a file that cannot be opened is not announced to the server.
    EXPECT_EQ(1u, server.Requests("getFileInfo").size());
    // Its bytes were not counted as sent.
    EXPECT_EQ(job.manager->GetTotalBytes() - 5000, job.manager->GetTransferTotalBytes());
}

TEST(UploadFaults, FileSystemErrorInTheWalkIsAnError)
{
    FixtureServer server;
    TempDir dir;
    const std::string root = dir.file("walk");
    // The link points to a name that does not exist, so following it fails during the walk while
    // the link itself is listed.
    testutil::Shell("mkdir -p " + root + " && ln -s " + root + "/nowhere " + root + "/dangling");
    testutil::WriteFile(root + "/fine.txt", Bytes(3000));
    Job job(Settings(server, dir, 2, 65536));
    job.AddPath(root, server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(30)));
    EXPECT_EQ("error", job.EndState());
    // One bad entry does not stop the walk; its neighbour is still sent.
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("walk/fine.txt")) == Bytes(3000));
    int refused = 0;
    for (int i = 0; i < job.files->GetFileInfoOrderSize(); ++i) {
        auto file = boost::dynamic_pointer_cast<CTransferFileInfo>(job.files->GetFileInfo(i));
        // Marks a record that is kept in the list but passed over by the transfer.
        if (file->IsShouldTransferPass()) {
            ++refused;
            EXPECT_EQ(std::wstring(FILE_ACCESS_ERROR_MESSAGE), file->GetErrorMessage());
        }
    }
    // Exactly the dangling link: the error must not spread to the good file.
    EXPECT_EQ(1, refused);
}

TEST(UploadFaults, PathGoneBeforeItsRecordIsMadeIsAnError)
{
    // A path that vanished between the request and the making of its record, through the
    // upload walk and through the creation thread: the job fails and never ends Completed.
    for (const bool walked : {true, false}) {
        // Adds the route to each failure message, since both passes share the same checks.
        SCOPED_TRACE(walked ? "walk" : "creation thread");
        FixtureServer server;
        TempDir dir;
        testutil::WriteFile(dir.file("ok.bin"), Bytes(3000));
        Job job(Settings(server, dir, 2, 65536));
        job.AddFile(dir.file("ok.bin"), server.Url("/upload"));
        if (walked)
            EXPECT_FALSE(job.files->InsertUploadFileInfo(kPlain, Utf8ToWide(server.Url("/upload")), L"",
                                                         Utf8ToWide(dir.file("away.bin")), L"", false, false, nullptr,
                                                         nullptr, L"", L"", "", ""));
        else
            job.AddPath(dir.file("away.bin"), server.Url("/upload"));
        ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(30)));
        EXPECT_EQ("error", job.EndState());
        EXPECT_TRUE(testutil::ReadFile(server.StoragePath("ok.bin")) == Bytes(3000));
        // Either way the missing path still gets a record, placed after ok.bin. That record
        // carries the error to the end of the job; without it the job would see one good file and
        // complete.
        ASSERT_EQ(2, job.files->GetFileInfoOrderSize());
        auto away = boost::dynamic_pointer_cast<CTransferFileInfo>(job.files->GetFileInfo(1));
        EXPECT_EQ(L"away.bin", away->GetFileName());
        EXPECT_TRUE(away->IsShouldTransferPass());
        EXPECT_TRUE(away->IsTransferError());
        // Asked for ok.bin alone.
        EXPECT_EQ(1u, server.Requests("getFileInfo").size());
    }
}

TEST(UploadFaults, SourceThatShrinksWhileSentFailsItsSliceAtOnce)
{
    // The slice's body would end before its announced length; the request must not wait
    // for the server's low-speed abort.
    FixtureServer server;
    TempDir dir;
    server.SetScript(R"({"upload_rate":1048576})");
    const std::size_t size = 16u << 20;
    testutil::WriteFile(dir.file("shrinks.bin"), Bytes(size));
    // The slice size equals the file size, so one request announces all 16 MiB and is still under
    // way when the file is cut.
    Job job(Settings(server, dir, 1, static_cast<int64_t>(size)));
    job.AddFile(dir.file("shrinks.bin"), server.Url("/upload"));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(job.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Leaves 1 MiB, so reading the source reaches its end long before the announced length.
    ASSERT_EQ(0, ::truncate(dir.file("shrinks.bin").c_str(), 1 << 20));
    ASSERT_TRUE(job.job->WaitForEnd(std::chrono::seconds(45)));
    job.manager->join();
    // The engine's low-speed abort would take a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(50));
    EXPECT_EQ("error", job.EndState());
    ASSERT_EQ(1u, job.job->Confirmations().size());
    const CTransferError error = job.job->Confirmations()[0];
    EXPECT_EQ(L"Curl", error.GetErrorType());
    // The error is reported without a choice, so the job ends on it.
    EXPECT_FALSE(error.IsConfirm());
    // The response text tells this failure apart from other transfer errors that share the type
    // Curl.
    EXPECT_NE(std::wstring::npos, error.GetResponse().find(L"shorter")) << WideToUtf8(error.GetResponse());
}

TEST(UploadFaults, LastDrainWithoutRecordsStillEndsTheJob)
{
    FixtureServer server;
    TempDir dir;
    testutil::WriteFile(dir.file("a.bin"), Bytes(100));
    testutil::WriteFile(dir.file("late.bin"), Bytes(100));
    Job job(Settings(server, dir, 1, 65536));
    job.AddFile(dir.file("a.bin"), server.Url("/upload"));
    // An added path that ends without a record, after the listed file is done.
    boost::shared_ptr<CAdditionFileInfo> item(
        new CAdditionFileInfo(Utf8ToWide(server.Url("/upload")), Utf8ToWide(dir.file("late.bin")), kPlain));
    // Returning true excludes the path, so no record comes of it. The sleep holds the answer back
    // until a.bin is done, which makes this empty result the last thing the job waits for.
    item->SetExcludeFileCallback([](std::wstring, std::wstring, std::wstring, std::wstring, uint64_t, std::wstring&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return true;
    });
    // Pushed straight to the queue because the item carries its own callback.
    job.queue->Push(item);
    ASSERT_TRUE(job.RunToEnd(std::chrono::minutes(1)));
    EXPECT_EQ("completed", job.EndState());
    // Only a.bin has a record, so the end cannot depend on a new record arriving.
    EXPECT_EQ(1, job.files->GetFileInfoOrderSize());
}

TEST(UploadFaults, FolderAddedToARunningUploadIsSent)
{
    FixtureServer server;
    TempDir dir;
    server.SetScript(R"({"upload_rate":200000})");
    // At the limited rate this file keeps the job busy past the sleep below, so the folder joins a
    // running upload.
    testutil::WriteFile(dir.file("first.bin"), Bytes(300000));
    testutil::Shell("mkdir -p " + dir.file("more/in"));
    testutil::WriteFile(dir.file("more/x.bin"), Bytes(1000, 2));
    testutil::WriteFile(dir.file("more/in/y.bin"), Bytes(2000, 3));
    Job job(Settings(server, dir, 1, 65536));
    job.AddFile(dir.file("first.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    job.AddPath(dir.file("more"), server.Url("/upload"));
    ASSERT_TRUE(job.job->WaitForEnd(std::chrono::seconds(30)));
    job.manager->join();
    EXPECT_EQ("completed", job.EndState());
    // The folder's own name and its inner path are kept on the server.
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("more/x.bin")) == Bytes(1000, 2));
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("more/in/y.bin")) == Bytes(2000, 3));
    // first.bin and the two files of the folder; the folders themselves are not counted.
    EXPECT_EQ(3, job.job->FilesCompleted());
}

// Counts how often a worker met a held file. Atomic because the hook runs on several workers at
// once.
std::atomic<int> g_heldMeetings{0};

// A selection that meets a file another worker holds waits until the holder let it go and
// its completion was claimed: the moment when a selection that judged the file apart from
// taking it would take a file whose only slice is sent.
void WaitForTheHolder(const CTransferFileInfo& candidate)
{
    // A file nobody holds is taken without delay, so the hook slows down only the meetings under
    // test.
    if (!candidate.IsCreatingFileSlice())
        return;
    ++g_heldMeetings;
    // Bounds the wait: a holder that never claims the completion makes the test fail in its checks
    // instead of hanging.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both conditions are needed: the file must be free again and its completion already claimed.
    // Ending the wait on the first alone could let the selection go on too early.
    while ((candidate.IsCreatingFileSlice() || !candidate.IsSignalAttachFileCompleted()) &&
           std::chrono::steady_clock::now() < ceiling)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(UploadFaults, FilesMetWhileTheirHolderLetsThemGoAreSentAndCompletedOnce)
{
    // Sets the hook for this test and clears it on leaving, also when an ASSERT returns early.
    // Locals are destroyed in reverse order, so the job declared later is gone before the pointer
    // is cleared.
    struct Hook {
        Hook() { CUploadScheduleThread::s_beforeTakeHook = &WaitForTheHolder; }
        ~Hook() { CUploadScheduleThread::s_beforeTakeHook = nullptr; }
    } hook;  // outlives the job's workers
    // Global, so it is reset in case the test is repeated in one process.
    g_heldMeetings = 0;
    FixtureServer server;
    TempDir dir;
    // Twelve files for four workers, each of one slice, since 1024 bytes is below 65536. This
    // makes it likely that a worker looks at a file whose only slice another one holds.
    const int files = 12;
    Job job(Settings(server, dir, 4, 65536));
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        testutil::WriteFile(dir.file(name), Bytes(1024, static_cast<unsigned>(i)));
        job.AddFile(dir.file(name), server.Url("/upload"));
    }
    ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(60)));
    EXPECT_EQ("completed", job.EndState());
    // Without a meeting the race did not take place and the checks below would prove nothing.
    EXPECT_GT(g_heldMeetings.load(), 0);
    const std::vector<testutil::FixtureRequest> requests = server.Requests();
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        std::string actions;
        // Joins the actions of this file in the order of the request list, leaving out those of
        // the other files.
        for (const testutil::FixtureRequest& r : requests)
            if (r.Field("_orig_filename") == name)
                actions += (actions.empty() ? "" : " ") + r.action;
        // Comparing the whole sequence catches repeats, gaps and wrong order at once; a file
        // completed twice would end in "attachFileCompleted attachFileCompleted".
        EXPECT_EQ("getFileInfo attachFile attachFileCompleted", actions)
            << name << testutil::DescribeRequestsOf(requests, name);
        EXPECT_TRUE(testutil::ReadFile(server.StoragePath(name)) == Bytes(1024, static_cast<unsigned>(i))) << name;
    }
}

TEST(UploadFaults, StalledAttachFileCompletedGivesUp)
{
    // One second is far below the 15 second delay in the script, so the client gives up before the
    // server answers. The value is static and is set to 60 again after the run.
    CUploadScheduleThread::s_completedLowSpeedSeconds = 1;
    FixtureServer server;
    TempDir dir;
    // The rule names no request number, so it is not limited to the first closing request.
    server.SetScript(R"({"rules":[{"action":"attachFileCompleted","delay_ms":15000}]})");
    testutil::WriteFile(dir.file("f.bin"), Bytes(100));
    Job job(Settings(server, dir, 1, 65536));
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd(std::chrono::minutes(1)));
    CUploadScheduleThread::s_completedLowSpeedSeconds = 60;
    EXPECT_EQ("error", job.EndState());
    // Giving up is reported once, as a transfer error, and not repeated silently.
    ASSERT_EQ(1u, job.job->Confirmations().size());
    EXPECT_EQ(L"Curl", job.job->Confirmations()[0].GetErrorType());
}

TEST(UploadFaults, PieceFilesArePrivate)
{
    TempDir dir;
    // 262145 bytes: two full blocks of 131072 and one byte over.
    testutil::WriteFile(dir.file("src.txt"), Bytes(2 * 131072 + 1));
    {
        // The record comes from the list's factory, which gives it the type that fits the mode;
        // the slice maker is then called as a worker would, with no job around it.
        CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(kEncrypt, Key(), IV());
        file->SetFilePath(Utf8ToWide(dir.file("src.txt")));
        file->SetFileSize(2 * 131072 + 1);
        file->SetSliceSize(131072);
        CUploadEncryptSlice encrypt;
        encrypt.SetEncryptFolderPath(Utf8ToWide(dir.file("resume/encrypt")));
        encrypt.SetEncryptKey(Key());
        encrypt.SetEncryptIV(IV());
        bool last = false, existing = false;
        auto slice = encrypt.Run(file, last, existing);
        // The slice is used for its path below, so the test stops here if none was made.
        ASSERT_TRUE(slice);
        // Pieces hold data derived from the user's file, so folder and file are open to their
        // owner alone.
        EXPECT_EQ(0700, testutil::FileMode(dir.file("resume/encrypt")));
        EXPECT_EQ(0600, testutil::FileMode(WideToUtf8(slice->GetEncryptFilePath())));
    }
    {
        CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(kCompress, nullptr, nullptr);
        file->SetFileName(L"src.txt");
        file->SetFilePath(Utf8ToWide(dir.file("src.txt")));
        file->SetFileSize(2 * 131072 + 1);
        file->SetSliceSize(2 * 131072 + 1);  // one slice: two full chunks and one byte
        CUploadCompressSlice compress;
        compress.SetCompressFolderPath(Utf8ToWide(dir.file("resume/compress")));
        bool last = false, remade = false;
        auto slice = compress.Run(file, last, remade);
        ASSERT_TRUE(slice);
        // The single slice reaches the end of the file, so it is also the last one and carries the
        // archive's trailer.
        EXPECT_TRUE(last);
        EXPECT_EQ(0700, testutil::FileMode(dir.file("resume/compress")));
        const std::string piece = WideToUtf8(slice->GetCompressFilePath());
        EXPECT_EQ(0600, testutil::FileMode(piece));
        const std::string archive = testutil::ReadFile(piece);
        // The end offset is inclusive, so the size is one more: an archive of 100 bytes ends at
        // offset 99.
        EXPECT_EQ(slice->GetTransferEndOffset() + 1, archive.size());
        EXPECT_TRUE(InflateZipEntry(archive) == Bytes(2 * 131072 + 1));
    }
}

TEST(UploadFaults, RemadeCompressedSliceKeepsTheArchiveRight)
{
    TempDir dir;
    // 398216 bytes, which slices of 131072 divide into four, the last of 5000.
    const std::size_t size = 3 * 131072 + 5000;
    testutil::WriteFile(dir.file("src.txt"), Bytes(size));
    CUploadFileInfoPtr record = CFileInfoList::CreateUploadFileInfo(kCompress, nullptr, nullptr);
    auto file = boost::dynamic_pointer_cast<CCompressFileInfo>(record);
    file->SetFileName(L"src.txt");
    file->SetFilePath(Utf8ToWide(dir.file("src.txt")));
    file->SetFileSize(size);
    file->SetSliceSize(131072);
    std::vector<boost::shared_ptr<CCompressFileSlice>> slices;
    // Makes the next slice with a fresh slice maker each time, so whatever must carry over from
    // slice to slice has to live in the record. Marking the slice complete stands in for the
    // worker; otherwise the next call would find it unfinished.
    auto run = [&](bool expectRemade) {
        CUploadCompressSlice compress;
        compress.SetCompressFolderPath(Utf8ToWide(dir.file("resume/compress")));
        bool last = false, remade = false;
        boost::shared_ptr<CCompressFileSlice> slice = compress.Run(record, last, remade);
        EXPECT_TRUE(slice);
        EXPECT_EQ(expectRemade, remade);
        if (slice)
            slice->SetCreationComplete(true);
        return slice;
    };
    // Puts a slice back to unfinished and tells the file that such a slice exists. The next run
    // must then return the same slice object and report it as remade, not add a fifth.
    auto remake = [&](std::size_t index) {
        slices[index]->SetCreationComplete(false);
        file->SetExistNotTransferFileSlice(true);
        EXPECT_EQ(slices[index], run(true));
    };
    // The pieces laid end to end in slice order form the complete zip, as the server would put it
    // together.
    auto archive = [&]() {
        std::string zip;
        for (const auto& slice : slices)
            zip += testutil::ReadFile(WideToUtf8(slice->GetCompressFilePath()));
        return zip;
    };
    slices.push_back(run(false));
    slices.push_back(run(false));
    // A middle slice made again before the last one: the trailer still names the true total.
    remake(1);
    slices.push_back(run(false));
    slices.push_back(run(false));
    const std::string zip = archive();
    EXPECT_TRUE(InflateZipEntry(zip) == Bytes(size));
    // Takes off everything that is not compressed data: the local header, the central directory
    // entry (46 fixed bytes and the 7 of "src.txt") and the 22-byte end record.
    const uint32_t deflated = static_cast<uint32_t>(zip.size() - file->GetLocaleHeaderSize() - (46 + 7) - 22);
    // If the remade slice 1 were added a second time, the recorded size would exceed the bytes
    // really there.
    EXPECT_EQ(deflated, file->GetHeaderCompressedSize());
    EXPECT_EQ(zip.size(), file->GetCompressFileSize());
    // Made again after the last slice: the totals stay those of the archive.
    remake(2);
    EXPECT_TRUE(archive() == zip);
    EXPECT_EQ(deflated, file->GetHeaderCompressedSize());
    // The last slice also holds the trailer, so this one checks that the directory is written
    // again with the same sizes and offsets.
    remake(3);
    EXPECT_TRUE(archive() == zip);
    EXPECT_EQ(deflated, file->GetHeaderCompressedSize());
    EXPECT_EQ(zip.size(), file->GetCompressFileSize());
}

TEST(UploadFaults, CookieStaysOutOfTheLogs)
{
    FixtureServer server;
    TempDir dir;
    CCorvLog::SetLogPath(dir.file("logs"));
    testutil::WriteFile(dir.file("f.bin"), Bytes(70000));
    auto settings = Settings(server, dir, 1, 65536);
    settings->SetCookie("SID=cookie-value-4711");
    // The logs are all switched on, since a value kept out of one could still slip into another.
    settings->SetBasicLog(true);
    settings->SetHttpLog(true);
    settings->SetDebugLog(true);
    Job job(settings);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("completed", job.EndState());
    // The cookie did reach the server, so its absence from the logs is not due to its never being
    // used.
    EXPECT_EQ("SID=cookie-value-4711", server.Requests("attachFile").at(0).Field("_cookie"));
    const std::string logs = testutil::ShellOutput("cat " + dir.file("logs") + "/CORVANE/* 2>/dev/null");
    // Shows that the logs hold request lines; on empty logs the next check would pass without
    // meaning.
    EXPECT_NE(std::string::npos, logs.find("attachFile"));
    EXPECT_EQ(std::string::npos, logs.find("cookie-value-4711"));
}

}  // namespace
