// The agent's upload and download jobs against a server that fails every slice: a
// confirmed retry waits out the retry delay before it is sent, the job fails once its
// rounds are used up, and a cancel ends a job that waits.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CActivateTransferThread.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "tests/agent/TransferJobTest.h"

using jobtest::DecodeEight;
using jobtest::Received;
using jobtest::WaitUntil;

namespace {

constexpr int kRetryCount = 3;
constexpr size_t kFileSize = 300000;

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

enum class Kind { Upload, Download };

struct KindCase {
    Kind kind;
    const char* name;
    const char* sliceAction;  // the fixture's name of the slice request
};

const KindCase kKinds[] = {
    {Kind::Upload, "upload", "attachFile"},
    {Kind::Download, "download", "download"},
};

class RetryWaitTest : public jobtest::TransferJobTest {
protected:
    void SetUp() override
    {
        jobtest::TransferJobTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Without the retry scheduler a failed job is not run again: the fixture sees one run.
        CRetryTransferManagerThread::FreeInstance();
        // One session: each slice request follows the answer to the one before.
        WriteProperty("\"uploadSessionCount\": 1, \"downloadSessionCount\": 1");
        testutil::WriteFile(m_files->file("up.bin"), std::string(kFileSize, 'u'));
        testutil::WriteFile(m_fixture->StoragePath("down.bin"), std::string(kFileSize, 'd'));
    }

    // Starts a job of the kind with retry count 3 and the given delay; gives its record.
    boost::shared_ptr<CTransferBaseInfo> Start(Kind kind, const std::string& id, int retryDelay)
    {
        const std::string common = "\"callbackURL\": " + Quote(m_receiver->Url("/callback")) +
                                   ", \"retryCount\": " + std::to_string(kRetryCount) +
                                   ", \"retryDelay\": " + std::to_string(retryDelay);
        if (kind == Kind::Upload) {
            auto record = boost::make_shared<CTransferInfo>(id);
            record->SetRequestParams(Utf8ToWide("{\"transferServer\": " + Quote(m_fixture->Url("/upload")) + ", " +
                                                common + ", \"files\": [" + Quote(m_files->file("up.bin")) + "]}"));
            EXPECT_TRUE(record->LoadFromParams());
            m_manager->PushStartActivateTransfer(record);
            return record;
        }
        auto record = boost::make_shared<CTransferDownloadInfo>(id);
        record->SetRequestParams(Utf8ToWide("{\"rootpath\": " + Quote(m_files->path()) + ", " + common +
                                            ", \"files\": [{\"downloadUrl\": " + Quote(m_fixture->Url("/down.bin")) +
                                            ", \"printFileName\": \"down.bin\", \"fileSize\": " +
                                            std::to_string(kFileSize) + ", \"rowID\": \"r1\"}]}"));
        EXPECT_TRUE(record->LoadFromParams());
        m_manager->PushStartActivateDownloadTransfer(record);
        return record;
    }

    void Cancel(Kind kind, const boost::shared_ptr<CTransferBaseInfo>& record)
    {
        if (kind == Kind::Upload)
            m_manager->PushTerminateActivateTransfer(boost::dynamic_pointer_cast<CTransferInfo>(record));
        else
            m_manager->PushTerminateActivateDownloadTransfer(
                boost::dynamic_pointer_cast<CTransferDownloadInfo>(record));
    }

    bool Running(Kind kind, const std::string& id)
    {
        return kind == Kind::Upload ? m_manager->HasActivateTransferId(id)
                                    : m_manager->HasActivateDownloadTransferId(id);
    }

    bool HasResult(const std::string& id, const std::string& word) const
    {
        for (const Received& r : Received_("/callback")) {
            const std::string body = DecodeEight(r.body);
            if (body.find("\"transferResult\":\"" + word + "\"") != std::string::npos &&
                body.find("\"transferId\":\"" + id + "\"") != std::string::npos)
                return true;
        }
        return false;
    }
};

TEST_F(RetryWaitTest, RetriesOfAFailingSliceWaitOutTheDelayAndACancelEndsTheWait)
{
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        m_fixture->SetScript(std::string("{\"rules\": [{\"action\": \"") + c.sliceAction + "\", \"status\": 500}]}");
        m_fixture->ClearLog();

        // Retry count 3, delay 1 s: the first failure and at most four rounds of retries,
        // each sent at least the delay after the request before it.
        const std::string failing = std::string(c.name) + "-fails";
        Start(c.kind, failing, 1);
        ASSERT_TRUE(WaitUntil([&] { return HasResult(failing, "transferError"); }));
        const std::vector<testutil::FixtureRequest> sent = m_fixture->Requests(c.sliceAction);
        EXPECT_GE(sent.size(), 2u);
        EXPECT_LE(sent.size(), static_cast<size_t>(kRetryCount + 2));
        EXPECT_EQ(testutil::RequestsSoonerThan(sent, 1000000), 0u) << "of " << sent.size() << " requests";
        ASSERT_TRUE(WaitUntil([&] { return !Running(c.kind, failing); }));

        // A long delay: the job waits after its first failure, and a cancel ends it at once
        // without another request.
        m_fixture->ClearLog();
        const std::string cancelled = std::string(c.name) + "-cancel";
        const boost::shared_ptr<CTransferBaseInfo> record = Start(c.kind, cancelled, 60);
        ASSERT_TRUE(WaitUntil([&] { return !m_fixture->Requests(c.sliceAction).empty(); }));
        Cancel(c.kind, record);
        EXPECT_TRUE(WaitUntil([&] { return HasResult(cancelled, "transferCancel"); }, 2000));
        EXPECT_EQ(m_fixture->Requests(c.sliceAction).size(), 1u);
        ASSERT_TRUE(WaitUntil([&] { return HasResult(cancelled, "transferCancel"); }));
    }
}

}  // namespace
