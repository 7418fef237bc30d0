// Page downloads of the agent program whose runs have ended while the agent still keeps
// the jobs (their pages have not polled the end): the program's descriptors are back to
// their idle count once the runs end, whether a page time-out ended them or they completed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"

using testutil::AgentOptions;
using testutil::AgentProcess;
using testutil::JsonString;

namespace {

constexpr int kJobs = 3;
constexpr int kSessions = 4;
constexpr int kSlice = 1048576;
constexpr int kFileSize = 4 * kSlice;  // a slice for each session

class EndedJobsTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_files.reset(new testutil::TempDir());
        ASSERT_EQ(::mkdir(m_files->file("served").c_str(), 0755), 0);
        AgentOptions options;
        options.environment["CORVANE_PAGE_POLL_TIMEOUT_S"] = "2";
        m_agent.reset(new AgentProcess(*m_ns, options));
        testutil::WriteFile(m_agent->Path("property.conf"),
                            "{\"downloadSliceSize\": " + std::to_string(kSlice) +
                                ", \"downloadSessionCount\": " + std::to_string(kSessions) + ", \"debugLog\": true}");
        testutil::StandInTray::Install(m_agent->Folder());
        m_tray.reset(new testutil::StandInTray(m_agent->Folder()));
        m_tray->SetScript(R"({"rules": []})");
        ASSERT_TRUE(m_agent->Start());
        // Idle: the tray is up and the start's own connections have closed.
        ASSERT_TRUE(testutil::Eventually([&] { return m_tray->PortFromFile() != 0; }, 20000));
        int last = -1;
        ASSERT_TRUE(testutil::Eventually(
            [&] {
                const int now = Descriptors();
                const bool steady = now == last;
                last = now;
                return steady;
            },
            20000));
        m_idle = last;
    }
    void TearDown() override
    {
        StopAgent([this] {
            if (m_tray)
                m_tray->KillAll();
        });
        m_tray.reset();
        m_nginx.reset();
        testutil::AgentProgramTest::TearDown();
    }

    int Descriptors() const
    {
        const std::string folder = "/proc/" + std::to_string(m_agent->Pid()) + "/fd";
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            return -1;
        int count = 0;
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        return count;
    }
    static testutil::HttpAnswer Page(const std::string& action, const std::string& param)
    {
        return testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/webpage",
                                      {{"_action", action}, {"_param", param}}, {}, 20000);
    }
    void StartDownload(const std::string& id, const std::string& url)
    {
        const std::string param = "{\"action\":\"download\",\"transferID\":" + JsonString(id) +
                                  ",\"downloadPath\":" + JsonString(m_files->file("to-" + id)) +
                                  ",\"files\":[{\"downloadUrl\":" + JsonString(url) +
                                  ",\"printFileName\":\"f.bin\",\"fileSize\":" + std::to_string(kFileSize) + "}]}";
        const testutil::HttpAnswer answer = Page("download", param);
        ASSERT_EQ(answer.status, 200) << answer.raw;
    }
    static std::string State(const std::string& id)
    {
        return Page("downloadState", "{\"action\":\"downloadState\",\"transferID\":" + JsonString(id) + "}").body;
    }
    // The runs that have ended, by the jobs' end lines (written once the engine has ended).
    int RunsEnded() const
    {
        const std::string log = m_agent->Log("DEBUG");
        const std::string end = "CWebpageDownloadTransferThread End";
        int count = 0;
        for (size_t at = log.find(end); at != std::string::npos; at = log.find(end, at + 1))
            ++count;
        return count;
    }
    void ExpectIdleDescriptorsOnceRunsEnd()
    {
        ASSERT_TRUE(testutil::Eventually([&] { return RunsEnded() >= kJobs; }, 60000)) << RunsEnded() << " runs ended";
        EXPECT_TRUE(testutil::Eventually([&] { return Descriptors() <= m_idle; }, 30000))
            << Descriptors() << " descriptors, " << m_idle << " idle:\n"
            << testutil::ShellOutput("ls -l /proc/" + std::to_string(m_agent->Pid()) + "/fd");
    }

    std::unique_ptr<testutil::TempDir> m_files;
    std::unique_ptr<testutil::StandInTray> m_tray;
    std::unique_ptr<testutil::NginxServer> m_nginx;
    int m_idle = 0;
};

// Every slice answer is cut after its headers; each page polls once and then is gone, so
// the page time-out ends each run while the sessions retry.
TEST_F(EndedJobsTest, CutDownloadsEndedByTheirPageTimeOutKeepNoDescriptors)
{
    testutil::RawHttpServer cut;
    cut.SetDefaultResponse("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1048575/" +
                           std::to_string(kFileSize) + "\r\nContent-Length: 1048576\r\n\r\n");
    for (int i = 0; i < kJobs; ++i) {
        const std::string id = "cut-" + std::to_string(i);
        StartDownload(id, cut.Url("/f.bin"));
        ASSERT_TRUE(testutil::Eventually([&] { return State(id).find("\"transferID\"") != std::string::npos; }, 20000))
            << State(id);
    }
    ExpectIdleDescriptorsOnceRunsEnd();
    // The ended jobs are still kept for their pages.
    for (int i = 0; i < kJobs; ++i)
        EXPECT_NE(State("cut-" + std::to_string(i)).find("\"transferState\":\"Cancel\""), std::string::npos);
}

// The pages closed after the start: nobody polls the downloads, which complete.
TEST_F(EndedJobsTest, CompletedDownloadsNobodyPolledKeepNoDescriptors)
{
    testutil::NginxOptions options;
    options.root = m_files->file("served");
    m_nginx.reset(new testutil::NginxServer(options));
    const std::string data = testutil::SeededBytes(kFileSize, 3);
    testutil::WriteFile(m_files->file("served/f.bin"), data);
    for (int i = 0; i < kJobs; ++i)
        StartDownload("done-" + std::to_string(i), m_nginx->Url("/f.bin"));
    ExpectIdleDescriptorsOnceRunsEnd();
    for (int i = 0; i < kJobs; ++i)
        EXPECT_TRUE(testutil::ReadFile(m_files->file("to-done-" + std::to_string(i) + "/f.bin")) == data) << i;
    EXPECT_NE(State("done-0").find("\"transferState\":\"Complete\""), std::string::npos);
}

}  // namespace
