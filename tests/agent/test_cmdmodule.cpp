// "/command", "/schedule" and "/speedcheck" on the agent's local server, in-process inside
// a fresh network namespace: real HTTP requests on 127.0.0.1:38080, the job manager with a
// recording job factory, the schedule manager on its SQLite store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <civetweb.h>

#include "agent/command/CCorvCommandModule.h"
#include "agent/command/CommandProbes.h"
#include "common/core/CPropertyDataBase.h"
#include "agent/core/AgentAnswers.h"
#include "agent/core/CMongooseServer.h"
#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/jobmanager/CAgentTransferJob.h"
#include "agent/jobmanager/CRetryTransferManagerThread.h"
#include "agent/schedule/CScheduleManagerThread.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/ScheduleJobRecorder.h"

using testutil::HttpAnswer;
using testutil::ReadFile;
using testutil::WriteFile;

namespace {

const char* kPage = "http://127.0.0.2:8000";

// Records the records the job manager starts.
struct Started {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<boost::shared_ptr<CTransferBaseInfo>> records;

    bool Wait(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return records.size() >= count; });
    }
};

class RecordingJob : public CAgentTransferJob {
public:
    explicit RecordingJob(boost::shared_ptr<CTransferBaseInfo> record) : m_record(std::move(record)) {}
    bool Run() override { return true; }
    void Terminate(bool) override {}
    void join() override {}
    bool IsPause() override { return false; }
    bool IsRunning() override { return true; }
    void IsResume(bool) override {}
    bool IsTransferError() override { return false; }
    bool IsRetryTransfer() override { return false; }
    std::string GetTransferId() override { return m_record->GetTransferId(); }
    void PushRetryTransferEvent() override {}
    void PushEraseTransferThreadEvent() override {}
    void RemoveTransferInfoDB() override {}

private:
    boost::shared_ptr<CTransferBaseInfo> m_record;
};

class CommandModuleTest : public testutil::AgentLibraryTest {
protected:
    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        if (IsSkipped())
            return;
        WriteConf(std::string("\"managementOrigins\": [\"") + kPage + "\", \"http://127.0.0.1:9\", \"" +
                  testutil::kTestPageOrigin + "\"]");
        WriteFile(Path("host.conf"), "{\"host\": \"http://127.0.0.9:1\", \"uniqueId\": \"dev-1\"}");
        WriteFile(Path("server.conf"), "{\"orig_path\": \"/data/in\", \"dest_path\": \"/data/out\"}");
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
        m_recorder = std::make_shared<testutil::ScheduleJobRecorder>();
        SetScheduleJobQueue(m_recorder);
        CScheduleManagerThread::Instance(CIotConfig::Instance()->GetSqliteDbPath());
        Started* started = &m_started;
        // The manager registers the real job classes on its first start: replace one after it.
        ASSERT_TRUE(CActivateTransferManagerThread::Instance());
        CActivateTransferManagerThread::RegisterJobFactory(
            AGENT_JOB_UPLOAD, [started](const boost::shared_ptr<CTransferBaseInfo>& record) -> CAgentTransferJobPtr {
                std::lock_guard<std::mutex> guard(started->lock);
                started->records.push_back(record);
                started->changed.notify_all();
                return std::make_shared<RecordingJob>(record);
            });
        ASSERT_TRUE(CMongooseServer::Instance()->Start(Path("server.conf")));
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            CMongooseServerBase::FreeInstance();
            CActivateTransferManagerThread::FreeInstance();
            CActivateTransferManagerThread::RegisterJobFactory(AGENT_JOB_UPLOAD, nullptr);
            CRetryTransferManagerThread::FreeInstance();
            CScheduleManagerThread::FreeInstance();
            SetScheduleJobQueue(nullptr);
        }
        testutil::AgentLibraryTest::TearDown();
    }
    HttpAnswer Post(const std::string& path, const std::string& action, const std::string& param,
                    const std::vector<std::string>& headers = {})
    {
        std::vector<std::pair<std::string, std::string>> fields{{"_action", action}};
        if (!param.empty())
            fields.emplace_back("_param", param);
        return testutil::HttpPostForm("127.0.0.1", 38080, path, fields, headers, 40000);
    }
    std::string Command(const std::string& action, const std::string& param = "",
                        const std::vector<std::string>& headers = {})
    {
        HttpAnswer answer = Post("/command", action, param, headers);
        return answer.status == 200 ? answer.body : "<" + std::to_string(answer.status) + ">";
    }
    std::string Schedule(const std::string& action, const std::string& param)
    {
        HttpAnswer answer = Post("/schedule", action, param);
        if (answer.status == 200)
            EXPECT_EQ(answer.raw, SuccessAnswerText(answer.body));
        else
            EXPECT_EQ(answer.raw, FailureAnswerText());
        return answer.status == 200 ? answer.body : "<" + std::to_string(answer.status) + ">";
    }
    std::string HostConf() { return ReadFile(Path("host.conf")); }

    std::shared_ptr<testutil::ScheduleJobRecorder> m_recorder;
    Started m_started;
    testutil::TempDir m_tree;
};

