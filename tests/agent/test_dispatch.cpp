// Dispatch registration, location lookup and the remote-command poll of CIotConfig,
// in-process against the dispatch fixture on 127.0.0.2 inside a fresh network namespace;
// the poll's cadence also in the real agent program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <cryptopp/rsa.h>
#include <rapidjson/document.h>

#include "agent/command/CExecuteCommandThread.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CCorvLog.h"
#include "common/core/CEncryption.h"
#include "common/core/CorvUtility.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/HttpRaw.h"

using testutil::AgentOptions;
using testutil::AgentProcess;
using testutil::DispatchFixture;
using testutil::ReadFile;
using testutil::ScriptedRequest;
using testutil::WriteFile;

namespace {

const char* kRegister = "/dispatch/iot/os/register";
const char* kLocation = "/dll/location/Location.php";
const char* kAccept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                      "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

// A command runner that holds its thread until released, recording what it ran.
struct Commands {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::multiset<std::wstring> started;
    std::map<std::wstring, std::wstring> params;  // each started command's "param"
    std::atomic<int> ended{0};

    void Release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    bool WaitStarted(size_t count, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return started.size() >= count; });
    }
};

class HeldCommand : public CExecuteCommandThread {
public:
    HeldCommand(const WValue& command, Commands& commands) : CExecuteCommandThread(command), m_commands(commands) {}

protected:
    void Execute() override
    {
        std::unique_lock<std::mutex> guard(m_commands.lock);
        m_commands.started.insert(GetCommandId());
        m_commands.params[GetCommandId()] = CommandText(L"param");
        m_commands.changed.notify_all();
        m_commands.changed.wait(guard, [this] { return m_commands.released; });
        ++m_commands.ended;
    }

private:
    Commands& m_commands;
};

class RefusedCommand : public CExecuteCommandThread {
public:
    using CExecuteCommandThread::CExecuteCommandThread;
    void Run() override { throw boost::thread_resource_error(); }
};

class DispatchTest : public testutil::AgentLibraryTest {
protected:
    bool MakeCertificate() const override { return false; }

    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        if (IsSkipped())
            return;
        m_fixture.reset(new DispatchFixture());
    }
    void TearDown() override
    {
        if (m_commands)
            m_commands->Release();
        testutil::AgentLibraryTest::TearDown();
        m_fixture.reset();
    }

    // corvaneas.conf with the location service on the fixture; host.conf as given.
    void Configure(const std::string& hostConf, bool location = true)
    {
        WriteConf(location ? "\"locationUrl\": \"" + m_fixture->BaseUrl() + "/any/path\"" : std::string());
        if (!hostConf.empty())
            WriteFile(Path("host.conf"), hostConf);
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
    }
    std::string HostConf(const std::string& uniqueId, const std::string& syncUrl, int delay = 200)
    {
        return "{\"host\": \"" + m_fixture->BaseUrl() + "\", \"uniqueId\": \"" + uniqueId +
               "\", \"syncCommandUrl\": \"" + syncUrl + "\", \"syncCommandDelay\": " + std::to_string(delay) + "}";
    }
    std::string ErrorLog() { return ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))); }
    void UseHeldCommands()
    {
        m_commands.reset(new Commands());
        Commands* commands = m_commands.get();
        CIotConfig::Instance()->SetCommandFactory(
            [commands](const WValue& command) { return std::make_shared<HeldCommand>(command, *commands); });
    }
    std::string PollUrl() { return m_fixture->Url("/poll"); }

    std::unique_ptr<DispatchFixture> m_fixture;
    std::unique_ptr<Commands> m_commands;
};

// ---- Registration --------------------------------------------------------------------

