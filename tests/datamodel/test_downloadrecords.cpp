// Download file and slice records: paths, partial file, writer and decrypt walks, resume JSON, buffers.
#include <dirent.h>

#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecompressFileInfo.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/FileInfoColumns.h"
#include "tests/support/TestUtil.h"

namespace {

const uint64_t S = 100;

CByteArray Bytes(const std::string& text)
{
    CByteArray data(new unsigned char[text.size() + 1]);
    std::copy(text.begin(), text.end(), data.get());
    return data;
}

template <class Slice>
boost::shared_ptr<Slice> MakeSlice(uint64_t start, uint64_t end, bool completed = false)
{
    auto slice = boost::make_shared<Slice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetTransferCompleted(completed);
    return slice;
}

int OpenDescriptorCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

TEST(DownloadFileInfo, Paths)
{
    const struct {
        const wchar_t* folder;
        const wchar_t* newName;
        const wchar_t* full;
        const wchar_t* partial;
        const wchar_t* original;
    } cases[] = {
        {L"sub", L"x.bin", L"/d/sub/x.bin", L"/d/sub/x.bin.cvn", L"/d/sub/orig.bin"},
        {L"", L"x.bin", L"/d/x.bin", L"/d/x.bin.cvn", L"/d/orig.bin"},
        {L"sub", L"", L"", L"", L"/d/sub/orig.bin"},
    };
    for (const auto& c : cases) {
        CDownloadFileInfo file;
        file.SetDownloadPath(L"/d");
        file.SetFolderName(c.folder);
        file.SetFileName(L"orig.bin");
        file.SetNewFileName(c.newName);
        EXPECT_EQ(L"", file.GetCorvaneFilePath());
        if (*c.newName)
            file.CreateCorvaneFileName(L".cvn");
        EXPECT_EQ(c.full, file.GetDownloadFullPath());
        EXPECT_EQ(c.partial, file.GetCorvaneFilePath());
        EXPECT_EQ(c.original, file.GetOriginalFilePath());
    }
    CDownloadFileInfo named;
    named.SetNewFileName(L"x.bin");
    named.CreateCorvaneFileName(L".cvn");
    EXPECT_EQ(L"x.bin.cvn", named.GetCorvaneFileName());
}

TEST(DownloadFileInfo, PartialFileHandle)
{
    testutil::TempDir dir;
    CDownloadFileInfo file;
    EXPECT_FALSE(file.IsOpenFile());
    EXPECT_TRUE(file.CloseFile());
    EXPECT_FALSE(file.Truncate(10));

    const int before = OpenDescriptorCount();
    ASSERT_TRUE(file.OpenFile(Utf8ToWide(dir.file("a.cvn"))));
    EXPECT_EQ(0600, testutil::FileMode(dir.file("a.cvn")));
    ASSERT_TRUE(file.OpenFile(Utf8ToWide(dir.file("b.cvn"))));  // closes the first
    EXPECT_EQ(before + 1, OpenDescriptorCount());

    CCorvaneFile handle = file.GetFileHandle();
    EXPECT_EQ(Utf8ToWide(dir.file("b.cvn")), handle.GetFilePath());
    EXPECT_TRUE(handle.Write(std::string("hello")));
    EXPECT_TRUE(file.Truncate(3));
    EXPECT_TRUE(file.CloseFile());
    EXPECT_TRUE(file.CloseFile());
    EXPECT_FALSE(file.IsOpenFile());
    EXPECT_EQ(before, OpenDescriptorCount());
    EXPECT_EQ("hel", testutil::ReadFile(dir.file("b.cvn")));

    EXPECT_FALSE(file.OpenFile(Utf8ToWide(dir.file("missing/x.cvn"))));
    EXPECT_FALSE(file.IsOpenFile());
}

TEST(DownloadFileInfo, WriterWalkSkipsEmptyQueuesAndDropsWrittenSlices)
{
    CDownloadFileInfo file;
    auto written = MakeSlice<CDownloadFileSlice>(0, 99, true);
    written->PushDownloadBuffer(Bytes("stale"), 5);
    auto idle = MakeSlice<CDownloadFileSlice>(S, 2 * S - 1);
    auto busy = MakeSlice<CDownloadFileSlice>(2 * S, 3 * S - 1);
    file.InsertFileSlices(written);  // already complete: never offered to the writer
    file.InsertFileSlices(idle);
    file.InsertFileSlices(busy);
    EXPECT_EQ(nullptr, file.GetDownloadFileSlice());

    busy->PushDownloadBuffer(Bytes("data"), 4);
    EXPECT_EQ(busy, file.GetDownloadFileSlice());
    idle->PushDownloadBuffer(Bytes("more"), 4);
    EXPECT_EQ(idle, file.GetDownloadFileSlice());
    idle->SetTransferCompleted(true);
    EXPECT_EQ(busy, file.GetDownloadFileSlice());
    idle->SetTransferCompleted(false);  // dropped from the pending map on the last pass
    busy->ClearDownloadBuffer();
    EXPECT_EQ(nullptr, file.GetDownloadFileSlice());
}

TEST(DownloadFileInfo, PushCompleteCheck)
{
    CDownloadFileInfo file;
    EXPECT_TRUE(file.CheckPushDownloadBufferComplete());
    auto a = MakeSlice<CDownloadFileSlice>(0, 99);
    auto b = MakeSlice<CDownloadFileSlice>(S, 2 * S - 1);
    file.InsertFileSlices(a);
    file.InsertFileSlices(b);
    a->IsPushComplete(true);
    EXPECT_FALSE(file.CheckPushDownloadBufferComplete());
    b->SetTransferCompleted(true);
    EXPECT_TRUE(file.CheckPushDownloadBufferComplete());
}

TEST(DownloadFileInfo, ResumeInfo)
{
    CDownloadFileInfo file;
    EXPECT_EQ(L"", file.GetResumeDownloadFileInfo(L"t1"));

    file.SetFilePath(L"/d/x.bin");
    file.SetFileName(L"x.bin");
    file.SetFileSize(10);
    file.InsertFileSlices(MakeSlice<CDownloadFileSlice>(0, 9));
    EXPECT_EQ(L"{\"transferId\":\"t1\",\"filePath\":\"/d/x.bin\",\"fileName\":\"x.bin\",\"fileSize\":10,"
              L"\"isFolder\":false,\"fileSliceList\":[{\"transferStartOffset\":0,\"transferEndOffset\":9,"
              L"\"totalTransferBytes\":0,\"downloadCompleted\":false}]}",
              file.GetResumeDownloadFileInfo(L"t1"));
}

TEST(DownloadFileInfo, ResumeInfoRoundTripsOddTextsAndOrdersSlices)
{
    CDownloadFileInfo file;
    const std::wstring transferId = L"id\"1\\";
    const std::wstring path = L"/d/\u00e9t\u00e9 \U0001F600/a\tb\nc.bin";
    const std::wstring name = L"a\u0001b.bin";
    file.SetFilePath(path);
    file.SetFileName(name);
    file.SetFileSize(18446744073709551615ull);
    file.SetFolder(true);
    auto second = MakeSlice<CDownloadFileSlice>(S, 2 * S - 1, true);
    second->SetTotalTransferBytes(100);
    file.InsertFileSlices(second);
    file.InsertFileSlices(MakeSlice<CDownloadFileSlice>(0, S - 1));

    const std::wstring text = file.GetResumeDownloadFileInfo(transferId);
    WDocument document;
    document.Parse(text.c_str());
    ASSERT_FALSE(document.HasParseError());
    auto str = [](const WValue& v) { return std::wstring(v.GetString(), v.GetStringLength()); };
    EXPECT_EQ(transferId, str(document[L"transferId"]));
    EXPECT_EQ(path, str(document[L"filePath"]));
    EXPECT_EQ(name, str(document[L"fileName"]));
    EXPECT_EQ(18446744073709551615ull, document[L"fileSize"].GetUint64());
    EXPECT_TRUE(document[L"isFolder"].GetBool());
    const WValue& list = document[L"fileSliceList"];
    ASSERT_EQ(2u, list.Size());
    EXPECT_EQ(0u, list[0][L"transferStartOffset"].GetUint64());
    EXPECT_EQ(S, list[1][L"transferStartOffset"].GetUint64());
    EXPECT_EQ(100, list[1][L"totalTransferBytes"].GetInt64());
    EXPECT_TRUE(list[1][L"downloadCompleted"].GetBool());
}

TEST(DownloadFileInfo, SetValueColumnsAndRetryAndClear)
{
    CDecompressFileInfo file;
    file.SetValue(DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, "4096");
    file.SetValue(DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME, "1");
    file.SetValue(DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME, "x.bin.cvn");
    file.SetValue("downloadPath", "/ignored");
    file.SetValue(TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, "x.bin");
    EXPECT_EQ(4096u, file.GetCreatedSliceSize());
    EXPECT_TRUE(file.GetFirstSchedule());
    EXPECT_EQ(L"x.bin.cvn", file.GetCorvaneFileName());
    EXPECT_EQ(L"", file.GetDownloadPath());
    EXPECT_EQ(L"x.bin", file.GetNewFileName());
    EXPECT_THROW(file.SetValue(DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME, "1.5"), boost::bad_lexical_cast);
    EXPECT_THROW(file.SetValue(DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, "big"), boost::bad_lexical_cast);
    EXPECT_TRUE(file.GetFirstSchedule());

    file.IsSendDownloadStart(true);
    file.IsSendDownloadFileInfo(true);
    file.SetFileHandlePos(77);
    file.PrepareRetryTransfer();
    EXPECT_FALSE(file.IsSendDownloadStart());
    EXPECT_TRUE(file.IsSendDownloadFileInfo());
    EXPECT_EQ(0u, file.GetFileHandlePos());

    auto slice = MakeSlice<CDownloadFileSlice>(0, 99);
    CByteArray block = Bytes("abc");
    slice->PushDownloadBuffer(block, 3);
    file.InsertFileSlices(slice);
    file.SetCompletelySliceSize(true);
    file.SetExecute(true);
    file.Clear();
    EXPECT_EQ(0, file.GetFileSliceCount());
    EXPECT_EQ(0, slice->GetDownloadBufferCount());
    EXPECT_EQ(1, block.use_count());
    EXPECT_FALSE(file.GetFirstSchedule());
    EXPECT_FALSE(file.IsSendDownloadFileInfo());
    EXPECT_FALSE(file.IsCompletelySliceSize());
    EXPECT_TRUE(file.IsExecute());
    EXPECT_EQ(4096u, file.GetCreatedSliceSize());
    EXPECT_EQ(nullptr, file.GetDownloadFileSlice());
}

// Decrypt walk fixture: slices at 0, S and 2S.
struct DecryptFixture {
    boost::shared_ptr<CDecryptFileInfo> file = boost::make_shared<CDecryptFileInfo>();
    std::vector<boost::shared_ptr<CDecryptFileSlice>> slices;

