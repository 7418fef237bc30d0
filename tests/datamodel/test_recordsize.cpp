// The memory a file or slice record holds, its texts included, counted by this program's own
// operator new: a job of many files must fit in a desktop's memory.
#include <cstdio>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/core/CorvJson.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "tests/support/CountedAllocations.h"

namespace {

// Both bounds are bytes per record, averaged over the FILES records of one measurement and
// inclusive, so a record of exactly 1024 bytes still passes.
const long long FILE_RECORD_BOUND = 1024;
const long long SLICE_RECORD_BOUND = 512;
const int FILES = 20;

// A 60-character path of a job's folder and the file's name in it.
std::wstring PathOf(int i)
{
    // For the 20 files the number runs from 1000 to 1019, so each name has the same 15 characters
    // and the records stay comparable in size.
    std::wstring name = L"report-" + std::to_wstring(1000 + i) + L".txt";
    std::wstring path = L"/home/someone/Documents/projects/transfer-job/";
    path += name;
    // Fixes the length at exactly 60, whatever the folder and the name add up to, so that each
    // record pays the same for its path.
    path.resize(60, L'x');
    return path;
}

std::wstring NameOf(int i) { return L"report-" + std::to_wstring(1000 + i) + L".txt"; }

// What a page job gives every file: the same post data and MFT values.
WDocument JobJson(const wchar_t* text)
{
    WDocument document;
    ParseWideJson(document, text);
    return document;
}

// Bytes the records that build() makes hold while they live, per record.
template <class Build>
long long BytesPerRecord(Build build)
{
    // A shared_ptr<void> still remembers how to destroy the object it was made from, so one vector
    // can hold any kind of record and free it properly.
    std::vector<boost::shared_ptr<void>> records;
    // The vector's own storage has to be allocated before the first reading. Without this line,
    // its growth during the loop would be counted as part of the records.
    records.reserve(FILES);
    const long long before = countedallocations::Live();
    for (int i = 0; i < FILES; ++i)
        records.push_back(build(i));
    // The records are still alive here, as the vector is destroyed only on return. Temporaries
    // made by build() are already gone, so the difference is what the records keep. The division
    // drops the fraction: 20490 bytes over 20 records give 1024.
    return (countedallocations::Live() - before) / FILES;
}

TEST(RecordSize, AnUploadRecordWithItsTextsFitsInOneKibibyte)
{
    // Both documents are parsed before the measurement starts, so their own memory is not counted;
    // only what a record takes on when it is given them is.
    const WDocument postData = JobJson(L"{\"boardId\":\"8841\",\"category\":\"reports\",\"owner\":\"someone\"}");
    const WDocument mrtInfo = JobJson(L"{\"mrtId\":\"77\"}");
    for (eTransferMode mode : {TRANSFER_MODE_PLAIN, TRANSFER_MODE_ENCRYPT, TRANSFER_MODE_COMPRESS}) {
        // Called once per record with i from 0 to 19. Since 10 + i keeps two digits, each unique
        // id has 34 + 2 = 36 characters.
        const long long bytes = BytesPerRecord([&](int i) {
            CFileInfoList::CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(mode, nullptr, nullptr);
            // As the upload walk fills it.
            file->SetUniqueId("5b0c1f6e-3d2a-4c1b-9e8f-0a1b2c3d4e" + std::to_string(10 + i));
            file->SetURL(L"https://transfer.example.net:8443/upload/receive.do");
            file->SetViaUrl(std::wstring());
            file->SetFileName(NameOf(i));
            file->SetFilePath(PathOf(i));
            file->SetIntegrity(std::wstring());
            file->SetFileSize(1024);
            file->SetFolder(false);
            file->SetFolderName(L"transfer-job");
            file->IsSliceTransfer(true);
            file->SetRowId("row-17");
            file->SetControlId("upload-control");
            file->SetRootFolderName(L"transfer-job");
            file->SetPostData(static_cast<const WValue&>(postData));
            file->SetMrtInfo(static_cast<const WValue&>(mrtInfo));
            // What getFileInfo answers for it.
            file->SetFileName(NameOf(i));
            // Three separate name texts are in play: the file name, which was set a second time
            // above, the new name, and the server path that ends in the same name.
            file->SetNewFileName(NameOf(i));
            file->SetServerFilePath(L"/srv/transfer/incoming/transfer-job/" + NameOf(i));
            file->SetNewTransfer(true);
            file->SetSkip(false);
            file->SetRedirectPort(L"8443");
            file->SetSliceSize(4 * 1024 * 1024);
            return boost::shared_ptr<void>(file);
        });
        // Printed on success too, so the distance to the bound can be seen before a new field uses
        // it up.
        std::printf("upload record, mode %d: %lld bytes\n", static_cast<int>(mode), bytes);
        // A non-fatal check, so one mode over the bound does not keep the remaining modes from
        // being measured.
        EXPECT_LE(bytes, FILE_RECORD_BOUND) << "mode " << mode;
    }
}

TEST(RecordSize, ADownloadRecordWithItsTextsFitsInOneKibibyte)
{
    const WDocument mrtInfo = JobJson(L"{\"mrtId\":\"77\"}");
    for (eTransferMode mode : {TRANSFER_MODE_PLAIN, TRANSFER_MODE_ENCRYPT, TRANSFER_MODE_COMPRESS}) {
        const long long bytes = BytesPerRecord([&](int i) {
            CFileInfoList::CDownloadFileInfoPtr file = CFileInfoList::CreateDownloadFileInfo(mode, nullptr, nullptr);
            // As a page download's entries fill it.
            file->SetUniqueId("5b0c1f6e-3d2a-4c1b-9e8f-0a1b2c3d4e" + std::to_string(10 + i));
            // The number adds one character to the URL for the first ten files and two for the
            // rest, which is one reason the result is an average.
            file->SetURL(L"https://transfer.example.net:8443/download/send.do?file=" + std::to_wstring(i));
            file->SetViaUrl(std::wstring());
            file->SetFileName(NameOf(i));
            file->SetNewFileName(NameOf(i));
            file->SetDownloadPath(L"/home/someone/Downloads/projects/transfer-job");
            file->SetFileSize(1024);
            file->SetFolderName(std::wstring());
            file->SetFolder(false);
            // A download record carries the full path beside its download folder and both names,
            // so these texts are all part of the measured size.
            file->SetFilePath(PathOf(i));
            file->SetRowId("row-17");
            file->SetControlId("download-control");
            file->SetExecute(false);
            file->SetServerHost(L"transfer.example.net");
            file->SetServerId(L"server-1");
            file->SetServerGroupId(L"group-1");
            file->IsSliceTransfer(true);
            file->SetMrtInfo(static_cast<const WValue&>(mrtInfo));
            // While it is received.
            file->CreateCorvaneFileName(L".cvn");
            file->SetSliceSize(4 * 1024 * 1024);
            return boost::shared_ptr<void>(file);
        });
        std::printf("download record, mode %d: %lld bytes\n", static_cast<int>(mode), bytes);
        EXPECT_LE(bytes, FILE_RECORD_BOUND) << "mode " << mode;
    }
}

TEST(RecordSize, SliceRecordsAreSmall)
{
    // Pairs a label for the output with a function that makes one slice. Lambdas without captures
    // convert to a plain function pointer, so the table itself needs no heap memory.
    struct SCase {
        const char* kind;
        boost::shared_ptr<CFileSlice> (*make)();
    };
    const SCase cases[] = {
        {"plain", [] { return boost::shared_ptr<CFileSlice>(boost::make_shared<CFileSlice>()); }},
        {"download", [] { return boost::shared_ptr<CFileSlice>(boost::make_shared<CDownloadFileSlice>()); }},
        {"encrypt", [] { return boost::shared_ptr<CFileSlice>(boost::make_shared<CEncryptFileSlice>()); }},
        {"decrypt", [] { return boost::shared_ptr<CFileSlice>(boost::make_shared<CDecryptFileSlice>()); }},
    };
    for (const SCase& c : cases) {
        const long long bytes = BytesPerRecord([&](int i) {
            boost::shared_ptr<CFileSlice> slice = c.make();
            // Gives each slice its own range of 4096 bytes with an inclusive end: slice 2 covers
            // 8192 to 12287. The cast makes the product 64 bits wide.
            slice->SetTransferStartOffset(static_cast<uint64_t>(i) * 4096);
            slice->SetTransferEndOffset(static_cast<uint64_t>(i) * 4096 + 4095);
            slice->SetTransferStart(true);
            // The quotes are part of the ETag value, as HTTP writes it, so they are stored and
            // counted too.
            slice->SetETag(L"\"9b2cf535f27731c974343645a3985328\"");
            return boost::shared_ptr<void>(slice);
        });
        std::printf("%s slice: %lld bytes\n", c.kind, bytes);
        EXPECT_LE(bytes, SLICE_RECORD_BOUND) << c.kind;
    }
}

}  // namespace
