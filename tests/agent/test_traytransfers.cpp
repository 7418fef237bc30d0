// Transfers the agent program hands over to the real tray program (both as processes in
// private namespaces, the tray under Xvfb): a restore downloaded from nginx and a daily
// backup uploaded to the fixture server; the tray hands each job back to the agent.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tests/support/StandInTray.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A multipart field of a recorded request.
std::string Field(const std::string& request, const std::string& name)
{
    const std::string head = "name=\"" + name + "\"\r\n\r\n";
    const std::string::size_type at = request.find(head);
    if (at == std::string::npos)
        return "";
    const std::string::size_type start = at + head.size();
    return request.substr(start, request.find("\r\n--", start) - start);
}

class TrayTransfersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        m_ns.reset(new testutil::NetNamespace());
        m_ns->Enter();
        m_desktop.reset(new testutil::TrayDesktop());
        testutil::AgentOptions options;
        options.serverConf = "{\"ssl_port\": \"38443\"}";
        options.hostConf = "{\"url\": \"http://vek.example/\", \"serviceName\": \"CorvaneTest\"}";
        options.environment = m_desktop->Environment();
        options.environment["HOME"] = m_home.path();
        options.environment["XDG_CONFIG_HOME"] = m_home.file(".config");
        options.environment["XDG_DATA_HOME"] = m_home.file(".local/share");
        options.environment["XDG_CACHE_HOME"] = m_home.file(".cache");
        options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        ASSERT_EQ(symlink(CORVANEST_PATH, m_agent->Path("corvanest.bin").c_str()), 0);
        testutil::WriteFile(m_agent->Path("property.conf"),
                            "{\"downloadSliceSize\":65536,\"downloadSessionCount\":3,\"uploadSliceSize\":65536,"
                            "\"uploadSessionCount\":3,\"transferStatusDelay\":200}");
        ASSERT_TRUE(m_agent->Start());
        // The agent starts the tray and reaches it over HTTPS.
        ASSERT_TRUE(Eventually([&]() {
            return testutil::HttpGet("127.0.0.1", 38080, "/info")
                       .body.find("\"corvanest_connection\": \"Succeeded\"") != std::string::npos;
        })) << m_agent->ErrorLog();
        // Signing in starts the tray (when the agent has not yet) and hands the user over.
        const std::string answer = Send(
            "login", R"({"action":"login","id":"alice","url":"http://vek.example/","syncUrl":"http://127.0.0.1:9/s"})");
        ASSERT_NE(answer.find("\"value\":true"), std::string::npos) << answer << m_agent->ErrorLog();
        ASSERT_TRUE(Eventually([&]() { return TrayCommand("getLoginId") == "alice"; })) << TrayCommand("getLoginId");
    }
    void TearDown() override
    {
        if (m_agent) {
            if (m_agent->IsRunning())
                m_agent->Stop();
            const std::string reports = m_agent->SanitizerReports();
            m_agent.reset();
            EXPECT_EQ(reports, "");
        }
        m_fixture.reset();
        m_desktop.reset();
        m_ns.reset();
    }

    static std::string Send(const std::string& action, const std::string& param)
    {
        const testutil::HttpAnswer answer =
            testutil::HttpPostForm("127.0.0.1", 38080, "/send", {{"_action", action}, {"_param", param}}, {}, 60000);
        return answer.body;
    }
    // The tray's own /command over HTTPS, trusting the installation's certificate.
    std::string TrayCommand(const std::string& action)
    {
        const std::string port = testutil::ReadFile(m_agent->Path("trayport"));
        if (std::atoi(port.c_str()) <= 0)
            return "";
        return testutil::ShellOutput("curl -sS --max-time 10 -H " +
                                     testutil::ShellQuote(testutil::RunningTraySecretHeader()) + " --cacert " +
                                     m_agent->Path("ssl/server.crt") + " --form-string _action=" + action +
                                     " https://127.0.0.1:" + std::to_string(std::atoi(port.c_str())) + "/command 2>&1");
    }
    // The download jobs the agent still runs ("'id','id'").
    static std::string AgentDownloadIds()
    {
        return testutil::HttpPostForm("127.0.0.1", 38080, "/trayTransferResult",
                                      {{"_action", "getDownloadTransferIds"}, {"_transferId", ""}},
                                      {testutil::RunningTraySecretHeader()})
            .body;
    }
    // Rows left in the tables of every store file in the agent folder.
    std::string StoredRows()
    {
        std::string rows;
        boost::system::error_code ec;
        for (boost::filesystem::recursive_directory_iterator it(m_agent->Folder(), ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string path = it->path().string();
            if (!boost::filesystem::is_regular_file(it->path()) ||
                testutil::ReadFile(path).compare(0, 15, "SQLite format 3") != 0)
                continue;
            ++m_storeFiles;
            const std::string tables = testutil::ShellOutput("sqlite3 " + path + " .tables");
            std::string::size_type at = 0;
            while (at < tables.size()) {
                const std::string::size_type start = tables.find_first_not_of(" \n", at);
                if (start == std::string::npos)
                    break;
                const std::string::size_type stop = tables.find_first_of(" \n", start);
                const std::string table = tables.substr(start, stop - start);
                at = stop;
                const std::string count =
                    testutil::ShellOutput("sqlite3 " + path + " 'SELECT count(*) FROM \"" + table + "\"'");
                if (std::atoi(count.c_str()) != 0)
                    rows += it->path().filename().string() + ":" + table + "=" + count + " ";
            }
        }
        return rows;
    }

    int m_storeFiles = 0;
    testutil::TempDir m_home;
    testutil::TempDir m_files;
    std::unique_ptr<testutil::NetNamespace> m_ns;
    std::unique_ptr<testutil::TrayDesktop> m_desktop;
    std::unique_ptr<testutil::AgentProcess> m_agent;
    std::unique_ptr<testutil::FixtureServer> m_fixture;
};

