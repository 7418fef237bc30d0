// Plain, compressed and encrypted uploads arrive byte-identical at the fixture server,
// with the request fields in the protocol's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureServer;
using testutil::TempDir;

namespace {

const int64_t kSlice = 65536;

struct SizeCase {
    const char* name;
    std::size_t size;
};
const SizeCase kSizes[] = {
    {"empty.bin", 0},
    {"one.bin", 1},
    {"odd.bin", 1000},  // not a multiple of 16
    {"slice.bin", static_cast<std::size_t>(kSlice)},
    {"many.bin", static_cast<std::size_t>(3 * kSlice + 777)},  // short last slice
};

// What the fixture holds for a source, turned back into the source's bytes.
std::string Recover(const std::string& stored, eTransferMode mode)
{
    if (mode == kEncrypt)
        return stored.empty() ? stored : DecryptCbc(stored, Key(), IV());
    if (mode == kCompress)
        return InflateZipEntry(stored);
    return stored;
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, FilesOfEverySizeArriveIntact)
{
    const eTransferMode mode = static_cast<eTransferMode>(GetParam());
    FixtureServer server;
    TempDir dir;
    Job job(Settings(server, dir, 3, kSlice));
    for (const SizeCase& c : kSizes) {
        testutil::WriteFile(dir.file(c.name), Bytes(c.size, static_cast<unsigned>(c.size)));
        job.AddFile(dir.file(c.name), server.Url("/upload"), mode);
    }
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("completed", job.EndState());
    for (const CTransferError& e : job.job->Confirmations())
        ADD_FAILURE() << WideToUtf8(e.GetFilePath()) << " " << e.GetStatusCode() << " "
                      << WideToUtf8(e.GetErrorMessage());
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const std::string stored = testutil::ReadFile(server.StoragePath(c.name));
        EXPECT_TRUE(Bytes(c.size, static_cast<unsigned>(c.size)) == Recover(stored, mode)) << stored.size();
        if (mode == kEncrypt) {
            EXPECT_EQ(c.size == 0 ? 0u : c.size / 16 * 16 + 16, stored.size());
        }
    }
    // Every byte counted once.
    EXPECT_EQ(job.manager->GetTotalBytes(), job.manager->GetTransferTotalBytes());
    EXPECT_EQ(static_cast<int>(std::size(kSizes)), job.job->FilesCompleted());
    // Piece files are gone once sent.
    EXPECT_EQ("", testutil::ShellOutput("find " + dir.file("resume") + " -type f"));
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip, ::testing::Values(0, 1, 2), [](const auto& info) {
    return std::string(info.param == 0 ? "Plain" : info.param == 1 ? "Encrypted" : "Compressed");
});

TEST(RoundTripTree, FolderTreeThroughAdditionQueue)
{
    FixtureServer server;
    TempDir dir;
    const std::string root = dir.file("tree");
    testutil::Shell("mkdir -p " + root + "/sub/deeper " + root + "/empty");
    testutil::WriteFile(root + "/a.txt", Bytes(5000, 1));
    testutil::WriteFile(root + "/sub/b.bin", Bytes(200000, 2));
    testutil::WriteFile(root + "/sub/deeper/c.bin", Bytes(17, 3));
    Job job(Settings(server, dir, 2, kSlice));
    job.AddPath(root, server.Url("/upload"), kEncrypt);
    ASSERT_TRUE(job.RunToEnd());
    EXPECT_EQ("completed", job.EndState());
    // The folder itself is the first element of every record (create-parent-folder).
    EXPECT_TRUE(Bytes(5000, 1) == DecryptCbc(testutil::ReadFile(server.StoragePath("tree/"
                                                                                   "a.txt")),
                                             Key(), IV()));
    EXPECT_TRUE(Bytes(200000, 2) == DecryptCbc(testutil::ReadFile(server.StoragePath("tree/"
                                                                                     "sub/b.bin")),
                                               Key(), IV()));
    EXPECT_TRUE(Bytes(17, 3) == DecryptCbc(testutil::ReadFile(server.StoragePath("tree/"
                                                                                 "sub/deeper/c.bin")),
                                           Key(), IV()));
    EXPECT_EQ(0, testutil::Shell("test -d " + server.StoragePath("tree/"
                                                                 "empty")));
    EXPECT_EQ(4, job.files->GetFileInfoOrderSize());
}

