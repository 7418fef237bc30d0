// File list: ids and order, erasing, callbacks, record factories and insertions.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "common/datamodel/CCompressFileInfo.h"
#include "common/datamodel/CDecompressFileInfo.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"

namespace {

boost::shared_ptr<CTransferFileInfo> Record(const std::string& id)
{
    boost::shared_ptr<CTransferFileInfo> file = boost::make_shared<CTransferFileInfo>();
    file->SetUniqueId(id);
    return file;
}

TEST(FileInfoList, NewListIsEmptyAndFinished)
{
    CFileInfoList list;
    EXPECT_EQ(0, list.FileInfoListCount());
    EXPECT_EQ(0, list.GetFileInfoOrderSize());
    EXPECT_TRUE(list.IsFinishAdditionFile());
    EXPECT_FALSE(list.GetFileInfo(0));
    EXPECT_FALSE(list.GetFileInfo(-1));
    EXPECT_FALSE(list.GetFileInfo(std::string("x")));
    EXPECT_EQ("", list.GetUniqueIdFromFileInfoOrder(0));
    EXPECT_FALSE(list.CallLoadFromFile(Record("a")));
    std::wstring message;
    EXPECT_FALSE(list.CallExcludeFile(L"u", L"p", L"n", L"f", 1, message));
    list.IsFinishAdditionFile(false);
    EXPECT_FALSE(list.IsFinishAdditionFile());
}

TEST(FileInfoList, DuplicateIdKeepsFirstRecordAndBothPositions)
{
    CFileInfoList list;
    int loads = 0;
    list.SetLoadFromFileCallback([&loads](boost::shared_ptr<CFileInfo>) {
        ++loads;
        return true;
    });
    boost::shared_ptr<CTransferFileInfo> first = Record("same");
    boost::shared_ptr<CTransferFileInfo> second = Record("same");
    list.InsertFileInfo(first);
    list.InsertFileInfo(second);
    EXPECT_EQ(2, loads);
    EXPECT_EQ(1, list.FileInfoListCount());
    EXPECT_EQ(2, list.GetFileInfoOrderSize());
    EXPECT_EQ(first, list.GetFileInfo(0));
    EXPECT_EQ(first, list.GetFileInfo(1));

    // Erasing by id removes the record and one position; the other resolves to nothing.
    list.EraseFileInfo(std::string("same"));
    EXPECT_EQ(0, list.FileInfoListCount());
    EXPECT_EQ(1, list.GetFileInfoOrderSize());
    EXPECT_FALSE(list.GetFileInfo(0));
    EXPECT_EQ("same", list.GetUniqueIdFromFileInfoOrder(0));
}

TEST(FileInfoList, LoadCallbackMayChangeTheIdBeforeFiling)
{
    CFileInfoList list;
    list.SetLoadFromFileCallback([](boost::shared_ptr<CFileInfo> file) {
        file->SetUniqueId("stored-id");
        return true;
    });
    list.InsertFileInfo(Record("fresh"));
    EXPECT_TRUE(list.HasUniqueId("stored-id"));
    EXPECT_FALSE(list.HasUniqueId("fresh"));
    EXPECT_EQ("stored-id", list.GetUniqueIdFromFileInfoOrder(0));
}

TEST(FileInfoList, EraseByPositionAndOrderOperations)
{
    CFileInfoList list;
    for (const char* id : {"a", "b", "c"})
        list.InsertFileInfo(Record(id));

    list.EraseFileInfo(3);
    list.EraseFileInfo(-1);
    EXPECT_EQ(3, list.FileInfoListCount());
    EXPECT_EQ(3, list.GetFileInfoOrderSize());

    list.EraseFileInfo(0);
    EXPECT_EQ(2, list.FileInfoListCount());
    EXPECT_EQ("b", list.GetUniqueIdFromFileInfoOrder(0));
    EXPECT_EQ("b", list.GetFileInfo(0)->GetUniqueId());
    EXPECT_FALSE(list.HasUniqueId("a"));

    list.InsertFileInfoOrder("a");  // no record: nothing
    EXPECT_EQ(2, list.GetFileInfoOrderSize());
    list.InsertFileInfoOrder("c");
    EXPECT_EQ(3, list.GetFileInfoOrderSize());
    EXPECT_TRUE(list.HasFileInfoOrder("c"));
    EXPECT_FALSE(list.HasFileInfoOrder("a"));
    const CFileInfoList::FileInfoOrder order = list.GetFileInfoOrder();
    EXPECT_EQ((CFileInfoList::FileInfoOrder{"b", "c", "c"}), order);
}

TEST(FileInfoList, ClearKeepsCallbacksAndFinishFlag)
{
    CFileInfoList list;
    int loads = 0;
    list.SetLoadFromFileCallback([&loads](boost::shared_ptr<CFileInfo>) { return ++loads > 0; });
    list.IsFinishAdditionFile(false);
    list.InsertFileInfo(Record("a"));
    list.Clear();
    EXPECT_EQ(0, list.FileInfoListCount());
    EXPECT_EQ(0, list.GetFileInfoOrderSize());
    EXPECT_FALSE(list.IsFinishAdditionFile());
    list.InsertFileInfo(Record("b"));
    EXPECT_EQ(2, loads);
}

TEST(FileInfoList, InsertFileSliceReachesOnlyKnownTransferRecords)
{
    CFileInfoList list;
    boost::shared_ptr<CTransferFileInfo> file = Record("t");
    list.InsertFileInfo(file);
    boost::shared_ptr<CFileInfo> plain = boost::make_shared<CFileInfo>();
    plain->SetUniqueId("plain");
    list.InsertFileInfo(plain);

    boost::shared_ptr<CFileSlice> slice = boost::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(0);
    slice->SetTransferEndOffset(9);
    list.InsertFileSlice("unknown", slice);
    list.InsertFileSlice("plain", slice);  // holds no slices: ignored
    EXPECT_EQ(0, file->GetFileSliceCount());
    list.InsertFileSlice("t", slice);
    EXPECT_EQ(1, file->GetFileSliceCount());
    EXPECT_EQ(slice, file->GetFileSliceFromStartOffset(0));
}

TEST(FileInfoList, FactoriesMakeTheModesKind)
{
    unsigned char key[32];
    unsigned char iv[16];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i + 1);
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(0xA0 + i);

