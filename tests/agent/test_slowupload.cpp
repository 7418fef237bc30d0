// Slice uploads to a destination behind a thin link (128 kbit/s, shaped on the veth pair
// to another machine). A slice whose bytes are handed over but still on their way is not
// cut: neither through the agent's relay, which takes the slice at once and answers only
// once the destination has, nor directly. A destination that takes every byte and never
// answers still fails the slice after its time-out, and the slice is sent again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/stat.h>

#include <curl/curl.h>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/PeerMachine.h"
#include "tests/upload/UploadTestSupport.h"

using namespace uploadtest;
using testutil::FixtureRequest;
using testutil::PeerMachine;

namespace {

const std::string kVia = "http://127.0.0.1:38080/viatransfer";

std::string Errors(const Job& job)
{
    std::string out;
    for (const CTransferError& e : job.job->Confirmations())
        out += WideToUtf8(e.GetErrorFunction() + L": " + e.GetErrorMessage() + L" [" + e.GetStatusCodeString() + L"] " +
                          e.GetResponse()) +
               "\n";
    return out;
}

struct SlowLinkCase {
    const char* name;
    bool relayed;
    const char* script;  // the destination's script
    size_t fileSize;     // one slice
    int timeoutSeconds;  // "socketTimeoutSecond": the floor of a slice's wait for its answer
    bool answered;       // false: the destination never answers a slice
};

// 128 KiB take 8 s over the link, far longer than the 3 s a slice's answer is awaited.
const SlowLinkCase kCases[] = {
    {"Relayed", true, "{}", 131072, 3, true},
    {"Direct", false, "{}", 131072, 3, true},
    {"DirectNeverAnswered", false, R"({"rules": [{"action": "attachFile", "silent": true}]})", 16384, 3, false},
};

class SlowLinkUploadTest : public testutil::AgentProgramFixture<::testing::TestWithParam<int>> {
protected:
    void SetUp() override
    {
        testutil::AgentProgramFixture<::testing::TestWithParam<int>>::SetUp();
        if (IsSkipped())
            return;
        m_peer.reset(new PeerMachine(*m_ns));
        if (!m_peer->Ready())
            GTEST_SKIP() << "no veth pair";
        const std::string device = testutil::ShellOutput(m_ns->ExecPrefix() + "ip -o -4 addr show to " +
                                                         PeerMachine::kHostAddress + "/32 | awk '{print $2}'");
        ASSERT_FALSE(device.empty());
        ASSERT_EQ(
            testutil::Shell(m_ns->ExecPrefix() + "tc qdisc add dev " + device.substr(0, device.find_first_of("\n@")) +
                            " root tbf rate 128kbit burst 4kb latency 400ms"),
            0);
        testutil::FixtureOptions options;
        options.host = PeerMachine::kPeerAddress;
        options.script = kCases[GetParam()].script;
        // The fixture lives while the thread that started it does: one that stays in the
        // peer's namespace until the test ends.
        int peerNamespace = -1;
        m_peer->Run([&]() { peerNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); });
        ASSERT_GE(peerNamespace, 0);
        m_fixtureThread = std::thread([this, options, peerNamespace]() {
            std::unique_lock<std::mutex> lock(m_lock);
            if (setns(peerNamespace, CLONE_NEWNET) == 0)
                m_fixture.reset(new testutil::FixtureServer(options));
            close(peerNamespace);
            m_started = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this]() { return m_stop; });
            m_fixture.reset();
        });
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this]() { return m_started; });
        ASSERT_TRUE(m_fixture);
        m_dest = m_work.file("relay");
        mkdir(m_dest.c_str(), 0755);
    }
    void TearDown() override
    {
        EndAgent();
        if (m_fixtureThread.joinable()) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_stop = true;
            }
            m_changed.notify_all();
            m_fixtureThread.join();
        }
        m_peer.reset();
        testutil::AgentProgramFixture<::testing::TestWithParam<int>>::TearDown();
    }
    void StartRelay()
    {
        testutil::AgentOptions options;
        options.serverConf = "{\"dest_path\": \"" + m_dest + "\", \"ssl_port\": \"38443\"}";
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        ASSERT_TRUE(m_agent->Start());
    }

    testutil::TempDir m_work;
    std::string m_dest;
    std::unique_ptr<PeerMachine> m_peer;
    std::unique_ptr<testutil::FixtureServer> m_fixture;
    std::thread m_fixtureThread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_stop = false;
};

TEST_P(SlowLinkUploadTest, TheSliceWaitsForItsBytesToArriveThenForItsAnswer)
{
    const SlowLinkCase& c = kCases[GetParam()];
    if (c.relayed)
        StartRelay();
    Job job(Settings(*m_fixture, m_work, 1, static_cast<int64_t>(c.fileSize)));
    job.settings->SetSocketTimeoutSecond(c.timeoutSeconds);
    const std::string path = m_work.file("thin.bin");
    const std::string data = Bytes(c.fileSize, 3);
    testutil::WriteFile(path, data);
    CUploadFileInfoPtr file = job.AddFile(path, m_fixture->Url("/upload"));
    if (c.relayed)
        file->SetViaUrl(Utf8ToWide(kVia));
    if (c.answered) {
        ASSERT_TRUE(job.RunToEnd(std::chrono::seconds(120)));
        EXPECT_EQ(job.EndState(), "completed") << Errors(job);
        // Sent once, and answered.
        const std::vector<FixtureRequest> slices = m_fixture->Requests("attachFile");
        ASSERT_EQ(slices.size(), 1u) << testutil::DescribeRequestsOf(slices, "thin.bin");
        EXPECT_EQ(slices[0].status, 200);
        EXPECT_TRUE(testutil::ReadFile(m_fixture->StoragePath("thin.bin")) == data);
        return;
    }
    // Every byte arrives each time; the slice fails as timed out and is sent again.
    job.job->SetConfirm(testutil::TestTransferJob::CONFIRM_RETRY);
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(testutil::Eventually([&]() { return m_fixture->Requests("attachFile").size() >= 2; }, 120000))
        << Errors(job);
    for (const FixtureRequest& slice : m_fixture->Requests("attachFile")) {
        EXPECT_EQ(slice.fileLength, static_cast<long long>(c.fileSize));
        EXPECT_EQ(slice.status, 0);
    }
    const std::vector<CTransferError> errors = job.job->Confirmations();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].GetStatusCode(), CURLE_OPERATION_TIMEDOUT) << Errors(job);
}

INSTANTIATE_TEST_SUITE_P(SlowLink, SlowLinkUploadTest, ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return kCases[info.param].name; });

}  // namespace