TEST_F(DispatchTest, RegistrationRequestAndAnswer)
{
    Configure("{\"host\": \"" + m_fixture->BaseUrl() + "/old/path\", \"syncCommandUrl\": \"http://x.example/p\"}");
    m_fixture->SetScript(R"({"rules": [
        {"path": "/dispatch/iot/os/register", "json": {"syncUrl": "http://127.0.0.2:1/poll", "uniqueId": "dev-7"}},
        {"path": "/dll/location/Location.php", "json": {"lat": 37.5, "long": ""}}]})");
    EXPECT_TRUE(CIotConfig::Instance()->SendRegister());

    auto requests = m_fixture->Requests(kRegister);
    ASSERT_EQ(requests.size(), 1u);
    const ScriptedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Header("Accept"), kAccept);
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    auto names = r.HeaderNames();
    EXPECT_LT(std::find(names.begin(), names.end(), "Accept"), std::find(names.begin(), names.end(), "Cache-Control"));
    EXPECT_EQ(r.body, std::string("{\"Ip\":\"") + testutil::NetNamespace::kAddress +
                          "\",\"Port\":\"38080\",\"Macaddress\":\"" + testutil::NetNamespace::kMac +
                          "\",\"UniqueId\":\"\",\"Os\":\"Linux\",\"Ssl\":false}");

    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "dev-7");
    EXPECT_EQ(CIotConfig::Instance()->GetSyncCommandUrl(), L"http://127.0.0.2:1/poll");
    const std::string saved = ReadFile(Path("host.conf"));
    EXPECT_NE(saved.find("\"uniqueId\": \"dev-7\""), std::string::npos);
    EXPECT_NE(saved.find("\"syncCommandUrl\": \"http://127.0.0.2:1/poll\""), std::string::npos);
    // The new id ran the location lookup, at the fixed path of the configured host.
    ASSERT_EQ(m_fixture->Requests(kLocation).size(), 1u);
    EXPECT_EQ(m_fixture->Requests(kLocation)[0].method, "GET");
    EXPECT_EQ(CIotConfig::Instance()->GetLatitude(), L"37.5");
    EXPECT_EQ(CIotConfig::Instance()->GetLongitude(), L"0");
    EXPECT_EQ(ErrorLog(), "");

    // Registered now: nothing more is sent.
    EXPECT_TRUE(CIotConfig::Instance()->SendRegister());
    EXPECT_EQ(m_fixture->Requests(kRegister).size(), 1u);
}

TEST_F(DispatchTest, RegistrationAnswers)
{
    struct Case {
        const char* rule;
        bool result;
        const char* uniqueId;
        const wchar_t* syncUrl;
        const char* logged;  // expected error-log text, "" for none
    } cases[] = {
        {R"("body": "not json")", true, "", L"", ""},
        {R"("json": {"syncUrl": "", "uniqueId": 12345})", true, "12345", L"", ""},
        {R"("status": 400, "body": "{\"error\":\"exists\",\"syncUrl\":\"http://s/p\",\"uniqueId\":\"old\"}")", true,
         "old", L"http://s/p",
         "SendRegister\t400\r\n{\"error\":\"exists\",\"syncUrl\":\"http://s/p\",\"uniqueId\":\"old\"} Failed\r\n"},
        {R"("status": 400, "body": "{\"error\":\"other\",\"uniqueId\":\"x\"}")", false, "", L"",
         "SendRegister\t400\r\n"},
        {R"("status": 400, "body": "exists")", false, "", L"", "SendRegister\t400\r\nexists Failed\r\n"},
        {R"("status": 500, "body": "down")", false, "", L"", "SendRegister\t500\r\ndown Failed\r\n"},
    };
    for (const Case& c : cases) {
        CIotConfig::FreeInstance();
        truncate(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)).c_str(), 0);
        unlink(Path("host.conf").c_str());
        Configure("{\"host\": \"" + m_fixture->BaseUrl() + "\"}", false);
        m_fixture->SetScript(std::string(R"({"rules": [{"path": "/dispatch/iot/os/register", )") + c.rule + "}]}");
        EXPECT_EQ(CIotConfig::Instance()->SendRegister(), c.result) << c.rule;
        EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), c.uniqueId) << c.rule;
        EXPECT_EQ(CIotConfig::Instance()->GetSyncCommandUrl(), c.syncUrl) << c.rule;
        const std::string log = ErrorLog();
        if (*c.logged == 0)
            EXPECT_EQ(log, "") << c.rule;
        else
            EXPECT_NE(log.find(std::string("\t") + c.logged), std::string::npos) << c.rule << "\n" << log;
    }
    // No host: nothing sent. A closed port: the client's error text.
    CIotConfig::FreeInstance();
    WriteFile(Path("host.conf"), "{}");
    ASSERT_TRUE(CIotConfig::Instance()->Parse());
    m_fixture->ClearLog();
    EXPECT_FALSE(CIotConfig::Instance()->SendRegister());
    EXPECT_TRUE(m_fixture->Requests().empty());
    CIotConfig::Instance()->SetHost("http://127.0.0.2:1");
    EXPECT_FALSE(CIotConfig::Instance()->SendRegister());
    EXPECT_NE(ErrorLog().find("SendRegister\tCouldn't connect to server\t Failed\r\n"), std::string::npos)
        << ErrorLog();
}

