// An encrypted download paused and resumed through the real transfer store: the second run
// continues from the stored slices, decrypt positions and IVs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/download/CDownloadManagerThread.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

using namespace testutil;

namespace {

const char* const kTransferId = "resume-crypt";

// The job's database callbacks, as the download jobs wire them to the store.
void UseStore(CDownloadManagerThread& manager, CTransferInfoDBManager& store)
{
    manager.SetInsertFileInfoDBCallback(
        [&store](engine::FileInfoPtr f) { return store.InsertDownloadFileInfo(kTransferId, f); });
    manager.SetInsertFileSliceDBCallback([&store](engine::FileInfoPtr f, engine::FileSlicePtr slice) {
        return store.InsertDownloadFileSlice(kTransferId, f, slice);
    });
    manager.SetInsertFileSlicesDBCallback(
        [&store](engine::FileInfoPtr f) { return store.InsertDownloadFileSlices(kTransferId, f); });
}

}  // namespace

TEST(DownloadStoreResume, PausedEncryptedDownloadResumesFromTheStoredRows)
{
    FixtureServer server;
    TempDir db;
    unsigned char key[32], iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(200 - i * 3);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i * 11 + 7);
    const std::string plain = PatternBytes(600000 + 5, 41);
    const std::string cipher = AesEncrypt(plain, key, iv);
    WriteFile(server.StoragePath("secret.bin"), cipher);
    server.SetScript(R"({"download_rate":150000})");

    auto makeFile = [&](DownloadTestJob& job) {
        auto file = boost::dynamic_pointer_cast<CDecryptFileInfo>(
            job.Add("sec", server.Url("/secret.bin"), L"secret.bin", cipher.size(), true));
        file->SetDecryptKey(key);
        file->SetDecryptIV(iv);
        return file;
    };

    DownloadJobOptions options;
    options.highSpeed = true;
    options.sliceSize = 16384;
    options.finishTimeout = std::chrono::seconds(60);
    std::unique_ptr<TempDir> folder;
    {
        CTransferInfoDBManager store;
        ASSERT_TRUE(store.CreateTable(db.path()));
        DownloadTestJob first(3, "range", options);
        auto file = makeFile(first);
        first.prepare = [&store](CDownloadManagerThread& manager) { UseStore(manager, store); };
        first.Start();
        // Pause once several slices are on disk and some are decrypted, long before the end
        // (slices decrypt in order, so on a busy machine the first can come after several).
        auto someDecrypted = [&file] {
            for (int i = 0; i < file->GetFileSliceCount(); ++i) {
                auto slice = boost::dynamic_pointer_cast<CDecryptFileSlice>(file->GetFileSliceFromIndex(i));
                if (slice && slice->GetDecryptWriteSize() > 0)
                    return true;
            }
            return false;
        };
        for (int i = 0; i < 6000 && (file->GetTransferBytes() < 8 * 16384 || !someDecrypted()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first.manager->Terminate(true);
        ASSERT_EQ(first.Finish(), "pause");
        ASSERT_LT(file->GetTransferBytes(), cipher.size());
        folder = std::move(first.dir);
        options.folder = folder->path();
    }
    ASSERT_TRUE(boost::filesystem::exists(options.folder + "/secret.bin.cvn"));

    // A restart: a new store over the same files, a new record filled from its rows. The
    // requests the pause cut off have reached the log by now.
    server.SetScript("{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.ClearLog();
    CTransferInfoDBManager store;
    ASSERT_TRUE(store.CreateTable(db.path()));
    DownloadTestJob second(3, "range", options);
    auto file = makeFile(second);
    CFileInfoList::CFileInfoPtr record = file;
    ASSERT_TRUE(store.LoadDownloadFileInfoByTransferId(kTransferId, record));
    ASSERT_TRUE(store.LoadDownloadFileSlice(file->GetUniqueId(), record));
    const uint64_t stored = file->GetTransferBytes();
    ASSERT_GT(stored, 0u);
    // Decrypted slices came back, so the next one continues from a stored IV.
    int decrypted = 0;
    for (int i = 0; i < file->GetFileSliceCount(); ++i) {
        auto slice = boost::dynamic_pointer_cast<CDecryptFileSlice>(file->GetFileSliceFromIndex(i));
        if (slice && slice->GetDecryptWriteSize() > 0)
            ++decrypted;
    }
    EXPECT_GT(decrypted, 0);
    second.prepare = [&store](CDownloadManagerThread& manager) { UseStore(manager, store); };
    second.Start();
    ASSERT_EQ(second.Finish(), "completed") << second.LastError();
    const std::string got = ReadFile(options.folder + "/secret.bin");
    size_t diff = 0;
    while (diff < got.size() && diff < plain.size() && got[diff] == plain[diff])
        ++diff;
    EXPECT_TRUE(got == plain) << "size " << got.size() << " of " << plain.size() << ", first difference at " << diff
                              << " (" << stored << " bytes were stored)";
    EXPECT_FALSE(boost::filesystem::exists(options.folder + "/secret.bin.cvn"));
    // Only what the first run had not received was fetched again.
    uint64_t fetched = 0;
    for (const FixtureRequest& r : server.Requests("download")) {
        unsigned long long s = 0, e = 0;
        if (r.status / 100 == 2 && sscanf(r.Header("range").c_str(), "bytes=%llu-%llu", &s, &e) == 2)
            fetched += e - s + 1;
    }
    EXPECT_EQ(fetched, cipher.size() - stored);
}
