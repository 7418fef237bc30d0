// The agent's upload and download jobs against a server that fails every slice: a
// confirmed retry waits out the retry delay before it is sent, the job fails once its
// rounds are used up, and a cancel ends a job that waits.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "agent/jobs/CActivateTransferThread.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "tests/agent/TransferJobTest.h"
#include "tests/support/FailingSliceRuns.h"

using jobtest::DecodeEight;
using jobtest::Received;

namespace {

// Goes into the request of each job and into the expected number of rounds, so the two agree.
constexpr int kRetryCount = 3;
// The download request announces this size for down.bin, so it has to match the file put into the
// server's storage.
constexpr size_t kFileSize = 300000;

// Adds the quotes and escapes nothing, so the text must hold no quote or backslash of its own.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

class RetryWaitTest : public jobtest::TransferJobTest {
protected:
    void SetUp() override
    {
        jobtest::TransferJobTest::SetUp();
        // A failed ASSERT in the base SetUp ends just that function, so the failure is looked for
        // here before the fixture's objects are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Without the retry scheduler a failed job is not run again: the fixture sees one run.
        CRetryTransferManagerThread::FreeInstance();
        // One session: each slice request follows the answer to the one before.
        WriteProperty("\"uploadSessionCount\": 1, \"downloadSessionCount\": 1");
        // The upload reads its file from the local folder, while the file to download lies in the
        // server's storage.
        testutil::WriteFile(m_files->file("up.bin"), std::string(kFileSize, 'u'));
        testutil::WriteFile(m_fixture->StoragePath("down.bin"), std::string(kFileSize, 'd'));
    }

    // Builds the request shared by both kinds. The rest is joined on after a comma, so it must be
    // a list of at least one member without its outer braces.
    std::string Params(int retryDelay, const std::string& rest) const
    {
        return "{\"callbackURL\": " + Quote(m_receiver->Url("/callback")) +
               ", \"retryCount\": " + std::to_string(kRetryCount) + ", \"retryDelay\": " + std::to_string(retryDelay) +
               ", " + rest + "}";
    }

    bool HasResult(const std::string& id, const std::string& word) const
    {
        // The result word and the id must be in the same report: the receiver collects the reports
        // of several jobs, and a match spread over two of them would prove nothing.
        for (const Received& r : Received_("/callback")) {
            const std::string body = DecodeEight(r.body);
            if (body.find("\"transferResult\":\"" + word + "\"") != std::string::npos &&
                body.find("\"transferId\":\"" + id + "\"") != std::string::npos)
                return true;
        }
        return false;
    }

    // Jobs of one kind, their records kept by id for the cancel.
    template <class Record>
    testutil::FailingSliceJob Kind(const char* name, const char* sliceAction, const std::string& files,
                                   void (CActivateTransferManagerThread::*start)(const boost::shared_ptr<Record>&),
                                   void (CActivateTransferManagerThread::*cancel)(const boost::shared_ptr<Record>&),
                                   bool (CActivateTransferManagerThread::*running)(std::string))
    {
        // The start and cancel functions share this map and keep it alive for as long as the job
        // description or a copy of it exists. They also capture the fixture, so the description
        // must not outlive the test.
        auto records = std::make_shared<std::map<std::string, boost::shared_ptr<Record>>>();
        testutil::FailingSliceJob job;
        job.name = name;
        job.sliceAction = sliceAction;
        job.start = [this, records, files, start](const std::string& id, int retryDelay) {
            auto record = boost::make_shared<Record>(id);
            // The parameters are set before LoadFromParams(), which reads them; the files member
            // differs by kind and comes from the caller.
            record->SetRequestParams(Utf8ToWide(Params(retryDelay, files)));
            EXPECT_TRUE(record->LoadFromParams());
            (*records)[id] = record;
            ((*m_manager).*start)(record);
        };
        // The manager is given the very record that was started. The id must have been started
        // before, since looking up an unknown one would add an empty pointer to the map.
        job.cancel = [this, records, cancel](const std::string& id) { ((*m_manager).*cancel)((*records)[id]); };
        job.hasResult = [this](const std::string& id, const std::string& word) { return HasResult(id, word); };
        job.running = [this, running](const std::string& id) { return ((*m_manager).*running)(id); };
        return job;
    }
};

TEST_F(RetryWaitTest, RetriesOfAFailingSliceWaitOutTheDelayAndACancelEndsTheWait)
{
    // Both kinds go through the same check and differ in their record type, the action of their
    // slice requests, their files and the three manager methods that start, cancel and look up a
    // job.
    const testutil::FailingSliceJob kinds[] = {
        Kind<CTransferInfo>("upload", "attachFile",
                            "\"transferServer\": " + Quote(m_fixture->Url("/upload")) + ", \"files\": [" +
                                Quote(m_files->file("up.bin")) + "]",
                            &CActivateTransferManagerThread::PushStartActivateTransfer,
                            &CActivateTransferManagerThread::PushTerminateActivateTransfer,
                            &CActivateTransferManagerThread::HasActivateTransferId),
        Kind<CTransferDownloadInfo>("download", "download",
                                    "\"rootpath\": " + Quote(m_files->path()) +
                                        ", \"files\": [{\"downloadUrl\": " + Quote(m_fixture->Url("/down.bin")) +
                                        ", \"printFileName\": \"down.bin\", \"fileSize\": " +
                                        std::to_string(kFileSize) + ", \"rowID\": \"r1\"}]",
                                    &CActivateTransferManagerThread::PushStartActivateDownloadTransfer,
                                    &CActivateTransferManagerThread::PushTerminateActivateDownloadTransfer,
                                    &CActivateTransferManagerThread::HasActivateDownloadTransferId),
    };
    // The kinds run one after the other, so their slice requests do not mix on the one fixture
    // server.
    for (const testutil::FailingSliceJob& job : kinds)
        testutil::ExpectRetriesWaitOutTheDelay(*m_fixture, job, kRetryCount);
}

}  // namespace