TEST_F(DispatchTest, LocationKeepsOnlyNumbers)
{
    struct Case {
        const char* rule;
        bool result;
        const wchar_t* latitude;
        const wchar_t* longitude;
    } cases[] = {
        {R"("json": {"lat": "37.56", "long": -126.97})", true, L"37.56", L"-126.97"},
        {R"("json": {"lat": "<b>1</b>", "long": "1\"2"})", true, L"0", L"0"},
        {R"("json": [1, 2])", true, L"0", L"0"},
        {R"("body": "no json")", false, L"9", L"9"},
        {R"("status": 503, "body": "busy")", false, L"9", L"9"},
    };
    Configure("{}");
    for (const Case& c : cases) {
        m_fixture->SetScript(std::string(R"({"rules": [{"path": "/dll/location/Location.php", )") + c.rule + "}]}");
        // Start each case from a known value.
        m_fixture->SetScript(R"({"rules": [{"path": "/dll/location/Location.php", "json": {"lat": 9, "long": 9}}]})");
        ASSERT_TRUE(CIotConfig::Instance()->FindServerInfo());
        m_fixture->SetScript(std::string(R"({"rules": [{"path": "/dll/location/Location.php", )") + c.rule + "}]}");
        EXPECT_EQ(CIotConfig::Instance()->FindServerInfo(), c.result) << c.rule;
        EXPECT_EQ(CIotConfig::Instance()->GetLatitude(), c.latitude) << c.rule;
        EXPECT_EQ(CIotConfig::Instance()->GetLongitude(), c.longitude) << c.rule;
    }
    EXPECT_NE(ErrorLog().find("FindServerInfo\t503\r\nbusy Failed\r\n"), std::string::npos);
    // Without a configured service there is no lookup at all.
    CIotConfig::FreeInstance();
    m_fixture->ClearLog();
    Configure(HostConf("dev-1", ""), false);
    EXPECT_FALSE(CIotConfig::Instance()->FindServerInfo());
    EXPECT_TRUE(m_fixture->Requests(kLocation).empty());
    EXPECT_EQ(CIotConfig::Instance()->GetLatitude(), L"0");
}

TEST_F(DispatchTest, HostConfIdRunsTheLookupOnce)
{
    m_fixture->SetScript(R"({"rules": [{"path": "/dll/location/Location.php", "json": {"lat": 1, "long": 2}}]})");
    Configure(HostConf("dev-1", ""));
    EXPECT_EQ(m_fixture->Requests(kLocation).size(), 1u);
    EXPECT_EQ(CIotConfig::Instance()->GetLatitude(), L"1");
    ASSERT_TRUE(CIotConfig::Instance()->Parse());
    EXPECT_EQ(m_fixture->Requests(kLocation).size(), 1u);
    CIotConfig::Instance()->SetUniqueId("dev-2");
    EXPECT_EQ(m_fixture->Requests(kLocation).size(), 2u);
}

// ---- Command poll ----------------------------------------------------------------------