    boost::shared_ptr<CUploadFileInfo> plain =
        CFileInfoList::CreateUploadFileInfo(static_cast<eTransferMode>(7), key, iv);
    EXPECT_FALSE(dynamic_cast<CEncryptFileInfo*>(plain.get()));
    EXPECT_FALSE(dynamic_cast<CCompressFileInfo*>(plain.get()));
    EXPECT_FALSE(plain->IsCrypt());
    EXPECT_EQ("", plain->GetUniqueId());

    boost::shared_ptr<CUploadFileInfo> zeroed =
        CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_ENCRYPT, nullptr, nullptr);
    CEncryptFileInfo* encrypt = dynamic_cast<CEncryptFileInfo*>(zeroed.get());
    ASSERT_TRUE(encrypt);
    EXPECT_TRUE(encrypt->IsCrypt());
    EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<const char*>(encrypt->GetEncryptKey()), 32));
    EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(encrypt->GetEncryptIV()), 16));

    boost::shared_ptr<CUploadFileInfo> keyed = CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_ENCRYPT, key, iv);
    encrypt = dynamic_cast<CEncryptFileInfo*>(keyed.get());
    ASSERT_TRUE(encrypt);
    EXPECT_EQ(0, std::memcmp(key, encrypt->GetEncryptKey(), 32));
    EXPECT_EQ(0, std::memcmp(iv, encrypt->GetEncryptIV(), 16));

    boost::shared_ptr<CUploadFileInfo> zip = CFileInfoList::CreateUploadFileInfo(TRANSFER_MODE_COMPRESS, key, iv);
    ASSERT_TRUE(dynamic_cast<CCompressFileInfo*>(zip.get()));
    EXPECT_TRUE(zip->IsCompress());

    boost::shared_ptr<CDownloadFileInfo> decrypt =
        CFileInfoList::CreateDownloadFileInfo(TRANSFER_MODE_ENCRYPT, key, iv);
    CDecryptFileInfo* decryptKind = dynamic_cast<CDecryptFileInfo*>(decrypt.get());
    ASSERT_TRUE(decryptKind);
    EXPECT_TRUE(decrypt->IsCrypt());
    EXPECT_EQ(0, std::memcmp(key, decryptKind->GetDecryptKey(), 32));
    EXPECT_EQ(0, std::memcmp(iv, decryptKind->GetDecryptIV(), 16));

    boost::shared_ptr<CDownloadFileInfo> unzip = CFileInfoList::CreateDownloadFileInfo(TRANSFER_MODE_COMPRESS, key, iv);
    ASSERT_TRUE(dynamic_cast<CDecompressFileInfo*>(unzip.get()));
    EXPECT_TRUE(unzip->IsCompress());

    boost::shared_ptr<CDownloadFileInfo> download = CFileInfoList::CreateDownloadFileInfo(TRANSFER_MODE_PLAIN, key, iv);
    EXPECT_FALSE(dynamic_cast<CDecryptFileInfo*>(download.get()));
    EXPECT_FALSE(dynamic_cast<CDecompressFileInfo*>(download.get()));
}