    explicit DecryptFixture(std::vector<uint64_t> starts = {0, S, 2 * S})
    {
        file->SetSliceSize(S);
        for (uint64_t start : starts) {
            slices.push_back(MakeSlice<CDecryptFileSlice>(start, start + S - 1));
            file->InsertFileSlices(slices.back());
        }
    }
};

TEST(DecryptFileInfo, DecryptWalkGoesInOffsetOrder)
{
    DecryptFixture f;
    f.slices[0]->SetTransferCompleted(true);
    f.slices[1]->IsReadyDecrypt(true);
    EXPECT_TRUE(f.file->HasEnableDcryptFileSlice());
    EXPECT_EQ(f.slices[1], f.file->GetNextDecryptFileSlice());
    f.slices[1]->IsDecrypting(true);
    EXPECT_EQ(nullptr, f.file->GetNextDecryptFileSlice());  // 2S is not ready
    f.slices[2]->IsReadyDecrypt(true);
    EXPECT_EQ(f.slices[2], f.file->GetNextDecryptFileSlice());  // the offset moved to 2S

    f.file->PrepareRetryTransfer();  // starts again at 0, skipping done slices
    f.slices[1]->IsDecrypting(false);
    EXPECT_EQ(f.slices[1], f.file->GetNextDecryptFileSlice());

    EXPECT_EQ(f.slices[1], f.file->GetPrevDecryptFileSlice(2 * S));
    EXPECT_EQ(nullptr, f.file->GetPrevDecryptFileSlice(0));
    EXPECT_EQ(nullptr, f.file->GetPrevDecryptFileSlice(S / 2));
}

TEST(DecryptFileInfo, DecryptWalkStopsAtGap)
{
    DecryptFixture f({0, 2 * S});
    f.slices[0]->SetTransferCompleted(true);
    f.slices[1]->IsReadyDecrypt(true);
    EXPECT_FALSE(f.file->HasEnableDcryptFileSlice());
    EXPECT_EQ(nullptr, f.file->GetNextDecryptFileSlice());

    // A slice whose range wraps must not make the walk loop.
    DecryptFixture broken({0});
    broken.slices[0]->SetTransferEndOffset(UINT64_MAX);
    broken.slices[0]->IsDecryptCompleted(true);
    EXPECT_EQ(nullptr, broken.file->GetNextDecryptFileSlice());
}

TEST(DecryptFileInfo, QueuesForWriterAndDecryptedData)
{
    DecryptFixture f({0, S});
    auto loaded = MakeSlice<CDecryptFileSlice>(2 * S, 3 * S - 1);
    loaded->IsReadyDecrypt(true);  // reloaded: cipher text already written
    f.file->InsertFileSlices(loaded);
    loaded->PushDownloadBuffer(Bytes("x"), 1);
    EXPECT_EQ(nullptr, f.file->GetDownloadFileSlice());

    f.slices[0]->PushDownloadBuffer(Bytes("c"), 1);
    EXPECT_EQ(f.slices[0], f.file->GetDownloadFileSlice());
    f.slices[0]->IsReadyDecrypt(true);
    EXPECT_EQ(nullptr, f.file->GetDownloadFileSlice());

    const unsigned char iv[16] = {1};
    EXPECT_EQ(nullptr, f.file->GetDecryptFileSlice());
    loaded->PushDecryptBuffer(Bytes("p"), 1, iv);
    EXPECT_EQ(loaded, f.file->GetDecryptFileSlice());
    loaded->SetTransferCompleted(true);
    EXPECT_EQ(nullptr, f.file->GetDecryptFileSlice());

    f.slices[1]->PushDecryptBuffer(Bytes("q"), 1, iv);
    f.file->ClearDecryptBuffer();
    EXPECT_EQ(0, f.slices[1]->GetDecryptBufferCount());
}

TEST(DecryptFileInfo, RestartAndClearResetDecryptState)
{
    DecryptFixture f({0, S});
    f.slices[0]->SetTransferCompleted(true);
    f.slices[0]->IsDecryptCompleted(true);
    for (auto& s : f.slices)
        s->SetCreationComplete(true);
    f.slices[1]->IsDecrypting(true);
    f.slices[1]->IsDecryptCompleted(true);
    f.file->InitFileSliceCreationCompleted();
    EXPECT_TRUE(f.slices[0]->IsDecryptCompleted());
    EXPECT_TRUE(f.slices[0]->IsCreationComplete());
    EXPECT_FALSE(f.slices[1]->IsDecrypting());
    EXPECT_FALSE(f.slices[1]->IsDecryptCompleted());
    EXPECT_FALSE(f.slices[1]->IsCreationComplete());

    f.file->IsDecrypting(true);
    f.slices[1]->PushDecryptBuffer(Bytes("q"), 1, nullptr);
    f.slices[1]->PushDownloadBuffer(Bytes("r"), 1);
    f.file->Clear();
    EXPECT_FALSE(f.file->IsDecrypting());
    EXPECT_EQ(0, f.file->GetFileSliceCount());
    EXPECT_EQ(0, f.slices[1]->GetDecryptBufferCount());
    EXPECT_EQ(0, f.slices[1]->GetDownloadBufferCount());
}

TEST(DownloadBuffers, FifoWithoutCopies)
{
    CDownloadFileSlice slice;
    CByteArray first = Bytes("first"), second = Bytes(""), third = Bytes("third");
    slice.PushDownloadBuffer(first, 5);
    slice.PushDownloadBuffer(second, 0);
    slice.PushDownloadBuffer(third, 5);
    EXPECT_EQ(3, slice.GetDownloadBufferCount());

    CDownloadBufferPtr popped = slice.PopDownloadBuffer();
    EXPECT_EQ(first.get(), popped->GetDownloadBuffer().get());  // the same block
    EXPECT_EQ(5, popped->GetBufferLength());
    EXPECT_EQ(2, slice.GetDownloadBufferCount());
    CDownloadBufferPtr empty = slice.PopDownloadBuffer();
    EXPECT_EQ(second.get(), empty->GetDownloadBuffer().get());
    EXPECT_EQ(0, empty->GetBufferLength());

    slice.ClearDownloadBuffer();
    EXPECT_EQ(0, slice.GetDownloadBufferCount());
    EXPECT_EQ(nullptr, slice.PopDownloadBuffer());
    EXPECT_EQ(1, third.use_count());
    EXPECT_EQ('f', popped->GetDownloadBuffer()[0]);  // a popped block stays valid
}

TEST(DownloadBuffers, SliceDestructionReleasesQueuedBlocks)
{
    CByteArray block = Bytes("abc");
    {
        auto slice = boost::make_shared<CDecryptFileSlice>();
        slice->PushDownloadBuffer(block, 3);
        slice->PushDecryptBuffer(block, 3, nullptr);
        EXPECT_EQ(3, block.use_count());
    }
    EXPECT_EQ(1, block.use_count());
}

TEST(DownloadBuffers, DecryptBufferKeepsItsOwnIV)
{
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i)
        iv[i] = static_cast<unsigned char>(i);
    CDecryptFileSlice slice;
    slice.PushDecryptBuffer(Bytes("x"), 100, iv);
    iv[0] = 0xEE;
    CDecryptBufferPtr buffer = slice.PopDecryptBuffer();
    EXPECT_EQ(0, buffer->GetIV()[0]);
    EXPECT_EQ(15, buffer->GetIV()[15]);
    EXPECT_EQ(100, buffer->GetBufferLength());
    EXPECT_EQ(nullptr, slice.PopDecryptBuffer());
}