TEST_F(CommandModuleTest, PlainActions)
{
    EXPECT_EQ(Command("version"), "{\"value\":\"1.1.3.357\"}");
    EXPECT_EQ(Command("deviceId"), "dev-1");
    EXPECT_EQ(Command("getDefaultPathOfStart"), "/data/in");
    EXPECT_EQ(Command("getDefaultPathOfTarget"), "/data/out");
    const std::string alive = Command("isalive");
    const long long now = static_cast<long long>(std::time(nullptr));
    ASSERT_EQ(alive.compare(0, 25, "{\"connected\":true,\"date\":"), 0) << alive;
    EXPECT_LE(std::llabs(std::stoll(alive.substr(25)) - now), 5);
    EXPECT_EQ(Post("/command", "version", "").raw, SuccessAnswerText("{\"value\":\"1.1.3.357\"}"));
    // Unknown words, another letter case and a GET get the failure block.
    EXPECT_EQ(Post("/command", "Version", "").raw, FailureAnswerText());
    EXPECT_EQ(Post("/command", "", "").raw, FailureAnswerText());
    EXPECT_EQ(testutil::HttpGet("127.0.0.1", 38080, "/command").raw, FailureAnswerText());
    // Other machines get the failure block from all three modules.
    for (const char* path : {"/command", "/schedule", "/speedcheck"}) {
        const std::string body = testutil::MultipartBody({{"_action", "version"}}, "b0undary");
        const std::string request =
            std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
            "Content-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        EXPECT_EQ(testutil::HttpExchange(testutil::NetNamespace::kAddress, 38080, request, 10000,
                                         testutil::NetNamespace::kAddress)
                      .raw,
                  FailureAnswerText())
            << path;
    }
    EXPECT_EQ(Command("createShortCut", "{}"), "true");
    EXPECT_EQ(Command("createShortCut", "nope"), "false");

    WriteFile(m_tree.file("f1"), "abc");
    WriteFile(m_tree.file("f2"), "");
    const std::string tree = m_tree.path();
    EXPECT_EQ(Command("existdir", "{\"action\":\"existdir\",\"path\":\"" + tree + "/f1\"}"), "true");
    EXPECT_EQ(Command("existdir", "{\"action\":\"existdir\",\"path\":\"" + tree + "/nope\"}"), "false");
    EXPECT_EQ(Command("existdir", "{\"action\":\"fileCount\",\"path\":\"" + tree + "\"}"), "false");
    EXPECT_EQ(Command("fileCount", "{\"action\":\"fileCount\",\"path\":\"" + tree + "\"}"), "2");
    EXPECT_EQ(Command("fileCount", "[1]"), "0");
    EXPECT_EQ(Command("fileCount", "bad"), "0");
    EXPECT_EQ(Command("fileSearch",
                      "{\"uuid\":\"s\",\"action\":\"fileSearch\",\"pattern\":\"1$\",\"path\":\"" + tree + "\"}"),
              "[{\"name\":\"" + tree + "/f1\",\"size\":3}]");
    EXPECT_EQ(Command("fileSearch", "{\"uuid\":\"s\",\"action\":\"other\",\"path\":\"" + tree + "\"}"), "");
    EXPECT_EQ(Command("fileSearch", "bad"), "<500>");

    // checkConnect reads the agent's own /deviceId on the namespace's interface.
    const std::string peer = std::string("http://") + testutil::NetNamespace::kAddress + ":38080";
    EXPECT_EQ(Command("checkConnect", "{\"action\":\"checkConnect\",\"url\":\"" + peer + "\",\"UniqueId\":\"dev-1\"}"),
              "true");
    EXPECT_EQ(Command("checkConnect", "{\"action\":\"checkConnect\",\"url\":\"" + peer + "\",\"UniqueId\":\"x\"}"),
              "false");
    EXPECT_EQ(Command("checkConnect", "{\"action\":\"other\",\"url\":\"" + peer + "\"}"), "false");
    EXPECT_EQ(Command("checkConnect", "{\"action\":\"checkConnect\",\"url\":\"http://127.0.0.2:1\"}"), "false");
}