TEST(FileInfoList, VirtualUploadRecordsGetFreshIdsAndNames)
{
    CFileInfoList list;
    bool asked = false;
    list.SetExcludeFileCallback([&asked](std::wstring, std::wstring, std::wstring, std::wstring, uint64_t,
                                         std::wstring&) { return asked = true; });
    list.InsertVirtualUploadFileInfo(TRANSFER_MODE_PLAIN, L"https://srv/u", 42, nullptr, nullptr);
    list.InsertVirtualUploadFileInfo(TRANSFER_MODE_PLAIN, L"https://srv/u", 43, nullptr, nullptr);
    EXPECT_FALSE(asked);
    ASSERT_EQ(2, list.FileInfoListCount());
    boost::shared_ptr<CFileInfo> a = list.GetFileInfo(0);
    boost::shared_ptr<CFileInfo> b = list.GetFileInfo(1);
    EXPECT_NE(a->GetUniqueId(), b->GetUniqueId());
    EXPECT_NE(a->GetFileName(), b->GetFileName());
    EXPECT_EQ(a->GetFileName(), a->GetFilePath());
    EXPECT_EQ(36u, a->GetFileName().size());
    EXPECT_EQ(L"https://srv/u", a->GetURL(0));
    EXPECT_EQ(42u, a->GetFileSize());
    EXPECT_EQ(43u, b->GetFileSize());
}

TEST(FileInfoList, DownloadInsertionSetsFieldsAndAsksTheCallback)
{
    CFileInfoList list;
    std::vector<std::wstring> asked;
    bool exclude = false;
    list.SetExcludeFileCallback([&](std::wstring url, std::wstring path, std::wstring name, std::wstring folder,
                                    uint64_t size, std::wstring& message) {
        asked = {url, path, name, folder, std::to_wstring(size)};
        message = L"ignored";
        return exclude;
    });
    WDocument mrt;
    mrt.Parse(L"{\"k\":\"v\",\"n\":5}");
    list.InsertDownloadFileInfo(TRANSFER_MODE_PLAIN, L"https://srv/f", L"https://via/", L"a.txt", 10, L"/dl", L"sub",
                                false, mrt, "row", "ctl", true, nullptr, nullptr, true, L"host", L"sid", L"gid", L"1.5",
                                L"2.5");
    ASSERT_EQ(1, list.FileInfoListCount());
    boost::shared_ptr<CDownloadFileInfo> file = boost::dynamic_pointer_cast<CDownloadFileInfo>(list.GetFileInfo(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(36u, file->GetUniqueId().size());
    EXPECT_EQ(L"/dl/sub/a.txt", file->GetFilePath());
    EXPECT_EQ((std::vector<std::wstring>{L"https://srv/f", L"/dl/sub/a.txt", L"a.txt", L"/dl", L"10"}), asked);
    EXPECT_EQ(L"a.txt", file->GetFileName());
    EXPECT_EQ(L"a.txt", file->GetNewFileName());
    EXPECT_EQ(L"https://via/", file->GetViaUrl());
    EXPECT_EQ(L"sub", file->GetFolderName());
    EXPECT_EQ("row", file->GetRowId());
    EXPECT_EQ("ctl", file->GetControlId());
    EXPECT_TRUE(file->IsExecute());
    EXPECT_TRUE(file->IsSliceTransfer());
    EXPECT_EQ(L"host", file->GetServerHost());
    EXPECT_EQ(L"2.5", file->GetServerLongitude());
    EXPECT_EQ(L"", file->GetIntegrity());
    EXPECT_EQ((CWStringMap{{L"k", L"v"}, {L"n", L"5"}}), file->GetMrtInfo());

    // Short form: no mrtInfo.
    list.InsertDownloadFileInfo(TRANSFER_MODE_ENCRYPT, L"https://srv/g", L"", L"b.bin", 1, L"/dl", L"", false, "", "",
                                false, nullptr, nullptr, false, L"", L"", L"", L"", L"");
    ASSERT_EQ(2, list.FileInfoListCount());
    EXPECT_TRUE(list.GetFileInfo(1)->GetMrtInfo().empty());
    EXPECT_TRUE(list.GetFileInfo(1)->IsCrypt());

    exclude = true;
    list.InsertDownloadFileInfo(TRANSFER_MODE_PLAIN, L"https://srv/h", L"", L"c", 1, L"/dl", L"", false, "", "", false,
                                nullptr, nullptr, false, L"", L"", L"", L"", L"");
    EXPECT_EQ(2, list.FileInfoListCount());
    EXPECT_EQ(2, list.GetFileInfoOrderSize());
}

// Readers by position and id run while records are inserted and erased.
TEST(FileInfoList, ConcurrentWritersAndReaders)
{
    boost::shared_ptr<CFileInfoList> list = boost::make_shared<CFileInfoList>();
    std::atomic<bool> stop(false);
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([list, &stop] {
            while (!stop) {
                const int size = list->GetFileInfoOrderSize();
                for (int i = 0; i < size; ++i) {
                    boost::shared_ptr<CFileInfo> file = list->GetFileInfo(i);
                    if (file)
                        list->HasUniqueId(file->GetUniqueId());
                }
                list->GetFileInfoOrder();
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([list, w] {
            for (int i = 0; i < 500; ++i) {
                const std::string id = std::to_string(w) + "-" + std::to_string(i);
                list->InsertFileInfo(Record(id));
                if (i % 3 == 0)
                    list->EraseFileInfo(id);
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(2 * (500 - 167), list->FileInfoListCount());
    EXPECT_EQ(list->FileInfoListCount(), list->GetFileInfoOrderSize());
}

}  // namespace
