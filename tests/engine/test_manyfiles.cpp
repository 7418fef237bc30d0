// A job of many small files through the engine, against the fixture server: what it holds at
// its peak, counted by this program's own operator new, stays within a few KiB a file, and a
// finished file keeps its record, not its slices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/download/CDownloadTransferThread.h"
#include "tests/support/CountedAllocations.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"
#include "tests/upload/UploadTestSupport.h"

namespace {

// File names count from 0, so the last file of each job, the one read back at the end of both
// tests, has index 999.
const int FILES = 1000;
// Bytes a file, averaged over the job. The average is an integer division, so with 1000 files the
// peak may rise by up to 4,096,999 bytes before 4097 comes out and the check fails.
const long long PEAK_PER_FILE_BOUND = 4096;

// An ASSERT in a helper leaves only the helper, so a calling test carries on with its remaining
// checks after a failed cast.
void ExpectNoSlicesLeft(const CFileInfoList& files)
{
    // Counted and compared once after the loop, so leftover slices give one failure with a total,
    // not up to 1000 separate ones.
    int withSlices = 0;
    for (int i = 0; i < files.GetFileInfoOrderSize(); ++i) {
        const auto file = boost::dynamic_pointer_cast<CTransferFileInfo>(files.GetFileInfo(i));
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->IsTransferCompleted());
        if (file->GetFileSliceCount() > 0)
            ++withSlices;
    }
    EXPECT_EQ(0, withSlices) << "finished files that still hold slices";
}

TEST(ManyFiles, AnUploadOfManyFilesHoldsLittleMoreThanTheirRecords)
{
    testutil::FixtureServer server;
    testutil::TempDir dir;
    const std::string content = uploadtest::Bytes(1024, 7);
    for (int i = 0; i < FILES; ++i)
        testutil::WriteFile(dir.file("f" + std::to_string(i) + ".bin"), content);
    uploadtest::Job job(uploadtest::Settings(server, dir, 4, 65536));
    // Taken after the server, the source files and the job exist but before AddFile, so the file
    // records count towards the figure and the setup does not.
    const long long before = countedallocations::Live();
    countedallocations::ResetPeak();
    for (int i = 0; i < FILES; ++i)
        job.AddFile(dir.file("f" + std::to_string(i) + ".bin"), server.Url("/upload"));
    // A job still running after two minutes ends the test here, since its peak and end state would
    // mean nothing.
    ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(120)));
    const long long perFile = (countedallocations::Peak() - before) / FILES;
    std::printf("upload of %d files: peak %lld bytes a file\n", FILES, perFile);
    // The text is built only when the comparison fails: gtest evaluates what is streamed to an
    // expectation on the failing path alone.
    EXPECT_EQ("completed", job.EndState()) << [&] {
        std::string seen;
        for (const std::string& e : job.job->Events())
            seen += e + " ";
        return seen + WideToUtf8(job.manager->GetTransferError().GetErrorMessage());
    }();
    // Any confirmation is a failure. The break reports just the first, enough to show the cause
    // when all the files fail alike.
    for (const CTransferError& e : job.job->Confirmations()) {
        ADD_FAILURE() << WideToUtf8(e.GetFilePath()) << " " << e.GetStatusCode() << " "
                      << WideToUtf8(e.GetErrorMessage());
        break;
    }
    EXPECT_EQ(FILES, job.job->FilesCompleted());
    EXPECT_LE(perFile, PEAK_PER_FILE_BOUND);
    ExpectNoSlicesLeft(*job.files);
    EXPECT_TRUE(testutil::ReadFile(server.StoragePath("f" + std::to_string(FILES - 1) + ".bin")) == content);
}

TEST(ManyFiles, ADownloadOfManyFilesHoldsLittleMoreThanTheirRecords)
{
    // Set on the class, not on a job, so it comes before the job is built and started.
    CDownloadTransferThread::SetNotReadyDelayMs(0);
    testutil::FixtureServer server;
    const std::string content = uploadtest::Bytes(1024, 9);
    for (int i = 0; i < FILES; ++i)
        testutil::WriteFile(server.StoragePath("d" + std::to_string(i) + ".bin"), content);
    testutil::DownloadTestJob job(4, "range");
    job.settings->IsHighSpeed(true);
    // As in the upload test, the baseline leaves out the job object and the stored source files
    // but not the records added below.
    const long long before = countedallocations::Live();
    countedallocations::ResetPeak();
    for (int i = 0; i < FILES; ++i) {
        const std::string name = "d" + std::to_string(i) + ".bin";
        job.Add("id" + std::to_string(i), server.Url("/" + name), Utf8ToWide(name), content.size());
    }
    job.Start();
    ASSERT_EQ("completed", job.Finish());
    const long long perFile = (countedallocations::Peak() - before) / FILES;
    std::printf("download of %d files: peak %lld bytes a file\n", FILES, perFile);
    EXPECT_LE(perFile, PEAK_PER_FILE_BOUND);
    ExpectNoSlicesLeft(*job.files);
    EXPECT_TRUE(testutil::ReadFile(job.Path("d" + std::to_string(FILES - 1) + ".bin")) == content);
}

}  // namespace