TEST(RoundTripTree, EmptyEncryptedFilesFromTheWalkAndTheCreationThread)
{
    // An empty file has no ciphertext at all, whichever way its record was made.
    FixtureServer server;
    TempDir dir;
    testutil::WriteFile(dir.file("walked.bin"), "");
    testutil::Shell("mkdir -p " + dir.file("added"));
    testutil::WriteFile(dir.file("added/empty.bin"), "");
    testutil::WriteFile(dir.file("added/full.bin"), Bytes(33, 4));
    Job job(Settings(server, dir, 2, kSlice));
    ASSERT_TRUE(job.files->InsertUploadFileInfo(kEncrypt, Utf8ToWide(server.Url("/upload")), L"",
                                                Utf8ToWide(dir.file("walked.bin")), L"", false, false, Key(), IV(), L"",
                                                L"", "", ""));
    job.AddPath(dir.file("added"), server.Url("/upload"), kEncrypt);
    ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(30)));
    EXPECT_EQ("completed", job.EndState());
    EXPECT_TRUE(job.job->Confirmations().empty());
    EXPECT_EQ("", testutil::ReadFile(server.StoragePath("walked.bin")));
    EXPECT_EQ("", testutil::ReadFile(server.StoragePath("added/empty.bin")));
    EXPECT_TRUE(Bytes(33, 4) == DecryptCbc(testutil::ReadFile(server.StoragePath("added/full.bin")), Key(), IV()));
    std::map<std::string, std::string> sizes;
    for (const auto& r : server.Requests("attachFileCompleted"))
        sizes[r.Field("_orig_filename")] = r.Field("_encryptFileSize");
    EXPECT_EQ((std::map<std::string, std::string>{{"walked.bin", "0"}, {"empty.bin", "0"}, {"full.bin", "48"}}), sizes);
    EXPECT_EQ(job.manager->GetTotalBytes(), job.manager->GetTransferTotalBytes());
}

std::vector<std::string> Names(const testutil::FixtureRequest& r) { return r.fieldOrder; }

