// The remote command executor in-process: commands built from text (or polled from the
// dispatch fixture), results posted to the fixture's recorder path, inside a fresh
// network namespace.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <rapidjson/document.h>

#include "agent/command/CExecuteCommandThread.h"
#include "agent/core/CIotConfig.h"
#include "agent/core/CMongooseServer.h"
#include "common/core/CorvUtility.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/FixtureServer.h"

using testutil::DispatchFixture;
using testutil::ReadFile;
using testutil::ScriptedRequest;
using testutil::WriteFile;

namespace {

const char* kAccept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                      "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

std::string Quote(const std::string& text)
{
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return out.GetString();
}

class ExecutorTest : public testutil::AgentLibraryTest {
protected:
    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        if (IsSkipped())
            return;
        m_fixture.reset(new DispatchFixture());
    }
    void TearDown() override
    {
        testutil::AgentLibraryTest::TearDown();
        m_fixture.reset();
    }
    void Registered(const std::string& uniqueId, const std::string& extraConf = std::string())
    {
        WriteConf(extraConf);
        WriteFile(Path("host.conf"),
                  "{\"host\": \"" + m_fixture->BaseUrl() + "\", \"uniqueId\": \"" + uniqueId + "\"}");
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
    }
    // A command object's text; paramJson is the JSON text of "param" (a string usually).
    std::string Command(const std::string& action, const std::string& paramJson, const std::string& deviceId = "dev-1",
                        const std::string& uuid = "u1", const std::string& platformVersion = "")
    {
        return "{\"action\":" + Quote(action) + ",\"uuid\":" + Quote(uuid) + ",\"deviceId\":" + Quote(deviceId) +
               ",\"platformVersion\":" + Quote(platformVersion) + ",\"param\":" + paramJson +
               ",\"resultUrl\":" + Quote(m_fixture->Url("/result")) + "}";
    }
    // Runs the command on its thread to the end; the erase callback counts into erased.
    void Execute(const std::string& text)
    {
        auto command = std::make_shared<CExecuteCommandThread>(Utf8ToWide(text));
        command->SetEraseCommandCallback([this](std::wstring id) {
            m_erased.push_back(WideToUtf8(id));
            return true;
        });
        command->Run();
        command->join();
    }
    // Runs a command with param (an object's JSON text) and gives the posted result text.
    std::string Result(const std::string& action, const std::string& param, const std::string& platformVersion = "")
    {
        m_fixture->ClearLog();
        Execute(Command(action, Quote(param), "dev-1", "u1", platformVersion));
        auto posts = m_fixture->Requests("/result");
        if (posts.size() != 1)
            return "<" + std::to_string(posts.size()) + " posts>";
        rapidjson::Document d;
        d.Parse(posts[0].Field("param").c_str());
        return d.IsObject() && d.HasMember("result") && d["result"].IsString() ? d["result"].GetString() : "<bad>";
    }

    std::unique_ptr<DispatchFixture> m_fixture;
    std::vector<std::string> m_erased;
};

