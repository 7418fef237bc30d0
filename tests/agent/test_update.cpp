// The agent's /update module and its download job in a program linking the agent code:
// its own local server, nginx (or a raw server) as the package server, a real transfer
// store, the package saved into the agent folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "agent/core/AgentAnswers.h"
#include "agent/web/CCorvUpdateModule.h"
#include "agent/web/CUpdateTransferManager.h"
#include "common/core/CCorvaneFile.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TrayLibraryTest.h"

using testutil::HttpAnswer;

namespace {

const std::string kFailure = FailureAnswerText();

std::string RandomBytes(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 0x2545F491u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return bytes;
}

bool PathExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string IsDownload(int code)
{
    return SuccessAnswerText("{\"value\":true,\"isDownload\":" + std::to_string(code) + "}");
}
std::string IsExecute(int code)
{
    return SuccessAnswerText("{\"value\":true,\"isExecute\":" + std::to_string(code) + "}");
}

class UpdateTest : public testutil::TrayLibraryTest {
protected:
    void SetUp() override
    {
        TrayLibraryTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(CTransferInfoDBManager::Instance()->CreateTable("/opt/corvane-agent"));
        m_packages.reset(new testutil::TempDir());
    }
    void TearDown() override
    {
        CUpdateTransferManager::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        m_nginx.reset();
        TrayLibraryTest::TearDown();
    }
    testutil::NginxServer& Nginx(long long limitRate = 0)
    {
        if (!m_nginx) {
            testutil::NginxOptions options;
            options.root = m_packages->path();
            options.limitRate = limitRate;
            m_nginx.reset(new testutil::NginxServer(options));
        }
        return *m_nginx;
    }
    static HttpAnswer Update(const std::string& action, const std::string& param)
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/update", {{"_action", action}, {"_param", param}}, {},
                                      40000);
    }
    static std::string Offer(const std::string& version, const std::string& url, const std::string& name,
                             const std::string& id = "pkg-1", const std::string& extra = std::string())
    {
        return R"({"action":"update","version":")" + version + R"(","transferID":")" + id + R"(","downloadUrl":")" +
               url + R"(","printFileName":")" + name + "\"" + extra + "}";
    }
    static std::string Execute(const std::string& version)
    {
        return R"({"action":"updateExecute","version":")" + version + "\"}";
    }
    // Waits until the manager remembers a fetched package of that version.
    static bool WaitFetched(const std::wstring& version, int timeoutMs = 60000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (CUpdateTransferManager::Instance()->GetUpdateFileDownloadVersion() != version ||
               CUpdateTransferManager::Instance()->IsRunning()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::unique_ptr<testutil::TempDir> m_packages;
    std::unique_ptr<testutil::NginxServer> m_nginx;
};

TEST(UpdateVersion, ComponentsCompareFromTheLeft)
{
    struct Case {
        const wchar_t* reference;
        const wchar_t* offered;
        bool newer;
    } cases[] = {
        {L"1.1.3.357", L"1.1.3.357", false}, {L"1.1.3.357", L"1.0.4.0", false}, {L"1.1.3.357", L"1.1.3.358", true},
        {L"1.1.3.357", L"1.2", true},        {L"1.1.3.357", L"2", true},        {L"1.1.3.357", L"abc", false},
        {L"1.2", L"1.2.0.0", false},         {L"1.2.0.0", L"1.2.0.1", true},    {L"", L"0.0.0.1", true},
        {L"1.1.3.357", L"1.1.2.999", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCorvUpdateModule::UpdateVersionCheck(c.reference, c.offered), c.newer)
            << std::string(c.reference, c.reference + wcslen(c.reference)) << " "
            << std::string(c.offered, c.offered + wcslen(c.offered));
}

TEST_F(UpdateTest, ThePackageSizeComesFromTheRangedProbe)
{
    testutil::RawHttpServer server;
    server.AddResponse(testutil::RawHttpServer::Response(206, "ab", {"Content-Range: bytes 0-1/1000"}));
    server.AddResponse(testutil::RawHttpServer::Response(200, "whole body"));
    EXPECT_EQ(CCorvUpdateModule::GetServerFileSize(Utf8ToWide(server.Url("/pkg.bin"))), 1000u);
    EXPECT_NE(server.LastRequest().find("\r\nRange: bytes=0-1\r\n"), std::string::npos) << server.LastRequest();
    EXPECT_EQ(CCorvUpdateModule::GetServerFileSize(Utf8ToWide(server.Url("/pkg.bin"))),
              CCorvUpdateModule::UNKNOWN_SIZE);
    EXPECT_EQ(CCorvUpdateModule::GetServerFileSize(L"http://127.0.0.1:9/none"), CCorvUpdateModule::UNKNOWN_SIZE);
}

TEST_F(UpdateTest, RefusalsAndCodesBeforeAnyFetch)
{
    testutil::RawHttpServer noSize;
    noSize.SetDefaultResponse(testutil::RawHttpServer::Response(200, "x"));
    const std::string url = noSize.Url("/pkg.bin");
    testutil::WriteFile(Path("mine.bin"), "mine");
    struct Case {
        const char* action;
        std::string param;
        std::string raw;
    } cases[] = {
        {"updateExecute", Execute("1.2.0.0"), IsExecute(2)},
        {"update", Offer("1.1.3.357", url, "pkg.bin"), IsDownload(4)},
        {"update", Offer("1.0.4.0", url, "pkg.bin"), IsDownload(4)},
        {"update", Offer("1.2.0.0", url, "pkg.bin", ""), kFailure},
        {"update", Offer("1.2.0.0", url, "../pkg.bin"), kFailure},
        {"update", Offer("1.2.0.0", url, ".."), kFailure},
        {"update", Offer("1.2.0.0", url, ""), kFailure},
        {"update", R"({"action":"updateExecute","version":"9"})", kFailure},
        {"update", "[1,2]", kFailure},
        // Without a size nothing is fetched.
        {"update", Offer("1.2.0.0", url, "pkg.bin"), IsDownload(2)},
        // An existing file of the agent folder is never replaced.
        {"update", Offer("1.2.0.0", url, "mine.bin"), IsDownload(2)},
        {"updateCancel", R"({"action":"update","transferID":"pkg-1"})", kFailure},
        {"updateCancel", R"({"action":"updateCancel","transferID":"pkg-1"})", SuccessAnswerText("")},
        {"Update", Offer("1.2.0.0", url, "pkg.bin"), kFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.param);
        EXPECT_EQ(Update(c.action, c.param).raw, c.raw);
    }
    EXPECT_EQ(testutil::ReadFile(Path("mine.bin")), "mine");
    const std::string errors = testutil::ShellOutput("cat " + LogFolder() + "/CORVANE/*_ERROR.LOG");
    EXPECT_NE(errors.find("not a plain file name: ../pkg.bin"), std::string::npos) << errors;
    // Only the size probe reached the package server: one per offer that got that far.
    for (const std::string& request : noSize.Requests())
        EXPECT_NE(request.find("Range: bytes=0-1"), std::string::npos);
    EXPECT_FALSE(CUpdateTransferManager::Instance()->IsRunning());
}

TEST_F(UpdateTest, APackageIsFetchedOnceSavedAndNeverReplaced)
{
    const std::string content = RandomBytes(3 * 1024 * 1024 + 17);
    testutil::WriteFile(m_packages->file("pkg.bin"), content);
    const std::string url = Nginx().Url("/pkg.bin");
    // The page's own "files" and "downloadPath" are replaced by the agent's.
    EXPECT_EQ(
        Update(
            "update",
            Offer("1.2.0.0", url, "pkg.bin", "pkg-1",
                  R"(,"downloadPath":"/tmp","files":[{"downloadUrl":"http://127.0.0.1:9/x","printFileName":"evil"}])"))
            .raw,
        IsDownload(1));
    ASSERT_TRUE(WaitFetched(L"1.2.0.0"));
    EXPECT_EQ(testutil::ReadFile(Path("pkg.bin")), content);
    EXPECT_EQ(static_cast<mode_t>(testutil::FileMode(Path("pkg.bin")) & 0777), CCorvaneFile::FinalMode());
    EXPECT_TRUE(testutil::ShellOutput("ls -a /opt/corvane-agent | grep -e '\\.update' -e '\\.cvn' || true").empty());
    std::shared_ptr<CUpdateTransferManager> manager = CUpdateTransferManager::Instance();
    EXPECT_EQ(manager->GetFileName(), L"pkg.bin");
    EXPECT_EQ(manager->GetFilePath(), L"/opt/corvane-agent/pkg.bin");
    EXPECT_EQ(manager->GetFileFullPath(), L"/opt/corvane-agent/pkg.bin");
    EXPECT_FALSE(PathExists("/tmp/evil"));

    EXPECT_EQ(Update("updateExecute", Execute("1.2.0.0")).raw, SuccessAnswerText(""));
    EXPECT_EQ(Update("update", Offer("1.2.0.0", url, "pkg.bin")).raw, IsDownload(3));
    // A newer offer under the name of a file that exists: nothing is fetched or replaced.
    EXPECT_EQ(Update("update", Offer("1.2.0.1", url, "pkg.bin")).raw, IsDownload(2));
    EXPECT_EQ(testutil::ReadFile(Path("pkg.bin")), content);
    ::unlink(Path("pkg.bin").c_str());
    EXPECT_EQ(Update("updateExecute", Execute("1.2.0.0")).raw, IsExecute(10));
    EXPECT_EQ(Update("updateExecute", Execute("1.1.3.357")).raw, IsExecute(3));
}

TEST_F(UpdateTest, NamesOfTheInstallationAreRefusedPresentOrNot)
{
    testutil::WriteFile(m_packages->file("pkg.bin"), RandomBytes(64 * 1024 + 3));
    testutil::WriteFile(m_packages->file("refused.bin"), "package");
    const std::string refused = Nginx().Url("/refused.bin");
    // The tray's program is missing: its name stays the installation's all the same.
    ASSERT_EQ(::unlink(Path("corvanest.bin").c_str()), 0);
    struct Case {
        const char* name;
        bool present;
    } cases[] = {
        {"corvaneas.conf", true},
        {"store.key", true},
        {"transferInfo", true},
        {"ssl", true},
        {"log", true},
        {"corvanest.bin", false},
        {"corvaneas.bin", false},
        {"property.conf", false},
        {"server.conf", false},
        {"host.conf", false},
        {"corvaneas.pid", false},
        {"trayport", false},
        {"scheduleInfo", false},
        {"mftInfo", false},
        {"corvaneas.conf.bak", false},
        {"CORVANE", false},
        {"xvfb.pid", false},
        {"xvfb.display", false},
    };
    const std::string listing = "ls -a /opt/corvane-agent";
    const std::string before = testutil::ShellOutput(listing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(PathExists(Path(c.name)), c.present);
        const std::string content = c.present ? testutil::ShellOutput("cat " + Path(c.name) + " 2>/dev/null") : "";
        EXPECT_EQ(Update("update", Offer("1.2.0.0", refused, c.name)).raw, kFailure);
        EXPECT_EQ(PathExists(Path(c.name)), c.present);
        EXPECT_EQ(testutil::ShellOutput("cat " + Path(c.name) + " 2>/dev/null"), content);
    }
    EXPECT_EQ(testutil::ShellOutput(listing), before);
    const std::string errors = testutil::ShellOutput("cat " + LogFolder() + "/CORVANE/*_ERROR.LOG");
    EXPECT_NE(errors.find("a name of the installation's own files: corvanest.bin"), std::string::npos) << errors;

    // An ordinary name is fetched; nothing was asked of the package server before it.
    EXPECT_EQ(Update("update", Offer("1.2.0.0", Nginx().Url("/pkg.bin"), "corvaneas-1.2.0.0.bin")).raw, IsDownload(1));
    ASSERT_TRUE(WaitFetched(L"1.2.0.0"));
    EXPECT_EQ(testutil::ReadFile(Path("corvaneas-1.2.0.0.bin")), testutil::ReadFile(m_packages->file("pkg.bin")));
    for (const testutil::NginxRequest& request : Nginx().Requests())
        EXPECT_EQ(request.uri, "/pkg.bin");
}

TEST_F(UpdateTest, AFileAppearingDuringTheDownloadFailsItAndStays)
{
    testutil::WriteFile(m_packages->file("slow.bin"), RandomBytes(2 * 1024 * 1024));
    const std::string url = Nginx(512 * 1024).Url("/slow.bin");
    EXPECT_EQ(Update("update", Offer("1.3.0.0", url, "slow.bin")).raw, IsDownload(1));
    EXPECT_EQ(Update("update", Offer("1.4.0.0", url, "other.bin", "pkg-2")).raw, IsDownload(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(CUpdateTransferManager::Instance()->IsRunning());
    testutil::WriteFile(Path("slow.bin"), "mine");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CUpdateTransferManager::Instance()->IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testutil::ReadFile(Path("slow.bin")), "mine");
    EXPECT_EQ(CUpdateTransferManager::Instance()->GetUpdateFileDownloadVersion(), L"");
    EXPECT_TRUE(testutil::ShellOutput("ls -a /opt/corvane-agent | grep -e '\\.update' -e '\\.cvn' || true").empty());
    std::string state;
    EXPECT_EQ(CUpdateTransferManager::Instance()->UpdateFileDownloadState("pkg-1", state), 5);
}

TEST_F(UpdateTest, ThePartialFileIsTheNameWithCvnNumberedWhileTaken)
{
    testutil::WriteFile(m_packages->file("slow.bin"), RandomBytes(4 * 1024 * 1024));
    const std::string url = Nginx(256 * 1024).Url("/slow.bin");
    struct Case {
        std::vector<std::string> taken;  // partial names already in the folder
        std::string partial;
    } cases[] = {
        {{}, "slow.bin.cvn"},
        {{"slow.bin.cvn"}, "slow.bin.cvn1"},
        {{"slow.bin.cvn", "slow.bin.cvn1"}, "slow.bin.cvn2"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : c.taken)
            testutil::WriteFile(Path(name), "old " + name);
        EXPECT_EQ(Update("update", Offer("1.3.0.0", url, "slow.bin")).raw, IsDownload(1)) << c.partial;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!PathExists(Path(c.partial)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(PathExists(Path(c.partial))) << c.partial;
        EXPECT_EQ(testutil::ShellOutput("ls -a /opt/corvane-agent | grep -c '\\.cvn' || true"),
                  std::to_string(c.taken.size() + 1) + "\n")
            << c.partial;
        EXPECT_EQ(Update("updateCancel", R"({"action":"updateCancel","transferID":"pkg-1"})").raw,
                  SuccessAnswerText(""));
        EXPECT_FALSE(CUpdateTransferManager::Instance()->IsRunning());
        for (const std::string& name : c.taken) {
            EXPECT_EQ(testutil::ReadFile(Path(name)), "old " + name);
            ::unlink(Path(name).c_str());
        }
        EXPECT_FALSE(PathExists(Path("slow.bin")));
    }
}

TEST_F(UpdateTest, TheBytesGoIntoThePartialFileAndNothingElse)
{
    // Three slices of 2 MiB at most; the answers from the fourth request of the package
    // (the size probe is the first) are held, so one slice stays open.
    testutil::FixtureServer fixture;
    const size_t slice = 2 * 1024 * 1024;
    const std::string content = RandomBytes(2 * slice + slice / 2);
    testutil::WriteFile(fixture.StoragePath("pkg.bin"), content);
    fixture.SetScript(R"({"rules": [{"action": "download", "from": 4, "delay_ms": 600000}]})");
    testutil::WriteFile(Path("pkg.bin.cvn"), "old");
    EXPECT_EQ(Update("update", Offer("1.3.0.0", fixture.Url("/pkg.bin"), "pkg.bin")).raw, IsDownload(1));
    // The slices that arrived are in the partial file while the package is not complete.
    auto arrived = [&]() {
        const std::string partial = testutil::ReadFile(Path("pkg.bin.cvn1"));
        int slices = 0;
        for (size_t start = 0; start < content.size(); start += slice) {
            const size_t length = std::min(slice, content.size() - start);
            slices += partial.size() >= start + length && partial.compare(start, length, content, start, length) == 0;
        }
        return slices;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (arrived() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(arrived(), 2);
    EXPECT_TRUE(CUpdateTransferManager::Instance()->IsRunning());
    EXPECT_EQ(testutil::FileMode(Path("pkg.bin.cvn1")) & 0777, 0600);
    // Beside the partial file nothing of the package is in the folder, not even its name.
    const std::string listing = "ls -a /opt/corvane-agent | grep pkg.bin";
    EXPECT_EQ(testutil::ShellOutput(listing), "pkg.bin.cvn\npkg.bin.cvn1\n");
    EXPECT_EQ(Update("updateCancel", R"({"action":"updateCancel","transferID":"pkg-1"})").raw, SuccessAnswerText(""));
    EXPECT_FALSE(CUpdateTransferManager::Instance()->IsRunning());
    // The cancel leaves the partial file with what arrived, and nothing else.
    EXPECT_EQ(testutil::ShellOutput(listing), "pkg.bin.cvn\npkg.bin.cvn1\n");
    EXPECT_EQ(arrived(), 2);
    EXPECT_EQ(testutil::ReadFile(Path("pkg.bin.cvn")), "old");
}

TEST_F(UpdateTest, CancelStopsTheRunningDownloadOfItsId)
{
    // Two minutes' worth at the server's rate: a cancel that waited for the end would take them.
    testutil::WriteFile(m_packages->file("slow.bin"), RandomBytes(4 * 1024 * 1024));
    const std::string url = Nginx(32 * 1024).Url("/slow.bin");
    EXPECT_EQ(Update("update", Offer("1.3.0.0", url, "slow.bin")).raw, IsDownload(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(CUpdateTransferManager::Instance()->IsRunning());
    // Another id leaves it running.
    EXPECT_EQ(Update("updateCancel", R"({"action":"updateCancel","transferID":"other"})").raw, SuccessAnswerText(""));
    EXPECT_TRUE(CUpdateTransferManager::Instance()->IsRunning());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Update("updateCancel", R"({"action":"updateCancel","transferID":"pkg-1"})").raw, SuccessAnswerText(""));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
    EXPECT_FALSE(CUpdateTransferManager::Instance()->IsRunning());
    EXPECT_FALSE(PathExists(Path("slow.bin")));
    EXPECT_EQ(CUpdateTransferManager::Instance()->GetUpdateFileDownloadVersion(), L"");
}

}  // namespace
