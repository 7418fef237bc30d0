// Upload file and slice records: part eTags, IV chain, compressed offsets, temporary files.
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CCompressFileInfo.h"
#include "common/datamodel/CCompressFileSlice.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/FileInfoColumns.h"
#include "tests/support/TestUtil.h"

namespace {

const uint64_t S = 100;

CIVBytes Iv(unsigned char fill)
{
    CIVBytes iv;
    iv.fill(fill);
    return iv;
}

boost::shared_ptr<CEncryptFileSlice> EncryptSlice(uint64_t start, unsigned char beginning, unsigned char last)
{
    auto slice = boost::make_shared<CEncryptFileSlice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(start + S - 1);
    slice->SetBeginningEncryptIV(Iv(beginning).data());
    slice->SetEncryptIV(Iv(last).data());
    return slice;
}

boost::shared_ptr<CCompressFileSlice> CompressSlice(uint64_t cStart, uint64_t cEnd, uint64_t tStart, uint64_t tEnd)
{
    auto slice = boost::make_shared<CCompressFileSlice>();
    slice->SetCompressStartOffset(cStart);
    slice->SetCompressEndOffset(cEnd);
    slice->SetTransferStartOffset(tStart);
    slice->SetTransferEndOffset(tEnd);
    return slice;
}

TEST(UploadFileInfo, PartETags)
{
    CUploadFileInfo file;
    file.SetSliceSize(S);
    for (uint64_t start : {0 * S, 1 * S, 2 * S}) {
        auto slice = boost::make_shared<CFileSlice>();
        slice->SetTransferStartOffset(start);
        file.InsertFileSlices(slice);
    }
    EXPECT_EQ(L"", file.GetPartETags());

    file.GetFileSliceFromStartOffset(S)->SetETag(L"x");
    EXPECT_EQ(L"[{\"index\":2,\"eTag\":\"x\"}]", file.GetPartETags());

    file.GetFileSliceFromStartOffset(0)->SetETag(L"a");
    file.GetFileSliceFromStartOffset(2 * S)->SetETag(L"b");
    EXPECT_EQ(L"[{\"index\":1,\"eTag\":\"a\"},{\"index\":2,\"eTag\":\"x\"},{\"index\":3,\"eTag\":\"b\"}]",
              file.GetPartETags());
}

TEST(UploadFileInfo, PartETagsRoundTripQuotedTagsAndEmptyFile)
{
    // Presigned answers carry eTags in quotes; the text must parse back to the same tags.
    CUploadFileInfo file;
    const std::wstring tag = L"\"9b2cf535f27731c974343645a3985328\"\\\u00e9";
    auto slice = boost::make_shared<CFileSlice>();
    slice->SetETag(tag);
    file.InsertFileSlices(slice);  // an empty file: one slice, slice size 0

    const std::wstring text = file.GetPartETags();
    WDocument document;
    document.Parse(text.c_str());
    ASSERT_FALSE(document.HasParseError());
    ASSERT_TRUE(document.IsArray());
    ASSERT_EQ(1u, document.Size());
    EXPECT_EQ(1, document[0][L"index"].GetInt());
    EXPECT_EQ(tag, std::wstring(document[0][L"eTag"].GetString(), document[0][L"eTag"].GetStringLength()));
}

TEST(EncryptFileInfo, NextEncryptIVFollowsTheChain)
{
    CEncryptFileInfo file;
    const CIVBytes fileIv = Iv(0xF1);
    file.SetEncryptIV(fileIv.data());
    file.SetEncryptIV(nullptr);  // null leaves it
    file.SetSliceSize(S);
    file.InsertFileSlices(EncryptSlice(0, 0xA0, 0xA1));
    file.InsertFileSlices(EncryptSlice(S, 0xB0, 0xB1));

    EXPECT_EQ(fileIv, file.GetNextEncryptIV(0));        // even with a slice at 0
    EXPECT_EQ(Iv(0xB1), file.GetNextEncryptIV(2 * S));  // last block of the slice before
    EXPECT_EQ(fileIv, file.GetNextEncryptIV(4 * S));    // predecessor unknown
    EXPECT_EQ(fileIv, file.GetNextEncryptIV(S / 2));    // offset below one slice size
    file.InsertFileSlices(EncryptSlice(2 * S, 0xC0, 0xC1));
    EXPECT_EQ(Iv(0xC0), file.GetNextEncryptIV(2 * S));  // re-encrypting a slice

    CEncryptFileInfo unsized;  // no slice size: only an exact slice or the file IV
    unsized.InsertFileSlices(EncryptSlice(S, 0xB0, 0xB1));
    EXPECT_EQ(Iv(0), unsized.GetNextEncryptIV(2 * S));
    EXPECT_EQ(Iv(0xB0), unsized.GetNextEncryptIV(S));
}

TEST(EncryptFileInfo, KeyIsCopied)
{
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i);
    CEncryptFileInfo file;
    file.SetEncryptKey(key);
    key[0] = 0xFF;
    EXPECT_EQ(0, file.GetEncryptKey()[0]);
    EXPECT_EQ(31, file.GetEncryptKey()[31]);
    file.SetEncryptKey(nullptr);
    EXPECT_EQ(31, file.GetEncryptKey()[31]);
}