TEST_F(TrayTransfersTest, RestoreIsDownloadedByTheTrayAndTheAgentDropsItsJob)
{
    // The file answers are held until the test has seen the agent keep the job: on a busy
    // machine the whole restore could otherwise come and go between two looks.
    testutil::FixtureOptions options;
    options.script = R"({"rules":[{"action":"download","hold":true}]})";
    m_fixture.reset(new testutil::FixtureServer(options));
    const std::vector<std::pair<std::string, std::string>> files = {{"zero.bin", ""},
                                                                    {"one.bin", "1"},
                                                                    {"slice.bin", testutil::PatternBytes(50000, 3)},
                                                                    {"many.bin", testutil::PatternBytes(700000, 4)}};
    std::string list;
    for (const auto& f : files) {
        testutil::WriteFile(m_fixture->StoragePath(f.first), f.second);
        list += std::string(list.empty() ? "" : ",") + "{\"printFileName\":\"" + f.first +
                "\",\"fileSize\":" + std::to_string(f.second.size()) + ",\"downloadUrl\":\"" +
                m_fixture->Url("/" + f.first) + "\"}";
    }
    const std::string target = m_files.file("restored");
    ASSERT_TRUE(boost::filesystem::create_directories(target));
    const std::string param =
        "{\"action\":\"restore\",\"userId\":\"alice\",\"rootpath\":\"" + target + "\",\"files\":[" + list + "]}";
    ASSERT_NE(Send("restore", param).find("true"), std::string::npos);
    // The agent keeps its job (under the user's id) while the tray runs it ...
    ASSERT_TRUE(Eventually([&]() { return AgentDownloadIds().find("'alice'") != std::string::npos; }))
        << AgentDownloadIds();
    m_fixture->SetScript("{}");
    // ... and drops it when the tray hands it back.
    ASSERT_TRUE(Eventually([&]() { return AgentDownloadIds().empty(); })) << m_agent->ErrorLog();
    for (const auto& f : files) {
        EXPECT_TRUE(testutil::ReadFile(target + "/" + f.first) == f.second) << f.first;
        EXPECT_EQ(testutil::FileMode(target + "/" + f.first), 0644) << f.first;
    }
    EXPECT_FALSE(boost::filesystem::exists(target + "/many.bin.cvn"));
    EXPECT_TRUE(Eventually([&]() { return StoredRows().empty(); })) << StoredRows();
    EXPECT_GE(m_storeFiles, 3);
}

TEST_F(TrayTransfersTest, DailyBackupIsUploadedByTheTrayAndItsLastTimeShows)
{
    m_fixture.reset(new testutil::FixtureServer());
    testutil::RawHttpServer callback;
    callback.SetDefaultResponse(testutil::RawHttpServer::Response(200));
    const std::string src = m_files.file("src");
    ASSERT_TRUE(boost::filesystem::create_directories(src + "/sub"));
    const std::string big = testutil::PatternBytes(300000, 5);
    testutil::WriteFile(src + "/a.txt", "alpha");
    testutil::WriteFile(src + "/sub/b.bin", big);

    // Due this minute (local time): the agent starts it at once.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_sec >= 55) {
        std::this_thread::sleep_for(std::chrono::seconds(61 - local.tm_sec));
        now = std::time(nullptr);
        localtime_r(&now, &local);
    }
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    const std::string schedule = "{\"action\":\"insertSchedule\",\"userId\":\"alice\",\"backupId\":\"SCH-E2E\","
                                 "\"uploadUrl\":\"" +
                                 m_fixture->Url("/upload") + "\",\"callbackUrl\":\"" + callback.Url("/backup") +
                                 "\",\"backupPath\":[\"" + src + "\"],\"backupHour\":" + std::to_string(local.tm_hour) +
                                 ",\"backupMin\":" + std::to_string(local.tm_min) + "}";
    ASSERT_NE(Send("insertSchedule", schedule).find("true"), std::string::npos);
    EXPECT_NE(TrayCommand("getDailyBackupSchedule").find("\"backupId\":\"SCH-E2E\""), std::string::npos);

    // The end report comes after the last file.
    ASSERT_TRUE(Eventually([&]() {
        for (const std::string& request : callback.Requests())
            if (Field(request, "_params").find("\"status\":\"end\"") != std::string::npos)
                return true;
        return false;
    })) << m_agent->ErrorLog();
    const std::string stored = "SCH-E2E/" + std::string(day);
    EXPECT_EQ(testutil::ReadFile(m_fixture->StoragePath(stored + "/a.txt")), "alpha");
    EXPECT_TRUE(testutil::ReadFile(m_fixture->StoragePath(stored + "/sub/b.bin")) == big);
    ASSERT_EQ(callback.Requests().size(), 2u);
    EXPECT_EQ(Field(callback.Requests()[0], "_params")
                  .find("{\"status\":\"start\",\"userId\":\"alice\","
                        "\"backupId\":\"SCH-E2E\",\"time\":"),
              0u)
        << callback.Requests()[0];

    // The tray's schedule list shows the run's start as the last transfer time.
    std::string shown;
    EXPECT_TRUE(Eventually(
        [&]() {
            shown = TrayCommand("getDailyBackupSchedule");
            const std::string::size_type at = shown.find("\"lastBackupTime\":");
            return at != std::string::npos && std::atoll(shown.c_str() + at + 17) >= static_cast<long long>(now) - 120;
        },
        60000))
        << shown;
    EXPECT_TRUE(Eventually([&]() { return StoredRows().empty(); })) << StoredRows();
}

}  // namespace