TEST_F(CommandModuleTest, ConnectAndRegisterOnlyFromAManagementPage)
{
    const std::string before = HostConf();
    const std::string connect = "{\"action\":\"connect\",\"UniqueId\":\"dev-1\"}";
    struct Refused {
        std::vector<std::string> headers;
    } refused[] = {
        {{testutil::kNoPage}},
        {{"Origin: http://127.0.0.3:8000"}},
        {{"Origin: http://127.0.0.2:8001"}},
        {{"Origin: https://127.0.0.2:8000"}},
        {{"Origin: http://127.0.0.3:8000", std::string("Referer: ") + kPage + "/page.html"}},  // Origin decides
        {{"Referer: http://127.0.0.2.evil:8000/"}},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(Post("/command", "connect", connect, r.headers).raw, FailureAnswerText());
        EXPECT_EQ(Post("/command", "register", "{\"action\":\"register\",\"UniqueId\":\"dev-x\"}", r.headers).raw,
                  FailureAnswerText());
        EXPECT_EQ(HostConf(), before);
    }
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "dev-1");

    // A listed page on 127.0.0.1 answers, but the host stays.
    EXPECT_EQ(
        Command("connect", connect, {"Origin: http://127.0.0.1:9"}).compare(0, 25, "{\"connected\":true,\"date\":"), 0);
    EXPECT_EQ(HostConf(), before);
    // The listed page's Referer: its scheme, host and port become the dispatch host.
    EXPECT_EQ(Command("connect", connect, {std::string("Referer: ") + kPage + "/manage/page.html?x=1"})
                  .compare(0, 25, "{\"connected\":true,\"date\":"),
              0);
    EXPECT_EQ(CIotConfig::Instance()->GetHost(), kPage);
    EXPECT_NE(HostConf().find(std::string("\"host\": \"") + kPage + "\""), std::string::npos);
    // Another id, or the inner action differing: nothing changes.
    EXPECT_EQ(Command("connect", "{\"action\":\"isalive\",\"UniqueId\":\"dev-1\"}", {std::string("Origin: ") + kPage}),
              "");
    EXPECT_EQ(Command("connect", "nope", {std::string("Origin: ") + kPage}), "false");
    EXPECT_EQ(Command("register", "{\"action\":\"register\",\"UniqueId\":\"\"}", {std::string("Origin: ") + kPage}),
              "false");
    EXPECT_EQ(
        Command("register", "{\"action\":\"register\",\"UniqueId\":\"dev-2\"}", {std::string("Origin: ") + kPage}),
        "true");
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "dev-2");
}

TEST_F(CommandModuleTest, Disconnect)
{
    ASSERT_EQ(
        Schedule("insert", "{\"action\":\"insert\",\"schedule-id\":\"s1\",\"rule-mode\":\"min\",\"rule-mode-val1\":5,"
                           "\"target-url\":\"http://127.0.0.2:1/u\",\"send-addr\":[\"/tmp\"]}"),
        "true");
    const std::string before = HostConf();
    const std::string mac = testutil::NetNamespace::kMac;
    EXPECT_EQ(
        Command("disconnect", "{\"action\":\"disconnect\",\"Macaddress\":\"00:11:22:33:44:55\",\"uuid\":\"dev-1\"}"),
        "false");
    EXPECT_EQ(Command("disconnect", "{\"action\":\"disconnect\",\"Macaddress\":\"" + mac + "\",\"uuid\":\"dev-2\"}"),
              "true");
    EXPECT_EQ(HostConf(), before);
    EXPECT_TRUE(CScheduleManagerThread::Instance()->GetScheduleInfo(L"s1"));
    EXPECT_EQ(Command("disconnect", "{\"action\":\"disconnect\",\"Macaddress\":\"" + mac + "\",\"uuid\":\"dev-1\"}"),
              "true");
    EXPECT_EQ(CIotConfig::Instance()->GetUniqueId(), "");
    EXPECT_EQ(CIotConfig::Instance()->GetHost(), "");
    EXPECT_FALSE(CScheduleManagerThread::Instance()->GetScheduleInfo(L"s1"));
}

