// The management commands in the real agent program: commands polled from the dispatch
// fixture with their results posted back, and management pages in headless Chromium
// driving /command, /schedule and /speedcheck over HTTPS.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TestUtil.h"

using testutil::AgentOptions;
using testutil::AgentProcess;
using testutil::DispatchFixture;
using testutil::ReadFile;

namespace {

class CommandProgramTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_fixture.reset(new DispatchFixture());
    }
    void TearDown() override
    {
        EndAgent();
        m_pages.clear();
        m_fixture.reset();
        testutil::AgentProgramTest::TearDown();
    }
    std::map<std::string, std::string> Results(size_t count)
    {
        std::map<std::string, std::string> results;
        m_fixture->WaitForRequests("/result", count, 60000);
        for (const auto& post : m_fixture->Requests("/result")) {
            rapidjson::Document d;
            d.Parse(post.Field("param").c_str());
            if (d.IsObject() && d["uuid"].IsString() && d["result"].IsString())
                results[d["uuid"].GetString()] = d["result"].GetString();
        }
        return results;
    }

    std::unique_ptr<DispatchFixture> m_fixture;
    std::vector<std::unique_ptr<DispatchFixture>> m_pages;
};

TEST_F(CommandProgramTest, PolledCommandsPostTheirResults)
{
    const std::string result = m_fixture->Url("/result");
    auto command = [&](const std::string& uuid, const std::string& action, const std::string& param,
                       const std::string& deviceId = "dev-1", const std::string& platform = "") {
        return "{\"uuid\":\"" + uuid + "\",\"action\":\"" + action + "\",\"deviceId\":\"" + deviceId +
               "\",\"platformVersion\":\"" + platform + "\",\"param\":" + param + ",\"resultUrl\":\"" + result + "\"}";
    };
    const std::string commands =
        "[" + command("c1", "fileCount", "\"{\\\"path\\\":\\\"/opt/corvane-agent/ssl\\\"}\"") + "," +
        command("c2", "getDefaultPathOfTarget", "\"{}\"") + "," +
        command("c3", "existdirDestination", "\"{\\\"path\\\":\\\"/opt/corvane-agent/new/folder\\\"}\"", "dev-1", "2") +
        "," + command("c4", "register", "\"{\\\"UniqueId\\\":\\\"dev-2\\\"}\"") + "," +
        command("c5", "fileCount", "\"{}\"", "dev-2") + "," +
        command("c6", "fileSearch", "\"{\\\"path\\\":\\\"/opt/corvane-agent/ssl\\\",\\\"pattern\\\":\\\"crt$\\\"}\"") +
        "]";
    m_fixture->SetScript(R"({"rules": [{"path": "/poll", "request": 1, "commands": )" + commands + "}]}");
    AgentOptions options;
    options.hostConf = "{\"host\": \"" + m_fixture->BaseUrl() + "\", \"uniqueId\": \"dev-1\", \"syncCommandUrl\": \"" +
                       m_fixture->Url("/poll") + "\", \"syncCommandDelay\": 200}";
    options.serverConf = "{\"dest_path\": \"/srv/out\"}";
    m_agent.reset(new AgentProcess(*m_ns, options));
    ASSERT_TRUE(m_agent->Start());
    std::map<std::string, std::string> results = Results(4);
    EXPECT_EQ(results.size(), 4u);
    EXPECT_EQ(results["c1"], "2");  // server.crt and server.key
    EXPECT_EQ(results["c2"], "/srv/out");
    const std::string space = "{\"value\":true,\"freeDiskSpace\":";
    EXPECT_EQ(results["c3"].compare(0, space.size(), space), 0) << results["c3"];
    EXPECT_EQ(results["c6"], "[{\"name\":\"/opt/corvane-agent/ssl/server.crt\",\"size\":" +
                                 std::to_string(ReadFile(m_agent->Path("ssl/server.crt")).size()) + "}]");
    EXPECT_EQ(results.count("c4"), 0u);
    EXPECT_EQ(results.count("c5"), 0u);
    for (const auto& post : m_fixture->Requests("/result"))
        EXPECT_NE(post.Field("param").find("\"deviceId\":\"dev-1\""), std::string::npos);
    EXPECT_GE(m_agent->Stop(), 0);
}

