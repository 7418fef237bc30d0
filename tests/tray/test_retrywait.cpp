// The tray's upload and download jobs against a server that fails every slice: a confirmed
// retry waits out the retry delay before it is sent, the job fails once its rounds are used
// up, and a cancel ends a job that waits.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tests/support/FailingSliceRuns.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tray/app/TrayJobKinds.h"
#include "tray/server/CTransferManager.h"
#include "tray/shell/CTraySettings.h"

namespace {

using testutil::FixtureServer;
using testutil::RawHttpServer;
using testutil::TempDir;

constexpr int kRetryCount = 3;
constexpr size_t kFileSize = 300000;

struct RetryWaitJobs : ::testing::Test {
    TempDir root;
    TempDir files;
    RawHttpServer agent;
    RawHttpServer callback;
    FixtureServer fixture;
    std::shared_ptr<CTransferManager> manager;

    void SetUp() override
    {
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        callback.SetDefaultResponse(RawHttpServer::Response(200));
        for (const char* folder : {"agent", "db", "logs"})
            boost::filesystem::create_directories(root.file(folder));
        // One session: each slice request follows the answer to the one before.
        testutil::WriteFile(root.file("agent/property.conf"),
                            "{\"debugLog\":true,\"uploadSliceSize\":65536,\"downloadSliceSize\":65536,"
                            "\"uploadSessionCount\":1,\"downloadSessionCount\":1}");
        testutil::WriteFile(files.file("up.bin"), std::string(kFileSize, 'u'));
        testutil::WriteFile(fixture.StoragePath("down.bin"), std::string(kFileSize, 'd'));
        CCorvLog::SetLogPath(root.file("logs"));
        CTraySettings::Get().Set(Utf8ToWide(root.file("agent")), Utf8ToWide(root.file("db")), agent.Port(), 0);
        CTransferInfoDBManager::Instance()->CreateTable(root.file("db"));
        RegisterTrayUploadJobs();
        RegisterTrayDownloadJobs();
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override
    {
        manager.reset();
        CTransferManager::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
    }

    // Jobs of one kind; files is the request's end, after the retry settings.
    testutil::FailingSliceJob Kind(const char* name, const char* sliceAction, int kind, const std::string& files)
    {
        testutil::FailingSliceJob job;
        job.name = name;
        job.sliceAction = sliceAction;
        job.start = [this, kind, files](const std::string& id, int retryDelay) {
            const std::string param = "{\"callbackURL\":\"" + callback.Url("/cb") +
                                      "\",\"retryCount\":" + std::to_string(kRetryCount) +
                                      ",\"retryDelay\":" + std::to_string(retryDelay) + "," + files + "}";
            EXPECT_TRUE(manager->StartTransfer(kind, id, Utf8ToWide(param), false, 0));
        };
        job.cancel = [this, kind](const std::string& id) { EXPECT_TRUE(manager->CancelTransfer(kind, id)); };
        job.hasResult = [this](const std::string& id, const std::string& word) {
            for (const std::string& request : callback.Requests())
                if (request.find("\"transferResult\":\"" + word + "\"") != std::string::npos &&
                    request.find("\"transferId\":\"" + id + "\"") != std::string::npos)
                    return true;
            return false;
        };
        job.running = [this](const std::string&) { return manager->JobCount() != 0; };
        return job;
    }
};

TEST_F(RetryWaitJobs, RetriesOfAFailingSliceWaitOutTheDelayAndACancelEndsTheWait)
{
    const testutil::FailingSliceJob kinds[] = {
        Kind("upload", "attachFile", TRANSFER_INFO_UPLOAD,
             "\"transferServer\":\"" + fixture.Url("/upload") + "\",\"files\":[\"" + files.file("up.bin") + "\"]"),
        Kind("download", "download", TRANSFER_INFO_DOWNLOAD,
             "\"rootpath\":\"" + files.path() + "\",\"files\":[{\"downloadUrl\":\"" + fixture.Url("/down.bin") +
                 "\",\"printFileName\":\"down.bin\",\"fileSize\":" + std::to_string(kFileSize) + "}]"),
    };
    for (const testutil::FailingSliceJob& job : kinds)
        testutil::ExpectRetriesWaitOutTheDelay(fixture, job, kRetryCount);
}

}  // namespace
