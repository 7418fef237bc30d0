// The tray's upload and download jobs against a server that fails every slice: a confirmed
// retry waits out the retry delay before it is sent, the job fails once its rounds are used
// up, and a cancel ends a job that waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CTransferInfoDBManager.h"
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

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct KindCase {
    int kind;
    const char* name;
    const char* sliceAction;  // the fixture's name of the slice request
};

const KindCase kKinds[] = {
    {TRANSFER_INFO_UPLOAD, "upload", "attachFile"},
    {TRANSFER_INFO_DOWNLOAD, "download", "download"},
};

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

    // Starts a job of the kind with retry count 3 and the given delay.
    bool Start(const KindCase& c, const std::string& id, int retryDelay)
    {
        std::string param = "{\"callbackURL\":\"" + callback.Url("/cb") +
                            "\",\"retryCount\":" + std::to_string(kRetryCount) +
                            ",\"retryDelay\":" + std::to_string(retryDelay) + ",";
        if (c.kind == TRANSFER_INFO_UPLOAD)
            param +=
                "\"transferServer\":\"" + fixture.Url("/upload") + "\",\"files\":[\"" + files.file("up.bin") + "\"]}";
        else
            param += "\"rootpath\":\"" + files.path() + "\",\"files\":[{\"downloadUrl\":\"" + fixture.Url("/down.bin") +
                     "\",\"printFileName\":\"down.bin\",\"fileSize\":" + std::to_string(kFileSize) + "}]}";
        return manager->StartTransfer(c.kind, id, Utf8ToWide(param), false, 0);
    }

    bool HasResult(const std::string& id, const std::string& word)
    {
        for (const std::string& request : callback.Requests())
            if (request.find("\"transferResult\":\"" + word + "\"") != std::string::npos &&
                request.find("\"transferId\":\"" + id + "\"") != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(RetryWaitJobs, RetriesOfAFailingSliceWaitOutTheDelayAndACancelEndsTheWait)
{
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        fixture.SetScript(std::string("{\"rules\": [{\"action\": \"") + c.sliceAction + "\", \"status\": 500}]}");
        fixture.ClearLog();

        // Retry count 3, delay 1 s: the first failure and at most four rounds of retries,
        // each sent at least the delay after the request before it.
        const std::string failing = std::string(c.name) + "-fails";
        ASSERT_TRUE(Start(c, failing, 1));
        ASSERT_TRUE(Eventually([&] { return HasResult(failing, "transferError"); }));
        const std::vector<testutil::FixtureRequest> sent = fixture.Requests(c.sliceAction);
        EXPECT_GE(sent.size(), 2u);
        EXPECT_LE(sent.size(), static_cast<size_t>(kRetryCount + 2));
        EXPECT_EQ(testutil::RequestsSoonerThan(sent, 1000000), 0u) << "of " << sent.size() << " requests";
        ASSERT_TRUE(Eventually([&] { return manager->JobCount() == 0; }));

        // A long delay: the job waits after its first failure, and a cancel ends it at once
        // without another request.
        fixture.ClearLog();
        const std::string cancelled = std::string(c.name) + "-cancel";
        ASSERT_TRUE(Start(c, cancelled, 60));
        ASSERT_TRUE(Eventually([&] { return !fixture.Requests(c.sliceAction).empty(); }));
        ASSERT_TRUE(manager->CancelTransfer(c.kind, cancelled));
        EXPECT_TRUE(Eventually([&] { return HasResult(cancelled, "transferCancel"); }, 2000));
        EXPECT_EQ(fixture.Requests(c.sliceAction).size(), 1u);
        ASSERT_TRUE(Eventually([&] { return manager->JobCount() == 0; }));
    }
}

}  // namespace