TEST_F(ExecutorTest, ResultPostAndWhatRuns)
{
    Registered("dev-1");
    m_fixture->SetScript(R"({"rules": [{"path": "/result", "status": 500}]})");
    Execute(Command("getDefaultPathOfStart", "\"{}\""));
    auto posts = m_fixture->Requests("/result");
    // No retry of a refused post.
    ASSERT_EQ(posts.size(), 1u);
    const ScriptedRequest& post = posts[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_NE(post.Header("Content-Type").find("multipart/form-data"), std::string::npos);
    EXPECT_EQ(post.Header("Accept"), kAccept);
    EXPECT_EQ(post.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(post.FieldNames(), std::vector<std::string>{"param"});
    EXPECT_EQ(post.Field("param"), R"({"uuid":"u1","deviceId":"dev-1","action":"getDefaultPathOfStart","result":""})");
    EXPECT_EQ(m_erased, std::vector<std::string>{"u1"});

    struct Case {
        std::string text;
        bool posted;
        const char* result;
    } cases[] = {
        {Command("fileCount", Quote("[1,2]")), true, "0"},  // non-object param: absent keys
        {Command("fileCount", Quote("{\"path\":\"/nowhere\"}")), true, "0"},
        {Command("fileCount", Quote("{}"), "dev-2"), false, ""},  // another agent's command
        {Command("fileCount", Quote("{}"), ""), false, ""},
        {Command("fileCount", "{\"path\":\"/\"}"), false, ""},  // param as an object
        {Command("FileCount", Quote("{}")), false, ""},         // another letter case
        {Command("fileCount", Quote("not json")), false, ""},
        {Command("register", Quote("{\"UniqueId\":\"x\"}")), false, ""},  // registered already
        {Command("nothing", Quote("{}")), false, ""},
    };
    for (const Case& c : cases) {
        m_fixture->ClearLog();
        m_erased.clear();
        Execute(c.text);
        posts = m_fixture->Requests("/result");
        ASSERT_EQ(posts.size(), c.posted ? 1u : 0u) << c.text;
        if (c.posted) {
            EXPECT_NE(posts[0].Field("param").find(std::string("\"result\":\"") + c.result + "\"}"), std::string::npos)
                << posts[0].Field("param");
        }
        EXPECT_EQ(m_erased, std::vector<std::string>{"u1"}) << c.text;
    }
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "dev-1");

    // A document that is not an object: nothing at all, not even the erase.
    m_erased.clear();
    Execute("[1]");
    Execute("not json");
    EXPECT_TRUE(m_erased.empty());
    // An empty resultUrl: the handler runs, nothing is posted.
    m_fixture->ClearLog();
    Execute(R"({"action":"getDefaultPathOfTarget","uuid":"u2","deviceId":"dev-1","param":"{}","resultUrl":""})");
    EXPECT_TRUE(m_fixture->Requests().empty());
    EXPECT_EQ(m_erased, std::vector<std::string>{"u2"});
}

TEST_F(ExecutorTest, RegisterKeepsTheIdOnlyWhenTheServerTookTheAnswer)
{
    WriteFile(Path("host.conf"), "{\"host\": \"" + m_fixture->BaseUrl() + "\"}");
    ASSERT_TRUE(CIotConfig::Instance()->Parse());
    const std::string before = ReadFile(Path("host.conf"));

    // Unregistered: only "register" runs.
    m_fixture->ClearLog();
    Execute(Command("fileCount", Quote("{}"), ""));
    EXPECT_TRUE(m_fixture->Requests("/result").empty());

    m_fixture->SetScript(R"({"rules": [{"path": "/result", "status": 500}]})");
    Execute(Command("register", Quote("{\"UniqueId\":\"dev-9\"}"), ""));
    ASSERT_EQ(m_fixture->Requests("/result").size(), 1u);
    EXPECT_EQ(m_fixture->Requests("/result")[0].Field("param"),
              R"({"uuid":"u1","deviceId":"","action":"register","result":"true"})");
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "");
    EXPECT_EQ(ReadFile(Path("host.conf")), before);

    m_fixture->SetScript(R"({"rules": [{"path": "/result", "status": 200}]})");
    EXPECT_EQ(Result("register", "{\"UniqueId\":\"\"}", "2"),
              R"({"value":false,"errorMessage":"ERROR_REGISTER_NO_DEVICE_ID"})");
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "");
    EXPECT_EQ(Result("register", "{\"UniqueId\":\"\"}"), "false");

    m_fixture->ClearLog();
    Execute(Command("register", Quote("{\"UniqueId\":\"dev-9\"}"), "", "u1", "2"));
    ASSERT_EQ(m_fixture->Requests("/result").size(), 1u);
    // The JSON answer travels escaped inside "result"; the id is still empty at posting.
    EXPECT_EQ(
        m_fixture->Requests("/result")[0].Field("param"),
        "{\"uuid\":\"u1\",\"deviceId\":\"\",\"action\":\"register\",\"result\":\"{\\\"value\\\":true,\\\"host\\\":\\\"" +
            m_fixture->BaseUrl() + "\\\"}\"}");
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "dev-9");
    EXPECT_NE(ReadFile(Path("host.conf")).find("\"uniqueId\": \"dev-9\""), std::string::npos);
    // Registered now: "register" runs nothing.
    m_fixture->ClearLog();
    Execute(Command("register", Quote("{\"UniqueId\":\"dev-10\"}"), "dev-9"));
    EXPECT_TRUE(m_fixture->Requests("/result").empty());
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "dev-9");
}

TEST_F(ExecutorTest, DisconnectChecksMachineAndId)
{
    Registered("dev-1");
    const std::string before = ReadFile(Path("host.conf"));
    const std::string mac = testutil::NetNamespace::kMac;
    EXPECT_EQ(Result("disconnect", "{\"Macaddress\":\"00:00:00:00:00:01\",\"uuid\":\"dev-1\"}"), "false");
    EXPECT_EQ(Result("disconnect", "{\"Macaddress\":\"" + mac + "\",\"uuid\":\"dev-2\"}"), "false");
    EXPECT_EQ(ReadFile(Path("host.conf")), before);
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "dev-1");
}