TEST_F(DispatchTest, PollRequestAndCadence)
{
    Configure(HostConf("dev-9", PollUrl(), 200), false);
    ASSERT_TRUE(CIotConfig::Instance()->RunSyncCommandThread());
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 6));
    CIotConfig::FreeInstance();

    auto polls = m_fixture->Requests("/poll");
    const ScriptedRequest& first = polls[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_NE(first.Header("Content-Type").find("multipart/form-data"), std::string::npos);
    EXPECT_EQ(first.Header("Accept"), kAccept);
    EXPECT_EQ(first.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(first.Header("Expect"), "");
    ASSERT_EQ(first.FieldNames(), std::vector<std::string>{"param"});
    const std::string param = first.Field("param");
    const size_t keyAt = param.find(",\"key\":\"");
    ASSERT_NE(keyAt, std::string::npos);
    EXPECT_EQ(param.substr(0, keyAt), std::string("{\"deviceId\":\"dev-9\",\"ip\":\"") +
                                          testutil::NetNamespace::kAddress + "\",\"port\":\"38080\",\"macAddress\":\"" +
                                          testutil::NetNamespace::kMac + "\",\"os\":\"Linux\",\"ssl\":false");
    EXPECT_EQ(param.substr(param.size() - 24), "\",\"workingCommandId\":[]}");
    rapidjson::Document d;
    d.Parse(param.c_str());
    ASSERT_TRUE(d.IsObject());
    const std::string key = d["key"].GetString();
    // 72-character lines, each ending in a line feed, a valid public key.
    EXPECT_EQ(key.find('\n'), 72u);
    EXPECT_EQ(key.back(), '\n');
    EXPECT_NO_THROW(CEncryption::RSAPublicKeyFromString(key));
    // A new key each cycle.
    EXPECT_NE(polls[1].Field("param"), param);

    // Answers 200 with an empty body: one cycle every syncCommandDelay (plus the cycle's
    // key, which a sanitizer build on a busy machine makes slowly).
    long long total = polls.back().timeMs - polls[1].timeMs;
    double interval = static_cast<double>(total) / static_cast<double>(polls.size() - 2);
    EXPECT_GE(interval, 190.0);
    EXPECT_LE(interval, 2500.0);
}

TEST_F(DispatchTest, CommandsStartOncePerId)
{
    m_fixture->SetScript(R"({"rules": [
        {"path": "/poll", "request": 1, "commands": [{"uuid": "a", "action": "x"}, {"uuid": "a"}, {"action": "no id"},
                                                    {"uuid": ""}, {"uuid": 7}]},
        {"path": "/poll", "request": 2, "commands": [{"uuid": "a"}]}]})");
    Configure(HostConf("dev-1", PollUrl(), 60000), false);
    UseHeldCommands();
    ASSERT_TRUE(CIotConfig::Instance()->RunSyncCommandThread());
    ASSERT_TRUE(m_commands->WaitStarted(2));
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> guard(m_commands->lock);
        EXPECT_EQ(m_commands->started, (std::multiset<std::wstring>{L"7", L"a"}));
    }
    auto polls = m_fixture->Requests("/poll");
    // New commands came: the next cycle followed at once (not after the 60 s delay; a cycle's
    // key takes a while in sanitizer builds); the running ids went with it.
    EXPECT_LT(polls[1].timeMs - polls[0].timeMs, 30000);
    EXPECT_NE(polls[1].Field("param").find("\"workingCommandId\":[\"7\",\"a\"]"), std::string::npos);
    EXPECT_EQ(CIotConfig::Instance()->GetRunningCommandIds(), (std::vector<std::wstring>{L"7", L"a"}));

    // Ended commands leave the registry; shut-down waits for running ones.
    m_commands->Release();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!CIotConfig::Instance()->GetRunningCommandIds().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(CIotConfig::Instance()->GetRunningCommandIds().empty());
    EXPECT_EQ(m_commands->ended.load(), 2);
}