TEST_F(CommandModuleTest, TransfersAreQueued)
{
    const std::string files = "\"files\":[{\"name\":\"a\",\"path\":\"/tmp/a\"}]";
    EXPECT_EQ(
        Command("upload", "{\"action\":\"upload\",\"transferServer\":\"http://s1/u||http://s2/u\",\"target-ip\":\"h1\","
                          "\"ServerId\":\"i1\",\"transferID\":\"t1\",\"rootpath\":\"/r\"," +
                              files + "}"),
        "true");
    ASSERT_TRUE(m_started.Wait(2));
    {
        std::lock_guard<std::mutex> guard(m_started.lock);
        // Both servers run: the second under "<id>_2".
        EXPECT_EQ(m_started.records[0]->GetTransferId(), "t1");
        EXPECT_EQ(m_started.records[1]->GetTransferId(), "t1_2");
        EXPECT_EQ(m_started.records[0]->GetTransferServer(), L"http://s1/u");
        EXPECT_EQ(m_started.records[1]->GetTransferServer(), L"http://s2/u");
        EXPECT_EQ(m_started.records[0]->GetServerHost(), L"h1");
        EXPECT_EQ(m_started.records[1]->GetServerHost(), L"");
        EXPECT_EQ(m_started.records[1]->GetServerId(), L"");
        EXPECT_EQ(m_started.records[0]->GetRootPath(), L"/r");
    }
    EXPECT_EQ(
        Command("upload", "{\"action\":\"upload\",\"transferServer\":\"http://s1/u||http://s2/u\"," + files + "}"),
        "true");
    ASSERT_TRUE(m_started.Wait(4));
    {
        std::lock_guard<std::mutex> guard(m_started.lock);
        EXPECT_EQ(m_started.records[2]->GetTransferId().size(), 36u);
        EXPECT_NE(m_started.records[2]->GetTransferId(), m_started.records[3]->GetTransferId());
    }
    EXPECT_EQ(Command("upload", "{\"action\":\"upload\",\"transferServer\":\"http://s1/u\"}"), "<500>");
    EXPECT_EQ(Command("upload", "{\"action\":\"upload\",\"transferServer\":\"\"," + files + "}"), "<500>");
    EXPECT_EQ(Command("upload", "{\"action\":\"other\"}"), "true");
    EXPECT_EQ(Command("download", "{\"action\":\"download\",\"rootpath\":\"\"," + files + "}"), "<500>");
    EXPECT_EQ(Command("download", "{\"action\":\"download\",\"rootpath\":\"/d\",\"files\":{}}"), "<500>");
    EXPECT_EQ(Command("download", "{\"action\":\"download\",\"rootpath\":\"/d\"," + files + "}"), "true");
    EXPECT_EQ(Command("realtime",
                      "{\"action\":\"realtime\",\"transferServer\":\"a||b\",\"rootpath\":\"/r\",\"orgfiles\":[]," +
                          files + "}"),
              "<500>");
    EXPECT_EQ(Command("realtime",
                      "{\"action\":\"realtime\",\"transferServer\":\"a||b\",\"rootpath\":\"/r||/q\",\"orgfiles\":[]," +
                          files + "}"),
              "true");
    EXPECT_EQ(Command("uploadCancel", "{\"action\":\"uploadCancel\",\"transferID\":\"t1\"}"), "true");
    EXPECT_EQ(Command("downloadCancel", "{\"action\":\"downloadCancel\",\"transferID\":\"zz\"}"), "true");
    EXPECT_EQ(Command("uploadCancel", "bad"), "<500>");
    EXPECT_EQ(Command("retryTransfer", "{\"action\":\"retryTransfer\",\"transferID\":\"unknown\"}"), "<500>");
}