TEST(RoundTripFields, FieldListsAreThoseOfTheProtocol)
{
    FixtureServer server;
    TempDir dir;
    testutil::WriteFile(dir.file("f.bin"), Bytes(100000));
    auto settings = Settings(server, dir, 1, kSlice);
    settings->SetCookie("SID=secret-cookie");
    Job job(settings);
    job.AddFile(dir.file("f.bin"), server.Url("/upload"));
    ASSERT_TRUE(job.RunToEnd());
    ASSERT_EQ("completed", job.EndState());

    auto info = server.Requests("getFileInfo");
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ(
        (std::vector<std::string>{"_action", "_corvane", "_product", "_orig_filename", "_unique_filename", "_filesize",
                                  "_folder", "_clientpath", "_compressed", "_rootPath", "_subdir", "_encrypt",
                                  "_transferId", "_slice_transfer", "_duplicationFile", "_empty_folder"}),
        Names(info[0]));
    EXPECT_EQ("MultiSessionUpload", info[0].Field("_corvane"));
    EXPECT_EQ("100000", info[0].Field("_filesize"));

    auto attach = server.Requests("attachFile");
    ASSERT_EQ(2u, attach.size());
    EXPECT_EQ((std::vector<std::string>{"_action",          "_corvane",         "_product",
                                        "_transferId",      "_orig_filename",   "_new_filename",
                                        "_duplicationFile", "_clientpath",      "_serverpath",
                                        "_unique_filename", "_unique_filepath", "_compressed",
                                        "_filesize",        "_folder",          "_rootPath",
                                        "_subdir",          "_index",           "_cookie",
                                        "_start_offset",    "_end_offset",      "_orig_start_offset",
                                        "_encrypt",         "_slice_transfer",  "_empty_folder",
                                        "_presigngedUrl"}),
              Names(attach[0]));
    std::sort(attach.begin(), attach.end(),
              [](const auto& a, const auto& b) { return a.Field("_index") < b.Field("_index"); });
    EXPECT_EQ("1", attach[0].Field("_index"));
    EXPECT_EQ("0", attach[0].Field("_start_offset"));
    EXPECT_EQ("65535", attach[0].Field("_end_offset"));
    EXPECT_EQ("2", attach[1].Field("_index"));
    EXPECT_EQ("65536", attach[1].Field("_orig_start_offset"));
    EXPECT_EQ("99999", attach[1].Field("_end_offset"));
    EXPECT_EQ(34464, attach[1].fileLength);
    EXPECT_EQ("0", attach[1].Field("_presigngedUrl"));

    auto done = server.Requests("attachFileCompleted");
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ((std::vector<std::string>{"_action",          "_corvane",           "_product",
                                        "_filepath",        "_unique_filename",   "_unique_filepath",
                                        "_filesize",        "_compressed",        "_compress_crc32",
                                        "_compressed_size", "_uncompressed_size", "_check_integrity",
                                        "_integrity_crc32", "_integrity_md5",     "_merging",
                                        "_orig_filename",   "_new_filename",      "_compress_upload_type",
                                        "_folder",          "_rootPath",          "_subdir",
                                        "_isfolder",        "_encrypt",           "_slice_transfer",
                                        "_transferId",      "_sliceSize",         "_empty_folder"}),
              Names(done[0]));
    EXPECT_EQ("65536", done[0].Field("_sliceSize"));
}

TEST(RoundTripFields, CompressedModeAndDigestMoveTheirFieldsToTheEnd)
{
    FixtureServer server;
    TempDir dir;
    testutil::WriteFile(dir.file("z.txt"), Bytes(150000));
    auto settings = Settings(server, dir, 2, kSlice);
    settings->SetIntegrityFile(L"CRC32");
    settings->SetIntegritySlice(L"md5");
    Job job(settings);
    job.AddFile(dir.file("z.txt"), server.Url("/upload"), kCompress);
    ASSERT_TRUE(job.RunToEnd());
    ASSERT_EQ("completed", job.EndState());
    auto done = server.Requests("attachFileCompleted");
    ASSERT_EQ(1u, done.size());
    std::vector<std::string> order = done[0].fieldOrder;
    ASSERT_GE(order.size(), 8u);
    EXPECT_EQ((std::vector<std::string>{"_empty_folder", "_compressed", "_compress_crc32", "_compressed_size",
                                        "_uncompressed_size", "_compressedFileSize", "_check_integrity",
                                        "_integrity_crc32", "_integrity_md5"}),
              std::vector<std::string>(order.end() - 9, order.end()));
    EXPECT_EQ("1", done[0].Field("_compressed"));
    EXPECT_EQ("0000", done[0].Field("_compress_crc32"));
    EXPECT_EQ("150000", done[0].Field("_uncompressed_size"));
    const std::string stored = testutil::ReadFile(server.StoragePath("z.txt"));
    EXPECT_EQ(std::to_string(stored.size()), done[0].Field("_compressedFileSize"));
    EXPECT_EQ("1", done[0].Field("_check_integrity"));
    EXPECT_FALSE(done[0].Field("_integrity_crc32").empty());
    EXPECT_EQ("", done[0].Field("_integrity_md5"));
    EXPECT_TRUE(Bytes(150000) == InflateZipEntry(stored));
    for (const auto& a : server.Requests("attachFile"))
        EXPECT_EQ(32u, a.Field("_md5").size());
}

}  // namespace