TEST_F(DispatchTest, UnreadableAnswersEndTheCycle)
{
    struct Case {
        const char* rule;
        const char* logged;
    } cases[] = {
        {R"("commands": [{"uuid": "x"}], "key": "other")", ""},
        {R"("body": "%%% not base64 %%%")", ""},
        {R"("plaintext": "[]")", ""},
        {R"("plaintext": "{\"uuid\": \"x\"}")", ""},
        {R"("plaintext": "not json")", ""},
        {R"("status": 500, "body": "broken")", "SyncCommand\t500\r\nbroken Failed\r\n"},
    };
    Configure(HostConf("dev-1", PollUrl(), 200), false);
    UseHeldCommands();
    for (const Case& c : cases) {
        truncate(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)).c_str(), 0);
        m_fixture->SetScript(std::string(R"({"rules": [{"path": "/poll", )") + c.rule + "}]}");
        EXPECT_FALSE(CIotConfig::Instance()->SendSyncCommand()) << c.rule;
        const std::string log = ErrorLog();
        if (*c.logged == 0)
            EXPECT_EQ(log, "") << c.rule;
        else
            EXPECT_NE(log.find(std::string("\t") + c.logged), std::string::npos) << log;
    }
    EXPECT_TRUE(m_commands->started.empty());
    // Decryptable commands, for contrast.
    m_fixture->SetScript(R"({"rules": [{"path": "/poll", "commands": [{"uuid": "x"}]}]})");
    EXPECT_TRUE(CIotConfig::Instance()->SendSyncCommand());
    EXPECT_TRUE(m_commands->WaitStarted(1));
    // The same id again while it runs: not started again, but the answer held a command.
    EXPECT_TRUE(CIotConfig::Instance()->SendSyncCommand());
    EXPECT_EQ(m_commands->started.size(), 1u);
}

// A download command of 6,000 files: some 880 KB of command text, 1.4 MB of poll answer
// (RSA blocks in Base64), past the 1 MiB of an ordinary answer. It arrives whole, with the
// command listed beside it.
TEST_F(DispatchTest, ACommandOfThousandsOfFilesArrives)
{
    const int fileCount = 6000;
    std::string files;
    for (int i = 0; i < fileCount; ++i) {
        const std::string name = "file-" + std::to_string(100000 + i) + ".bin";
        files += std::string(files.empty() ? "" : ",") + "{\\\"downloadUrl\\\": \\\"http://127.0.0.2:1/files/" + name +
                 "\\\", \\\"printFileName\\\": \\\"" + name +
                 "\\\", \\\"fileSize\\\": 1024, \\\"filePath\\\": \\\"sub/dir\\\"}";
    }
    const std::string big = R"({"uuid": "big", "action": "download", "param": "{\"files\": [)" + files + R"(]}"})";
    // RSA-2048 with OAEP-SHA1: 214 bytes a 256-byte block, then Base64.
    const size_t answerBytes = (big.size() + 213) / 214 * 256 * 4 / 3;
    ASSERT_GT(answerBytes, size_t(1300000));
    m_fixture->SetScript(R"({"rules": [{"path": "/poll", "commands": [)" + big + R"(, {"uuid": "small"}]}]})");
    Configure(HostConf("dev-1", PollUrl(), 200), false);
    UseHeldCommands();
    EXPECT_TRUE(CIotConfig::Instance()->SendSyncCommand());
    ASSERT_TRUE(m_commands->WaitStarted(2));
    std::lock_guard<std::mutex> guard(m_commands->lock);
    EXPECT_EQ(m_commands->started, (std::multiset<std::wstring>{L"big", L"small"}));
    WDocument param;
    ParseWideJson(param, m_commands->params[L"big"]);
    ASSERT_FALSE(param.HasParseError());
    ASSERT_TRUE(param.HasMember(L"files") && param[L"files"].IsArray());
    EXPECT_EQ(param[L"files"].Size(), static_cast<rapidjson::SizeType>(fileCount));
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(DispatchTest, RefusedThreadLeavesNoId)
{
    m_fixture->SetScript(R"({"rules": [{"path": "/poll", "commands": [{"uuid": "r"}, {"uuid": "s"}]}]})");
    Configure(HostConf("dev-1", PollUrl()), false);
    CIotConfig::Instance()->SetCommandFactory([](const WValue& command) -> std::shared_ptr<CExecuteCommandThread> {
        if (JsonValueToWideString(command[L"uuid"], L"") == L"r")
            return std::make_shared<RefusedCommand>(command);
        return std::make_shared<CExecuteCommandThread>(command);
    });
    EXPECT_TRUE(CIotConfig::Instance()->SendSyncCommand());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!CIotConfig::Instance()->GetRunningCommandIds().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // "r" was refused and "s" ended: a later cycle may start either again.
    EXPECT_TRUE(CIotConfig::Instance()->GetRunningCommandIds().empty());
}