// checkConnect probes the agent's own /deviceId on the namespace's interface.
TEST_F(ExecutorTest, CheckConnectReadsThePeersDeviceId)
{
    Registered("dev-1");
    ASSERT_TRUE(CMongooseServer::Instance()->Start(Path("server.conf")));
    const std::string peer = std::string("http://") + testutil::NetNamespace::kAddress + ":38080";
    struct Case {
        std::string param;
        const char* result;
    } cases[] = {
        {"{\"url\":\"" + peer + "\",\"UniqueId\":\"dev-1\"}", "true"},
        {"{\"url\":\"" + peer + "/\",\"UniqueId\":\"dev-1\"}", "true"},
        {"{\"url\":\"" + peer + "\",\"UniqueId\":\"\"}", "true"},
        {"{\"url\":\"" + peer + "\",\"UniqueId\":\"dev-2\"}", "false"},
        {"{\"url\":\"http://127.0.0.2:1\",\"UniqueId\":\"\"}", "false"},
        {"{\"url\":\"" + m_fixture->BaseUrl() + "\",\"UniqueId\":\"\"}", "false"},  // 500
        {"{\"url\":\"\"}", "false"},
    };
    m_fixture->SetScript(R"({"rules": [{"path": "/deviceId", "status": 500, "body": "dev-1"}]})");
    for (const Case& c : cases)
        EXPECT_EQ(Result("checkConnect", c.param), c.result) << c.param;

    // With slice transfer on, nothing is asked.
    WriteConf("\"sliceTransfer\": true");
    m_fixture->ClearLog();
    EXPECT_EQ(Result("checkConnect", "{\"url\":\"" + m_fixture->BaseUrl() + "\"}"), "false");
    EXPECT_TRUE(m_fixture->Requests("/deviceId").empty());
}

TEST_F(ExecutorTest, SpeedChecks)
{
    Registered("dev-1");
    testutil::FixtureServer server;
    testutil::WriteFile(server.StoragePath("big.bin"), std::string(4 << 20, 'x'));
    // A probe's time counts from before it connects: long enough for a busy machine to
    // connect and move its first bytes.
    const std::string upload =
        Result("uploadSpeedCheck", "{\"url\":\"" + server.Url("/speed") + "\",\"speedCheckTime\":3000}");
    rapidjson::Document d;
    d.Parse(upload.c_str());
    ASSERT_TRUE(d.IsObject()) << upload;
    EXPECT_TRUE(d["value"].GetBool());
    ASSERT_TRUE(d["mbytePerSecond"].IsNumber() && d["mbitPerSecond"].IsNumber()) << upload;
    EXPECT_GT(d["mbytePerSecond"].GetDouble(), 0);
    EXPECT_NEAR(d["mbitPerSecond"].GetDouble(), d["mbytePerSecond"].GetDouble() * 8,
                d["mbitPerSecond"].GetDouble() * 1e-5);
    EXPECT_TRUE(d["responseTime"].IsInt());
    EXPECT_EQ(upload.find("\"value\":true,\"mbytePerSecond\":"), 1u) << upload;

    // Downloads without "fileSize" probe 2 MiB.
    server.ClearLog();
    const std::string download =
        Result("downloadSpeedCheck", "{\"url\":\"" + server.Url("/big.bin") + "\",\"speedCheckTime\":3000}");
    EXPECT_EQ(download.find("{\"value\":true,\"mbytePerSecond\":"), 0u) << download;
    auto gets = server.Requests("download");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets.front().Header("range"), "bytes=0-2097152");

    EXPECT_EQ(Result("uploadSpeedCheck", "{\"url\":\"\"}"),
              R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_NO_URL"})");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Result("downloadSpeedCheck", "{\"url\":\"http://127.0.0.1:1/x\",\"speedCheckTime\":200}"),
              R"({"value":false,"errorMessage":"ERROR_SPEEDCHECK_FAILED"})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Commands polled while others end, and a shut-down while some still run.
TEST_F(ExecutorTest, PolledCommandsEndingDuringCyclesAndAtShutdown)
{
    std::string commands = "[";
    for (int i = 0; i < 12; ++i) {
        if (i)
            commands += ",";
        commands += Command("getDefaultPathOfStart", Quote("{}"), "dev-1", "c" + std::to_string(i));
    }
    commands += "]";
    m_fixture->SetScript(R"({"rules": [{"path": "/poll", "commands": )" + commands +
                         R"(}, {"path": "/result", "from": 7, "delay_ms": 1500}]})");
    WriteFile(Path("host.conf"), "{\"host\": \"" + m_fixture->BaseUrl() +
                                     "\", \"uniqueId\": \"dev-1\", \"syncCommandUrl\": \"" + m_fixture->Url("/poll") +
                                     "\", \"syncCommandDelay\": 50}");
    ASSERT_TRUE(CIotConfig::Instance()->Parse());
    ASSERT_TRUE(CIotConfig::Instance()->RunSyncCommandThread());
    // Poll cycles make an RSA key each: slow in sanitizer builds on a busy machine.
    ASSERT_TRUE(m_fixture->WaitForRequests("/result", 14, 90000));
    // Some are still inside their delayed posts: the stop waits for them without a crash.
    const auto stop = std::chrono::steady_clock::now();
    CIotConfig::FreeInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(30));
    EXPECT_GE(m_fixture->Requests("/result").size(), 14u);
}

}  // namespace
