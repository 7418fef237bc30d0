// Resume information of getFileInfo answers applied to a file's stored slices.
#include <gtest/gtest.h>

#include "common/datamodel/CFileSlice.h"
#include "common/upload/CUploadScheduleThread.h"
#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;

namespace {

const uint64_t kPart = 4194304;

struct Fixture {
    std::shared_ptr<CPropertyDataBase> settings = std::make_shared<CPropertyDataBase>();
    boost::shared_ptr<CFileInfoList> files{new CFileInfoList()};
    boost::shared_ptr<CUploadManagerThread> manager;
    boost::shared_ptr<CUploadScheduleThread> scheduler;
    CUploadFileInfoPtr file;
    bool loaded = false;

    Fixture()
    {
        settings->SetTransferId("job-1");
        file = CFileInfoList::CreateUploadFileInfo(kPlain, nullptr, nullptr);
        file->SetUniqueId("f1");
        file->SetFileName(L"Name.bin");
        file->SetFileSize(2 * kPart);
        file->SetSliceSize(static_cast<int64_t>(kPart));
        for (uint64_t start : {uint64_t(0), kPart}) {
            engine::FileSlicePtr slice(new CFileSlice());
            slice->SetTransferStartOffset(start);
            slice->SetTransferEndOffset(start + kPart - 1);
            slice->SetTotalTransferBytes(1000);  // stored by an earlier run
            file->InsertFileSlices(slice);
        }
        file->SetTransferBytes(2000);
        file->SetSignalAttachFileCompleted(true);
        files->InsertFileInfo(file);
        manager.reset(new CUploadManagerThread(settings, files, CSpeedCheckData(), nullptr));
        manager->SetLoadFileInfoDBCallback([this](engine::FileInfoPtr) { return loaded = true; });
        scheduler.reset(new CUploadScheduleThread(manager.get(), settings, files, manager->GetTransferQueue()));
    }
    engine::FileSlicePtr Slice(int i) { return file->GetFileSliceFromIndex(i); }
};

TEST(UploadResumeInfo, PartListMarksFullPartsAndCountsTheirBytes)
{
    Fixture f;
    EXPECT_EQ(2000u, f.manager->GetTransferTotalBytes());  // counted at construction
    ASSERT_TRUE(f.scheduler->LoadResumeFile(
        f.file, LR"([{"partNum":1,"eTag":"E1","size":4194304},{"partNum":"2","eTag":"E2","size":100},{"partNum":9}])"));
    EXPECT_TRUE(f.Slice(0)->IsTransferCompleted());
    EXPECT_EQ(L"E1", f.Slice(0)->GetETag());
    EXPECT_FALSE(f.Slice(1)->IsTransferCompleted());
    EXPECT_EQ(L"E2", f.Slice(1)->GetETag());
    EXPECT_EQ(100, f.Slice(1)->GetTotalTransferBytes());
    EXPECT_EQ(kPart + 100, f.file->GetTransferBytes());
    EXPECT_FALSE(f.file->IsSignalAttachFileCompleted());
    EXPECT_EQ(kPart + 100, f.manager->GetTransferTotalBytes());  // the stored 2000 taken back
}

TEST(UploadResumeInfo, SliceListMustNameThisFile)
{
    struct Case {
        const wchar_t* info;
        eDuplicationFile rule;
        bool answer, loaded;
        uint64_t bytes;
    } cases[] = {
        {LR"({"transferId":"job-1","fileName":"Name.bin","fileSize":8388608,"fileSliceList":[
             {"transferStartOffset":0,"transferEndOffset":4194303,"totalTransferBytes":4194304,"transferCompleted":true},
             {"transferStartOffset":4194304,"transferEndOffset":1,"totalTransferBytes":7,"transferCompleted":true}]})",
         DUPLICATION_FILE_NUMBERING, true, false, kPart},
        // A name that differs in case is another file: stored rows only under "relay".
        {LR"({"transferId":"job-1","fileName":"name.bin","fileSize":8388608,"fileSliceList":[]})",
         DUPLICATION_FILE_RELAY, true, true, 2000},
        {LR"({"transferId":"job-1","fileName":"name.bin","fileSize":8388608,"fileSliceList":[]})",
         DUPLICATION_FILE_NUMBERING, false, false, 2000},
        {L"[]", DUPLICATION_FILE_NUMBERING, true, false, 0},
        {L"{not json", DUPLICATION_FILE_RELAY, false, false, 2000},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.settings->SetDuplicationFile(c.rule);
        EXPECT_EQ(c.answer, f.scheduler->LoadResumeFile(f.file, c.info)) << WideToUtf8(c.info);
        EXPECT_EQ(c.loaded, f.loaded) << WideToUtf8(c.info);
        EXPECT_EQ(c.bytes, f.file->GetTransferBytes()) << WideToUtf8(c.info);
        EXPECT_EQ(c.bytes, f.manager->GetTransferTotalBytes()) << WideToUtf8(c.info);
    }
}

TEST(UploadResumeInfo, NewUploadResetsTheSlices)
{
    Fixture f;
    f.file->SetNewTransfer(true);
    EXPECT_FALSE(f.scheduler->LoadResumeFile(f.file, LR"([{"partNum":1,"eTag":"E1","size":4194304}])"));
    EXPECT_EQ(0u, f.file->GetTransferBytes());
    EXPECT_EQ(0, f.Slice(0)->GetTotalTransferBytes());
    EXPECT_EQ(0u, f.manager->GetTransferTotalBytes());
}

}  // namespace