TEST_F(DispatchTest, PollWaitsForRegistrationAndWakesAtOnce)
{
    Configure(HostConf("dev-1", "", 60000), false);
    ASSERT_TRUE(CIotConfig::Instance()->RunSyncCommandThread());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(m_fixture->Requests("/poll").empty());
    const auto set = std::chrono::steady_clock::now();
    CIotConfig::Instance()->SetSyncCommandUrl(Utf8ToWide(PollUrl()));
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 1));
    // Not after the poll's minute of delay.
    EXPECT_LT(std::chrono::steady_clock::now() - set, std::chrono::seconds(30));
    // ClearHostFile wakes nothing; the poll then waits for a wake-up again.
    ASSERT_TRUE(CIotConfig::Instance()->ClearHostFile());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t polls = m_fixture->Requests("/poll").size();
    // A waiting poll (registration or delay) ends at once at shut-down.
    const auto stop = std::chrono::steady_clock::now();
    CIotConfig::FreeInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(30));
    EXPECT_LE(m_fixture->Requests("/poll").size(), polls + 1);
}

TEST_F(DispatchTest, ShutdownWithAPollHeldOpenAndACommandRunning)
{
    m_fixture->SetScript(R"({"rules": [
        {"path": "/poll", "request": 1, "commands": [{"uuid": "c1"}]},
        {"path": "/poll", "delay_ms": 60000}]})");
    Configure(HostConf("dev-1", PollUrl()), false);
    UseHeldCommands();
    ASSERT_TRUE(CIotConfig::Instance()->RunSyncCommandThread());
    ASSERT_TRUE(m_commands->WaitStarted(1));
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 2));
    std::chrono::steady_clock::time_point released;
    std::thread releaser([this, &released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        released = std::chrono::steady_clock::now();
        m_commands->Release();
    });
    const auto stop = std::chrono::steady_clock::now();
    CIotConfig::FreeInstance();
    const auto ended = std::chrono::steady_clock::now();
    releaser.join();
    // The join waited for the command (it returned after the release) and did not wait out
    // the poll.
    EXPECT_EQ(m_commands->ended.load(), 1);
    EXPECT_GE(ended, released);
    EXPECT_LT(ended - stop, std::chrono::seconds(30));
    EXPECT_EQ(ErrorLog(), "");
}

// ---- The poll's cadence in the real agent program ---------------------------------------