TEST(CompressFileInfo, NextCompressStartOffset)
{
    uint64_t cs = 7, ts = 7;
    CCompressFileInfo empty;
    empty.SetSearchNextTransferStartOffset(false);
    empty.GetNextCompressStartOffset(cs, ts);
    EXPECT_EQ(0u, cs);
    EXPECT_EQ(0u, ts);

    CCompressFileInfo single;
    single.InsertFileSlices(CompressSlice(0, 99, 0, 57));
    single.GetNextCompressStartOffset(cs, ts);
    EXPECT_EQ(100u, cs);
    EXPECT_EQ(58u, ts);

    CCompressFileInfo gapped;
    gapped.InsertFileSlices(CompressSlice(0, 99, 0, 57));
    gapped.InsertFileSlices(CompressSlice(200, 299, 100, 120));
    gapped.GetNextCompressStartOffset(cs, ts);
    EXPECT_EQ(100u, cs);
    EXPECT_EQ(58u, ts);
    gapped.GetNextCompressStartOffset(cs, ts);  // hint stays on
    EXPECT_EQ(100u, cs);
    gapped.InsertFileSlices(CompressSlice(100, 199, 58, 99));
    gapped.GetNextCompressStartOffset(cs, ts);
    EXPECT_EQ(300u, cs);
    EXPECT_EQ(121u, ts);
    gapped.InsertFileSlices(CompressSlice(400, 499, 200, 250));  // hint is off now
    gapped.GetNextCompressStartOffset(cs, ts);
    EXPECT_EQ(500u, cs);

    CCompressFileInfo noFirst;
    noFirst.InsertFileSlices(CompressSlice(100, 199, 58, 99));
    noFirst.GetNextCompressStartOffset(cs, ts);
    EXPECT_EQ(0u, cs);
    EXPECT_EQ(0u, ts);
}

TEST(UploadSlices, TemporaryFileLivesAsLongAsTheSlice)
{
    testutil::TempDir dir;
    const std::string encPath = dir.file("piece.enc");
    const std::string zipPath = dir.file("piece.zip");
    testutil::WriteFile(encPath, "e");
    testutil::WriteFile(zipPath, "z");

    auto file = boost::make_shared<CEncryptFileInfo>();
    auto enc = boost::make_shared<CEncryptFileSlice>();
    enc->SetEncryptFilePath(Utf8ToWide(encPath));
    file->InsertFileSlices(enc);
    boost::shared_ptr<CFileSlice> holder = enc;
    enc.reset();
    file->EraseFileSlice(0);
    EXPECT_EQ(0, testutil::Shell("test -e '" + encPath + "'"));  // a holder keeps it
    holder.reset();
    EXPECT_NE(0, testutil::Shell("test -e '" + encPath + "'"));

    {
        auto zip = boost::make_shared<CCompressFileSlice>();
        zip->SetCompressaFilePath(Utf8ToWide(zipPath));
        auto compressFile = boost::make_shared<CCompressFileInfo>();
        compressFile->InsertFileSlices(zip);
    }  // the whole record goes
    EXPECT_NE(0, testutil::Shell("test -e '" + zipPath + "'"));

    // Already gone, empty path: nothing happens.
    auto gone = boost::make_shared<CEncryptFileSlice>();
    gone->SetEncryptFilePath(Utf8ToWide(encPath));
    gone.reset();
    boost::make_shared<CCompressFileSlice>().reset();
}

TEST(UploadRecords, SetValueLoadsUploadColumnsInEveryKind)
{
    CEncryptFileInfo encrypted;
    encrypted.SetValue(UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, "up-1");
    encrypted.SetValue(UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, "/srv/\xc3\xa9");
    encrypted.SetValue(UPLOADFILEINFO_DROPID_COLUMN_NAME, "drop");
    encrypted.SetValue(UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME, "root");
    encrypted.SetValue(FILEINFO_FILESIZE_COLUMN_NAME, "5");
    EXPECT_EQ(L"up-1", encrypted.GetUploadId());
    EXPECT_EQ(L"/srv/\u00e9", encrypted.GetServerFilePath());
    EXPECT_EQ("drop", encrypted.GetDropId());
    EXPECT_EQ(L"root", encrypted.GetRootFolderName());
    EXPECT_EQ(5u, encrypted.GetFileSize());

    CCompressFileInfo compressed;
    compressed.SetValue(UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, "up-2");
    EXPECT_EQ(L"up-2", compressed.GetUploadId());
}

TEST(EncryptFileSlice, SetValueCopiesOnlyWholeIVs)
{
    CEncryptFileSlice slice;
    CIVBytes iv = Iv(0);
    iv[3] = 7;  // zero bytes in the middle are part of the IV
    iv[15] = 9;
    slice.SetValue(ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, reinterpret_cast<const char*>(iv.data()), 16);
    slice.SetValue(ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, reinterpret_cast<const char*>(iv.data()), 16);
    EXPECT_EQ(iv, slice.GetEncryptIV());
    EXPECT_EQ(iv, slice.GetBeginningEncryptIV());

    const CIVBytes other = Iv(0x55);
    slice.SetValue(ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, reinterpret_cast<const char*>(other.data()), 15);
    slice.SetValue(ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, "short");
    EXPECT_EQ(iv, slice.GetEncryptIV());
    EXPECT_EQ(iv, slice.GetBeginningEncryptIV());

    slice.SetValue(ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, "10");
    slice.SetValue(ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, "19");
    slice.SetValue(FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, "16");
    EXPECT_EQ(10u, slice.GetEncryptStartOffset());
    EXPECT_EQ(19u, slice.GetEncryptEndOffset());
    EXPECT_EQ(16u, slice.GetTransferStartOffset());
    EXPECT_THROW(slice.SetValue(ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, "1 0"), boost::bad_lexical_cast);
    EXPECT_EQ(10u, slice.GetEncryptStartOffset());
}

}  // namespace
