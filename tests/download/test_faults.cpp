// Faults of the download pipeline that must end in a reported failure or a completion,
// never in a hang, a silent refetch, lost write-buffer bytes or wrongly decrypted data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvErrorKinds.h"
#include "common/core/CorvMessages.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/download/CDownloadManagerThread.h"
#include "common/download/CFileWriteThread.h"
#include "common/engine/CNamedMutexManager.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;

namespace {

struct Keys {
    unsigned char key[32];
    unsigned char iv[16];
    Keys()
    {
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(i * 5 + 3);
        for (int i = 0; i < 16; ++i)
            iv[i] = static_cast<unsigned char>(i * 9 + 1);
    }
};

DownloadJobOptions Options(int timeoutSeconds = 20)
{
    DownloadJobOptions options;
    options.highSpeed = true;
    options.finishTimeout = std::chrono::seconds(timeoutSeconds);
    return options;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(DownloadFaults, SuccessAnswerWithoutBytesFailsTheSlice)
{
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {{"Content-Length 0", RawHttpServer::Response(206, "")},
                          {"empty chunked body", RawHttpServer::ChunkedResponse(200, {})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.SetDefaultResponse(c.answer);
        DownloadTestJob job(1, "range", Options());
        job.Add("z", server.Url("/z.bin"), L"z.bin", 5000);
        job.Start(TestTransferJob::CONFIRM_FAIL);
        ASSERT_EQ(job.Finish(), "error");
        ASSERT_EQ(job.job->Confirmations().size(), 1u);
        const CTransferError error = job.job->Confirmations().front();
        EXPECT_EQ(error.GetErrorType(), GETFILESLICE_ERROR);
        EXPECT_EQ(error.GetErrorFunction(), L"getFileSlice");
        EXPECT_EQ(error.GetUniqueId(), L"z");
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(ReadFile(job.Path("z.bin")), "");
    }
}

TEST(DownloadFaults, ZeroWriteBufferLimitMeansNoLimit)
{
    FixtureServer server;
    const std::string data = PatternBytes(5 * 4096 + 7, 31);
    WriteFile(server.StoragePath("n.bin"), data);
    DownloadTestJob job(3, "range", Options());
    job.settings->SetLimiteWriteBufferSize(0);
    auto file = job.Add("n", server.Url("/n.bin"), L"n.bin", data.size());
    file->SetNewFileName(L"n.bin");
    file->SetCorvaneFileName(L"n.bin.cvn");
    // The writer is held while the sessions queue data for it.
    const std::wstring partial = file->GetCorvaneFilePath();
    boost::shared_ptr<CNamedMutexManager> named = CFileWriteThread::GetFileMutex(partial);
    named->GetMutex().lock();
    job.Start();
    const bool queued = WaitFor([&] { return job.manager->GetWriteBufferSize() > 0; }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    named->GetMutex().unlock();
    CFileWriteThread::RemoveFileMutex(partial);
    ASSERT_TRUE(queued);
    ASSERT_EQ(job.Finish(), "completed");
    EXPECT_EQ(ReadFile(job.Path("n.bin")), data);
}

TEST(DownloadFaults, EmptyEncryptedFileCompletesAsAnEmptyFile)
{
    FixtureServer server;
    WriteFile(server.StoragePath("empty.bin"), "");
    Keys keys;
    DownloadTestJob job(1, "range", Options());
    auto file =
        boost::dynamic_pointer_cast<CDecryptFileInfo>(job.Add("e", server.Url("/empty.bin"), L"empty.bin", 0, true));
    file->SetDecryptKey(keys.key);
    file->SetDecryptIV(keys.iv);
    job.Start();
    ASSERT_EQ(job.Finish(), "completed") << job.LastError();
    ASSERT_TRUE(boost::filesystem::exists(job.Path("empty.bin")));
    EXPECT_EQ(boost::filesystem::file_size(job.Path("empty.bin")), 0u);
    EXPECT_FALSE(boost::filesystem::exists(job.Path("empty.bin.cvn")));
}

TEST(DownloadFaults, FailedWriteOfDecryptedDataIsConfirmedAndReleasesItsBytes)
{
    FixtureServer server;
    Keys keys;
    const std::string cipher = AesEncrypt(PatternBytes(3000, 32), keys.key, keys.iv);
    WriteFile(server.StoragePath("d.bin"), cipher);
    for (auto mode : {TestTransferJob::CONFIRM_SKIP, TestTransferJob::CONFIRM_FAIL}) {
        SCOPED_TRACE(mode == TestTransferJob::CONFIRM_SKIP ? "skip" : "fail");
        // Without client I/O the ciphertext is not written and the partial file is never
        // opened for writing: the decrypt workers read the copy put there, and writing
        // their plaintext fails.
        DownloadTestJob job(1, "range", Options());
        job.settings->IsDisableClientIO(true);
        auto file = boost::dynamic_pointer_cast<CDecryptFileInfo>(
            job.Add("d", server.Url("/d.bin"), L"d.bin", cipher.size(), true));
        file->SetDecryptKey(keys.key);
        file->SetDecryptIV(keys.iv);
        WriteFile(job.Path("d.bin.cvn"), cipher);
        job.Start(mode);
        ASSERT_EQ(job.Finish(), "error");
        ASSERT_FALSE(job.job->Confirmations().empty());
        EXPECT_EQ(job.job->Confirmations().front().GetErrorFunction().rfind(L"DecryptFile", 0), 0u)
            << WideToUtf8(job.job->Confirmations().front().GetErrorFunction());
        EXPECT_EQ(job.manager->GetWriteBufferSize(), 0u);
    }
}

TEST(DownloadFaults, ChunkKeptForARetryIsReleasedWhenItsFileIsSkippedMeanwhile)
{
    FixtureServer server;
    const std::string data = PatternBytes(4096, 33);
    WriteFile(server.StoragePath("k.bin"), data);
    DownloadTestJob job(1, "range", Options());
    auto file = job.Add("k", server.Url("/k.bin"), L"k.bin", data.size());
    auto other = job.Add("o", server.Url("/k.bin?o"), L"o.bin", data.size());
    // The partial file of the first refuses every write: a full device of its own (a link
    // to one is never followed), taken up as a resumed partial file.
    ASSERT_EQ(::mknod(job.Path("k.bin.cvn").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    std::atomic<int> confirms{0};
    job.prepare = [&confirms](CDownloadManagerThread& manager) {
        manager.SetDuplicateFileCallback([](engine::FileInfoListPtr, engine::FileInfoPtr f, bool& resume, bool&) {
            resume = f->GetFileName() == L"k.bin";
            return true;
        });
        // Answered later, from the test.
        manager.SetTransferErrorConfirmCallback([&confirms](CTransferError&) {
            ++confirms;
            return false;
        });
    };
    job.Start();
    // The failed chunk waits for its answer while the other file's chunk is queued.
    ASSERT_TRUE(
        WaitFor([&] { return confirms > 0 && job.manager->GetWriteBufferSize() == 8192; }, std::chrono::seconds(10)))
        << job.manager->GetWriteBufferSize();
    // "Retry": the writer queues the failed chunk again behind the other file's chunk and
    // is held on that one while another part of the job skips the first file.
    const std::wstring partial = other->GetCorvaneFilePath();
    boost::shared_ptr<CNamedMutexManager> named = CFileWriteThread::GetFileMutex(partial);
    named->GetMutex().lock();
    job.manager->SetRetryTransfer(true);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    file->IsTransferPass(true);
    named->GetMutex().unlock();
    CFileWriteThread::RemoveFileMutex(partial);
    // Everything handed to the writer is given back.
    EXPECT_TRUE(WaitFor([&] { return job.manager->GetWriteBufferSize() == 0; }, std::chrono::seconds(30)))
        << job.manager->GetWriteBufferSize() << " bytes still counted";
    EXPECT_EQ(confirms.load(), 1);
    job.manager->Terminate(false);
    EXPECT_EQ(job.Finish(), "cancel");
    EXPECT_EQ(ReadFile(job.Path("o.bin")), data);
}

TEST(DownloadFaults, SliceWhosePreviousSliceIsMissingIsNeverDecryptedWithoutItsIV)
{
    FixtureServer server;
    TempDir logs;
    CCorvLog::SetLogPath(logs.path());
    CCorvLog::Init();
    Keys keys;
    const std::string plain = PatternBytes(4090, 34);
    const std::string cipher = AesEncrypt(plain, keys.key, keys.iv);
    ASSERT_EQ(cipher.size(), 4096u);
    WriteFile(server.StoragePath("m.bin"), cipher);
    DownloadTestJob job(1, "range", Options());
    auto file = boost::dynamic_pointer_cast<CDecryptFileInfo>(job.Add("m", server.Url("/m.bin"), L"m.bin", 4096, true));
    file->SetDecryptKey(keys.key);
    file->SetDecryptIV(keys.iv);
    // Stored from an earlier run: the first half decrypted, the second downloaded and ready.
    // The file's slice size does not name the first slice, so it cannot be found as the
    // previous one.
    file->SetSliceSize(4096);
    file->SetNewFileName(L"m.bin");
    file->SetCorvaneFileName(L"m.bin.cvn");
    file->SetCreatedSliceSize(4096);
    file->SetFirstSchedule(true);
    WriteFile(job.Path("m.bin.cvn"), plain.substr(0, 2048) + cipher.substr(2048));
    WriteFile(job.Path("m.bin"), "");
    for (uint64_t start : {uint64_t(0), uint64_t(2048)}) {
        boost::shared_ptr<CDecryptFileSlice> slice(new CDecryptFileSlice());
        slice->SetTransferStartOffset(start);
        slice->SetTransferEndOffset(start + 2047);
        slice->SetTotalTransferBytes(2048);
        slice->SetTransferBytes(2048);
        slice->IsReadyDecrypt(true);
        if (start == 0) {
            slice->IsDecryptCompleted(true);
            slice->SetDecryptWriteSize(2048);
            slice->SetNextDecryptIV(reinterpret_cast<const unsigned char*>(cipher.data()) + 2032);
            slice->SetTransferCompleted(true);
        }
        file->InsertFileSlices(slice);
        file->IncTransferBytes(2048);
    }
    job.Start();
    ASSERT_EQ(job.Finish(), "error");
    EXPECT_NE(ReadFile(job.Path("m.bin")), plain);
    const std::string errors = ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)));
    EXPECT_NE(errors.find("m.bin.cvn"), std::string::npos) << errors;
}

// The partial file or its folder goes away while the server holds a slice: the rest of
// the bytes go into the unlinked file through its open handle, and the file ends on the
// failed rename instead of completing; nothing is made in the place of what went away.
TEST(DownloadFaults, FileWhosePartialFileVanishedFailsOnTheRenameAndMakesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> fault;
        std::function<void(const std::string& folder)> check;
    };
    const Case cases[] = {
        {"folder removed", [](const std::string& folder) { boost::filesystem::remove_all(folder); },
         [](const std::string& folder) { EXPECT_FALSE(boost::filesystem::exists(folder)); }},
        {"folder replaced by a file",
         [](const std::string& folder) {
             boost::filesystem::remove_all(folder);
             WriteFile(folder, "not a folder");
         },
         [](const std::string& folder) { EXPECT_EQ(ReadFile(folder), "not a folder"); }},
        // The empty file that reserved the final name stays as it was.
        {"partial file removed", [](const std::string& folder) { boost::filesystem::remove(folder + "/v.bin.cvn"); },
         [](const std::string& folder) {
             EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"v.bin"});
             EXPECT_EQ(ReadFile(folder + "/v.bin"), "");
         }},
    };
    FixtureServer server;
    const std::string data = PatternBytes(3 * 4096 + 5, 41);
    WriteFile(server.StoragePath("v.bin"), data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        const std::string folder = base.file("dl");
        ASSERT_TRUE(boost::filesystem::create_directory(folder));
        // The first slice's answer waits after its first byte (the request is logged then).
        server.SetScript(R"({"rules":[{"action":"download","request":1,"hold_after":1}]})");
        server.ClearLog();
        DownloadJobOptions options = Options(60);
        options.folder = folder;
        DownloadTestJob job(1, "range", options);
        auto file = job.Add("v", server.Url("/v.bin"), L"v.bin", data.size());
        job.Start();
        ASSERT_TRUE(WaitFor([&] { return !server.Requests("download").empty(); }, std::chrono::seconds(60)));
        c.fault(folder);
        server.SetScript("{}");
        ASSERT_EQ(job.Finish(), "error");
        const std::vector<CTransferError> confirmed = job.job->Confirmations();
        ASSERT_EQ(confirmed.size(), 1u) << job.LastError();
        const CTransferError& error = confirmed.front();
        EXPECT_EQ(error.GetErrorFunction(), L"rename");
        EXPECT_EQ(error.GetStatusCode(), FILE_ACCESS_ERROR_CODE);
        EXPECT_EQ(WideToUtf8(error.GetFilePath()), folder + "/v.bin");
        EXPECT_FALSE(file->IsTransferCompleted());
        c.check(folder);
    }
}