// The agent program polling the fixture with a delay of an hour: a poll that comes at all
// came at once. A new device id (the register action of /command, from the listed test page)
// wakes a waiting poll, and the polls carry the id they were sent with.
class PollProgramTest : public testutil::AgentProgramTest {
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
        m_fixture.reset();
        testutil::AgentProgramTest::TearDown();
    }
    static std::string Commands(const std::vector<std::string>& ids)
    {
        std::string text;
        for (const std::string& id : ids)
            text += (text.empty() ? "{\"uuid\": \"" : ", {\"uuid\": \"") + id +
                    "\", \"action\": \"isalive\", \"deviceId\": \"dev-1\", \"param\": \"{}\"}";
        return "[" + text + "]";
    }
    void StartAgent()
    {
        AgentOptions options;
        options.hostConf = "{\"host\": \"" + m_fixture->BaseUrl() +
                           "\", \"uniqueId\": \"dev-1\", \"syncCommandUrl\": \"" + m_fixture->Url("/poll") +
                           "\", \"syncCommandDelay\": 3600000}";
        m_agent.reset(new AgentProcess(*m_ns, options));
        ASSERT_TRUE(m_agent->Start());
    }
    static std::string DeviceOf(const ScriptedRequest& poll)
    {
        rapidjson::Document d;
        d.Parse(poll.Field("param").c_str());
        return d.IsObject() && d.HasMember("deviceId") && d["deviceId"].IsString() ? d["deviceId"].GetString() : "";
    }
    size_t PollsOf(const std::string& device)
    {
        size_t count = 0;
        for (const ScriptedRequest& poll : m_fixture->Requests("/poll"))
            count += DeviceOf(poll) == device ? 1 : 0;
        return count;
    }
    // Once the last poll's answer is read (a spinning poll asks again meanwhile), wakes the
    // poll with a new device id; gives the id of the poll that followed, "" when none came.
    // A wake that comes while a cycle runs is lost: after a long wait it is given again.
    std::string Wake()
    {
        const size_t before = m_fixture->Requests("/poll").size();
        m_fixture->WaitForRequests("/poll", before + 1, 2000);
        const size_t now = m_fixture->Requests("/poll").size();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string id = "dev-" + std::to_string(++m_lastDevice);
            const testutil::HttpAnswer answer = testutil::HttpPostForm(
                "127.0.0.1", AgentProcess::kPort, "/command",
                {{"_action", "register"}, {"_param", "{\"action\":\"register\",\"UniqueId\":\"" + id + "\"}"}}, {},
                30000);
            EXPECT_EQ(answer.body, "true") << answer.raw;
            if (m_fixture->WaitForRequests("/poll", now + 1, 30000))
                return DeviceOf(m_fixture->Requests("/poll")[now]);
        }
        return std::string();
    }

    std::unique_ptr<DispatchFixture> m_fixture;
    int m_lastDevice = 1;
};

TEST_F(PollProgramTest, TheSameCommandsAgainWaitTheDelay)
{
    // Every poll answered at once with the same quick command.
    m_fixture->SetScript(R"({"rules": [{"path": "/poll", "commands": )" + Commands({"cmd-1"}) + "}]}");
    StartAgent();
    // The first answer's id was new: the next poll came at once.
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 2));
    // The second answer held the same id: no poll until the delay ends or a wake-up.
    const std::string woken = Wake();
    ASSERT_NE(woken, "");
    EXPECT_NE(woken, "dev-1");
    EXPECT_EQ(PollsOf("dev-1"), 2u);
    EXPECT_GE(m_agent->Stop(), 0);
}

TEST_F(PollProgramTest, ANewCommandIdPollsAgainAtOnce)
{
    // Each answer compared with the one before it: [a] new, [a] same, [a b] new (b), [b]
    // nothing new, [a b] new (a), then the same again.
    m_fixture->SetScript(R"({"rules": [
        {"path": "/poll", "to": 2, "commands": )" +
                         Commands({"a"}) + R"(},
        {"path": "/poll", "request": 3, "commands": )" +
                         Commands({"a", "b"}) + R"(},
        {"path": "/poll", "request": 4, "commands": )" +
                         Commands({"b"}) + R"(},
        {"path": "/poll", "commands": )" +
                         Commands({"a", "b"}) + "}]}");
    StartAgent();
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 2));
    const std::string first = Wake();
    ASSERT_NE(first, "");
    // Woken, the third answer held b: the fourth poll came at once; its answer held no new id.
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 4));
    const std::string second = Wake();
    ASSERT_NE(second, "");
    // The fifth answer held a again, which the fourth did not: the sixth poll came at once.
    ASSERT_TRUE(m_fixture->WaitForRequests("/poll", 6));
    const auto polls = m_fixture->Requests("/poll");
    EXPECT_EQ(PollsOf("dev-1"), 2u);
    EXPECT_EQ(PollsOf(first), 2u);
    EXPECT_EQ(DeviceOf(polls[4]), second);
    EXPECT_EQ(DeviceOf(polls[5]), second);
    EXPECT_GE(m_agent->Stop(), 0);
}

}  // namespace