// Runs the page in Chromium (served by a fixture on address) and gives what it posted.
std::string RunPage(DispatchFixture& page, const std::string& html, const std::string& spki)
{
    rapidjson::StringBuffer quoted;
    rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
    writer.String(html.c_str());
    page.SetScript(std::string(R"({"rules": [{"path": "/page.html", "content_type": "text/html", "body": )") +
                   quoted.GetString() + "}]}");
    testutil::HeadlessChromium chromium(page.Url("/page.html"), std::string(),
                                        {"--ignore-certificate-errors-spki-list=" + spki});
    std::string result;
    if (page.WaitForRequests("/result", 1, 60000)) {
        for (const auto& request : page.Requests("/result"))
            result = request.body;
    }
    if (result.empty())
        result = "<no result> " + chromium.Log();
    chromium.Stop();
    return result;
}

int CountSchedules(const std::string& database, const std::string& id)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM schedule_main_table WHERE scheduleId = ?", -1, &statement,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

TEST_F(CommandProgramTest, ManagementPagesInABrowser)
{
    if (!testutil::HeadlessChromium::Available())
        GTEST_SKIP() << "chromium is not installed";
    // The pages' servers: a listed origin and an unlisted one.
    m_pages.emplace_back(new DispatchFixture("{}", "127.0.0.2"));
    m_pages.emplace_back(new DispatchFixture("{}", "127.0.0.3"));
    const std::string listed = m_pages[0]->BaseUrl();
    AgentOptions options;
    options.corvaneasConf = AgentProcess::Conf("\"managementOrigins\": [\"" + listed + "\"]");
    options.hostConf = "{\"host\": \"http://127.0.0.9:1\", \"uniqueId\": \"dev-1\"}";
    options.serverConf = "{\"ssl_port\": \"38443\"}";
    m_agent.reset(new AgentProcess(*m_ns, options));
    ASSERT_TRUE(m_agent->Start());
    const std::string spki = testutil::ShellOutput(
        "openssl x509 -in " + m_agent->Path("ssl/server.crt") +
        " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64 | tr -d '\\n'");
    const std::string before = ReadFile(m_agent->Path("host.conf"));

    auto html = [](const std::string& id) {
        return std::string(R"(<!doctype html><html><body><script>
async function post(path, action, param) {
  const form = new FormData();
  form.append('_action', action);
  form.append('_param', JSON.stringify(param));
  try { const r = await fetch('https://127.0.0.1:38443' + path, {method: 'POST', body: form});
        return {status: r.status, body: await r.text()}; }
  catch (e) { return {error: String(e)}; }
}
async function run() {
  const out = {};
  out.connect = await post('/command', 'connect', {action: 'connect', UniqueId: 'dev-1'});
  out.alive = await post('/command', 'isalive', {});
  out.insert = await post('/schedule', 'insert', {action: 'insert', 'schedule-id': ')") +
               id +
               R"(', 'rule-mode': 'min', 'rule-mode-val1': 5, 'target-url': 'http://127.0.0.2:1/u', 'send-addr': ['/tmp']});
  out.speed = await post('/speedcheck', 'uploadSpeedCheck', {action: 'uploadSpeedCheck', url: 'http://127.0.0.1:1/x', speedCheckTime: 200});
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
}
run();
</script></body></html>)";
    };
    const std::string database = m_agent->Path("scheduleInfo/schedule");

    // An unlisted page: every action refused, nothing stored or changed.
    const std::string other = RunPage(*m_pages[1], html("from-other"), spki);
    for (const char* name : {"connect", "alive", "insert", "speed"})
        EXPECT_NE(other.find("\"" + std::string(name) + "\":{\"status\":500,\"body\":\"\"}"), std::string::npos)
            << name << ": " << other;
    EXPECT_EQ(ReadFile(m_agent->Path("host.conf")), before);
    EXPECT_LE(CountSchedules(database, "from-other"), 0);

    // The listed page: "connect" stores its origin as the dispatch host.
    const std::string page = RunPage(*m_pages[0], html("from-listed"), spki);
    EXPECT_NE(page.find("\"connect\":{\"status\":200,\"body\":\"{\\\"connected\\\":true,\\\"date\\\":"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("\"alive\":{\"status\":200,\"body\":\"{\\\"connected\\\":true,\\\"date\\\":"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("\"insert\":{\"status\":200,\"body\":\"true\"}"), std::string::npos) << page;
    EXPECT_NE(page.find("\"speed\":{\"status\":200,\"body\":\"{\\\"value\\\":false,\\\"error\\\":10}\"}"),
              std::string::npos)
        << page;
    EXPECT_EQ(CountSchedules(database, "from-listed"), 1);
    EXPECT_NE(ReadFile(m_agent->Path("host.conf")).find("\"host\": \"" + listed + "\""), std::string::npos)
        << ReadFile(m_agent->Path("host.conf"));
    EXPECT_GE(m_agent->Stop(), 0);
}

}  // namespace