TEST_F(CommandModuleTest, SearchOfOneUuidAnswersTheLatestRequest)
{
    for (int i = 0; i < 50; ++i)
        WriteFile(m_tree.file("f" + std::to_string(i)), "x");
    // The search pauses at its first entry until released.
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    CMongooseServer::Instance()->SetRoute({"/command",
                                           [&](RouteRequest& request) {
                                               CCorvCommandModule module(L"", L"");
                                               module.SetStopTest([&] {
                                                   std::unique_lock<std::mutex> guard(lock);
                                                   entered = true;
                                                   changed.notify_all();
                                                   changed.wait(guard, [&] { return release; });
                                                   return false;
                                               });
                                               if (!module.Parse(request.connection) || !module.Run(request))
                                                   WriteFailureAnswer(request.connection);
                                           },
                                           false, 0, &CCorvCommandModule::Actions()});
    const std::string param =
        "{\"uuid\":\"u\",\"action\":\"fileSearch\",\"pattern\":\"^f1$\",\"path\":\"" + m_tree.path() + "\"}";
    HttpAnswer first, second, third;
    std::thread a([&] { first = Post("/command", "fileSearch", param); });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return entered; }));
    }
    std::thread b([&] { second = Post("/command", "fileSearch", param); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CCorvIotTrayManager::Instance()->GetHeldRequestCount() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread c([&] { third = Post("/command", "fileSearch", param); });
    // The third replaces the second, which ends with the failure block at once.
    b.join();
    EXPECT_EQ(second.raw, FailureAnswerText());
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    a.join();
    c.join();
    const std::string expected = "[{\"name\":\"" + m_tree.path() + "/f1\",\"size\":1}]";
    EXPECT_EQ(third.raw, SuccessAnswerText(expected));
    EXPECT_EQ(first.raw, FailureAnswerText());
    // After the answer the uuid starts a new search.
    EXPECT_EQ(Command("fileSearch", param), expected);
    EXPECT_EQ(CCorvIotTrayManager::Instance()->GetHeldRequestCount(), 0u);
}

TEST_F(CommandModuleTest, ScheduleModule)
{
    const std::string definition = "\"schedule-id\":\"s1\",\"rule-mode\":\"min\",\"rule-mode-val1\":5,"
                                   "\"target-url\":\"http://127.0.0.2:1/u\",\"send-addr\":[\"/tmp\"]";
    std::shared_ptr<CScheduleManagerThread> manager = CScheduleManagerThread::Instance();
    EXPECT_EQ(Schedule("update", "{\"action\":\"update\"," + definition + "}"), "<500>");  // unknown id
    EXPECT_FALSE(manager->GetScheduleInfo(L"s1"));
    EXPECT_EQ(Schedule("insert", "{\"action\":\"insert\"," + definition + "}"), "true");
    ASSERT_TRUE(manager->GetScheduleInfo(L"s1"));
    EXPECT_EQ(manager->GetScheduleInfo(L"s1")->GetTransferServer(), L"http://127.0.0.2:1/u");
    // The store file holds it.
    EXPECT_EQ(testutil::ShellOutput("sqlite3 " + CIotConfig::Instance()->GetSqliteDbPath() +
                                    "/scheduleInfo/schedule 'select count(*) from sqlite_master' | head -c 1")
                  .empty(),
              false);

    EXPECT_EQ(
        Schedule("update", "{\"action\":\"update\",\"schedule-id\":\"s1\",\"rule-mode\":\"min\",\"rule-mode-val1\":7,"
                           "\"target-url\":\"http://127.0.0.2:2/v\",\"send-addr\":[\"/tmp\"]}"),
        "true");
    EXPECT_EQ(manager->GetScheduleInfo(L"s1")->GetTransferServer(), L"http://127.0.0.2:2/v");
    EXPECT_EQ(Schedule("update", "{\"action\":\"update\",\"schedule-id\":\"s1\",\"rule-mode\":\"nothing\"}"), "<500>");
    EXPECT_EQ(manager->GetScheduleInfo(L"s1")->GetTransferServer(), L"http://127.0.0.2:2/v");

    EXPECT_EQ(Schedule("insert", "{\"action\":\"remove\"," + definition + "}"), "true");  // inner action differs
    EXPECT_EQ(Schedule("Insert", "{\"action\":\"Insert\"," + definition + "}"), "<500>");
    EXPECT_EQ(Schedule("", "{}"), "<500>");
    EXPECT_EQ(Schedule("insert", "not json"), "<500>");
    EXPECT_EQ(Schedule("insert", "[1]"), "true");  // no keys: no "action"
    EXPECT_EQ(Schedule("sync", "{\"action\":\"sync\",\"scheduleInfo\":[]}"), "true");
    EXPECT_EQ(Schedule("sync", "{\"action\":\"sync\"}"), "<500>");
    EXPECT_EQ(
        Schedule("sync", "{\"action\":\"sync\",\"scheduleInfo\":[{\"schedule-id\":\"s2\",\"rule-mode\":\"min\","
                         "\"rule-mode-val1\":3,\"target-url\":\"http://x/u\",\"send-addr\":[\"/tmp\"]},7,\"x\"]}"),
        "true");
    EXPECT_TRUE(manager->GetScheduleInfo(L"s2"));
    EXPECT_TRUE(manager->GetScheduleInfo(L"s1"));  // sync only adds
    EXPECT_EQ(Schedule("remove", "{\"action\":\"remove\",\"uid\":\"s2\"}"), "true");
    EXPECT_EQ(Schedule("remove", "{\"action\":\"remove\",\"uid\":\"s2\"}"), "<500>");
    EXPECT_FALSE(manager->GetScheduleInfo(L"s2"));
}

TEST_F(CommandModuleTest, SpeedCheckModule)
{
    testutil::FixtureServer server;
    const std::string base = server.Url("");
    // The probe's time counts from before it connects: long enough for a busy machine.
    HttpAnswer answer = Post("/speedcheck", "uploadSpeedCheck",
                             "{\"action\":\"uploadSpeedCheck\",\"url\":[\"" + base + "/z\",\"" + base +
                                 "/a\"],\"speedCheckTime\":3000,\"isSave\":true,\"sessionCount\":1000}");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.raw, SuccessAnswerText(answer.body));
    EXPECT_EQ(answer.body.compare(0, 18, "{\"mbytePerSecond\":"), 0) << answer.body;
    EXPECT_NE(answer.body.find(",\"mbitePerSecond\":"), std::string::npos);
    EXPECT_NE(answer.body.find(",\"responseTime\":"), std::string::npos);
    // Saved under the first URL in character order.
    EXPECT_GT(CIotConfig::Instance()->GetSpeedCheckValue(Utf8ToWide(base + "/a")), 0u);
    EXPECT_EQ(CIotConfig::Instance()->GetSpeedCheckValue(Utf8ToWide(base + "/z")), 0u);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Post("/speedcheck", "uploadSpeedCheck",
                   "{\"action\":\"uploadSpeedCheck\",\"url\":\"http://127.0.0.1:1/x\","
                   "\"speedCheckTime\":300}")
                  .body,
              "{\"value\":false,\"error\":10}");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    EXPECT_EQ(Post("/speedcheck", "downloadSpeedCheck",
                   "{\"action\":\"downloadSpeedCheck\",\"url\":\"" + base + "/a\",\"speedCheckTime\":200}")
                  .body,
              "{\"value\":false,\"error\":10}");  // no "fileSize": nothing to probe
    EXPECT_EQ(Post("/speedcheck", "downloadSpeedCheck", "{\"action\":\"uploadSpeedCheck\"}").raw,
              SuccessAnswerText(""));
    // A discount of property.conf wins over the request's: 100 % off leaves nothing.
    WriteFile(CIotConfig::Instance()->GetPropertyDataPath(), "{\"uploadDiscount\": 100}");
    EXPECT_EQ(Post("/speedcheck", "uploadSpeedCheck",
                   "{\"action\":\"uploadSpeedCheck\",\"url\":\"" + base + "/a\",\"speedCheckTime\":200,\"discount\":0}")
                  .body,
              "{\"value\":false,\"error\":10}");
    EXPECT_EQ(Post("/speedcheck", "speedCheck", "{}").raw, FailureAnswerText());
    EXPECT_EQ(Post("/speedcheck", "uploadSpeedCheck", "nope").raw, FailureAnswerText());
}

TEST(SpeedCheckSettings, TimeIsBoundedAndRaisesTheTimeOut)
{
    struct Case {
        int time;
        int expectedTime;
        int expectedTimeout;
    } cases[] = {{1500, 1500, 2}, {1999, 1999, 2}, {2000, 2000, 3}, {4500, 4500, 5}, {600000, 60000, 61}, {-5, 0, 2}};
    for (const Case& c : cases) {
        CPropertyDataBase settings;
        EXPECT_EQ(command_probes::ApplySpeedCheckTime(settings, c.time), c.expectedTime);
        EXPECT_EQ(settings.GetSpeedCheckTime(), c.expectedTime) << c.time;
        EXPECT_EQ(settings.GetSpeedCheckTimeoutSecond(), c.expectedTimeout) << c.time;
    }
}

}  // namespace