TEST(DownloadFileSlice, ResumeObjectAndErrorCounter)
{
    CDownloadFileSlice slice;
    slice.SetTransferEndOffset(2097151);
    slice.SetTotalTransferBytes(1048576);
    WDocument document;
    document.SetArray();
    slice.GetResumeDownloadSliceInfo(document, document);
    EXPECT_EQ(L"[{\"transferStartOffset\":0,\"transferEndOffset\":2097151,\"totalTransferBytes\":1048576,"
              L"\"downloadCompleted\":false}]",
              JsonToWideString(document));

    slice.InitExistSliceErrorCount();
    for (int i = 0; i < 10; ++i)
        slice.IncExistSliceErrorCount();
    EXPECT_EQ(10, slice.GetExistSliceErrorCount());
    slice.SetExistSliceErrorTransferBytes(5);
    slice.InitExistSliceErrorCount();
    EXPECT_EQ(0, slice.GetExistSliceErrorCount());
    EXPECT_EQ(5u, slice.GetExistSliceErrorTransferBytes());
}

TEST(DecryptFileSlice, SetValueColumns)
{
    const struct {
        const char* value;
        bool ready;
        bool throws;
    } flags[] = {{"0", false, false}, {"1", true, false}, {"7", true, false}, {"abc", true, true}};
    CDecryptFileSlice slice;
    for (const auto& c : flags) {
        if (c.throws) {
            EXPECT_THROW(slice.SetValue(DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, c.value),
                         boost::bad_lexical_cast);
        } else {
            slice.SetValue(DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, c.value);
        }
        EXPECT_EQ(c.ready, slice.IsReadyDecrypt()) << c.value;
    }

    CIVBytes current{}, next{};
    current[15] = 3;
    next[0] = 4;
    slice.SetValue(DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, reinterpret_cast<const char*>(current.data()), 16);
    slice.SetValue(DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, reinterpret_cast<const char*>(next.data()), 16);
    slice.SetValue(DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, reinterpret_cast<const char*>(current.data()), 17);
    EXPECT_EQ(current, slice.GetDecryptIV());
    EXPECT_EQ(next, slice.GetNextDecryptIV());

    slice.SetValue(DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME, "32");
    slice.SetValue(FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, "100");
    EXPECT_EQ(32u, slice.GetDecryptWriteSize());
    EXPECT_EQ(100u, slice.GetTransferStartOffset());
    EXPECT_THROW(slice.SetValue(DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME, "x"), boost::bad_lexical_cast);
    slice.IncDecryptWriteSize(16);
    slice.DecDecryptWriteSize(8);
    EXPECT_EQ(40u, slice.GetDecryptWriteSize());
}

}  // namespace
