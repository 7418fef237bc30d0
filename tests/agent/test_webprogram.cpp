// The web modules in the agent program (corvaneas.bin in private namespaces): a page in
// headless Chromium drives /webpage over HTTPS, the stand-in tray answers the tray's part,
// the fixture server takes the upload and nginx serves the download; other machines reach
// only what the peers rule lets through.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <thread>

#include "agent/core/AgentAnswers.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"

using testutil::AgentOptions;
using testutil::AgentProcess;
using testutil::SeededBytes;

namespace {

const std::string kFailure = FailureAnswerText();

class WebProgramTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_files.reset(new testutil::TempDir());
        ASSERT_EQ(::mkdir(m_files->file("served").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        StopAgent([this] {
            if (m_tray)
                m_tray->KillAll();
        });
        m_tray.reset();
        m_nginx.reset();
        m_fixture.reset();
        testutil::AgentProgramTest::TearDown();
    }
    // The agent with its TLS port and the stand-in tray installed.
    // beforeStart, when given, returns further corvaneas.conf members once the agent's
    // folder (and its certificate) exists.
    AgentProcess& StartAgent(const std::string& trayScript,
                             const std::function<std::string(AgentProcess&)>& beforeStart = nullptr)
    {
        AgentOptions options;
        options.serverConf = "{\"ssl_port\": \"38443\"}";
        m_agent.reset(new AgentProcess(*m_ns, options));
        if (beforeStart)
            testutil::WriteFile(m_agent->Path("corvaneas.conf"), AgentProcess::Conf(beforeStart(*m_agent)));
        testutil::StandInTray::Install(m_agent->Folder());
        m_tray.reset(new testutil::StandInTray(m_agent->Folder()));
        m_tray->SetScript(trayScript);
        EXPECT_TRUE(m_agent->Start());
        return *m_agent;
    }
    testutil::HttpAnswer FromOtherMachine(const std::string& path, const std::string& action, const std::string& param)
    {
        const std::string body = testutil::MultipartBody({{"_action", action}, {"_param", param}}, "b0undary");
        return testutil::HttpExchange(testutil::NetNamespace::kAddress, AgentProcess::kPort,
                                      "POST " + path +
                                          " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                          "Content-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body,
                                      10000, testutil::NetNamespace::kAddress);
    }

    std::unique_ptr<testutil::TempDir> m_files;
    std::unique_ptr<testutil::StandInTray> m_tray;
    std::unique_ptr<testutil::FixtureServer> m_fixture;
    std::unique_ptr<testutil::NginxServer> m_nginx;
};

TEST_F(WebProgramTest, APageUploadsDownloadsAndPicksOverHttps)
{
    if (!testutil::HeadlessChromium::Available())
        GTEST_SKIP() << "chromium is not installed";
    // The page's server, whose origin the agent lists.
    std::unique_ptr<testutil::RawHttpServer> origin;
    AgentProcess& agent = StartAgent(
        R"({"rules": [{"action": "openFileDialog", "body": "true", "post_delay_ms": 500,
        "post_after": [[["_action", "fileinfo"], ["_id", "{field:_id}"], ["_fileinfo", "[\"/picked/a.txt\"]"]]]}]})",
        [&origin](AgentProcess& starting) {
            origin.reset(new testutil::RawHttpServer(starting.Path("ssl/server.crt"), starting.Path("ssl/server.key")));
            return "\"pageOrigins\": [\"" + origin->Url("") + "\"]";
        });
    m_fixture.reset(new testutil::FixtureServer());
    testutil::NginxOptions nginxOptions;
    nginxOptions.root = m_files->file("served");
    m_nginx.reset(new testutil::NginxServer(nginxOptions));

    const std::string upload = SeededBytes(3 * 1024 * 1024 + 11, 5);
    testutil::WriteFile(m_files->file("page-up.bin"), upload);
    const std::string download = SeededBytes(5 * 1024 * 1024 + 7, 6);
    testutil::WriteFile(m_files->file("served/page-down.bin"), download);
    const std::string target = m_files->file("target");

    const std::string page = R"(<!doctype html><html><body><script>
const AGENT = 'https://127.0.0.1:38443/webpage';
const sleep = ms => new Promise(r => setTimeout(r, ms));
const retried = [];
async function post(action, param) {
  // The first contact is tried again after a failure below HTTP (noted in the result).
  for (let attempt = 0; ; attempt++) {
    const form = new FormData();
    form.append('_action', action);
    form.append('_param', JSON.stringify(param));
    try {
      const r = await fetch(AGENT, {method: 'POST', body: form});
      return {status: r.status, type: r.type, text: await r.text()};
    } catch (e) {
      if (action !== 'version' || attempt >= 20) throw e;
      retried.push(String(e));
      await sleep(250);
    }
  }
}
// Polls until the job ends, however long a busy machine takes (the test bounds the wait).
async function poll(action, id) {
  for (let i = 0; ; i++) {
    const r = await post(action, {action: action, transferID: id});
    if (r.text.includes('"transferState":"Complete"') || r.text.includes('"transferState":"Error"')) return r;
    if (i % 40 == 0) step(action + ' ' + i, r);
    await sleep(50);
  }
}
// Where the page is, for the test's failure message.
function step(name, r) { fetch('/step', {method: 'POST', body: name + ': ' + JSON.stringify(r)}).catch(() => {}); }
async function run() {
  const out = {};
  try {
    out.version = await post('version', {});
    step('version', out.version);
    out.upload = await post('upload', {action: 'upload', transferID: 'page-u', domain: 'page.example',
      transferServer: ')" + m_fixture->Url("/upload") +
                             R"(',
      files: [{filePath: ')" +
                             m_files->file("page-up.bin") + R"(', fileSize: )" + std::to_string(upload.size()) +
                             R"(}]});
    out.uploadEnd = await poll('uploadState', 'page-u');
    out.download = await post('download', {action: 'download', transferID: 'page-d', domain: 'page2.example',
      downloadPath: ')" + target +
                             R"(', files: [{downloadUrl: ')" + m_nginx->Url("/page-down.bin") + R"(',
      printFileName: 'page-down.bin', fileSize: )" +
                             std::to_string(download.size()) + R"(}]});
    out.downloadEnd = await poll('downloadState', 'page-d');
    out.picked = await post('openFileDialog', {action: 'openFileDialog', uuid: 'pick-1', resource: 'r'});
  } catch (e) { out.error = String(e); }
  out.retried = retried;
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
}
run();
</script></body></html>)";
    origin->SetDefaultResponse(testutil::RawHttpServer::Response(200, page, {"Content-Type: text/html"}));
    testutil::HeadlessChromium chromium(origin->Url("/page.html"), agent.Path("ssl/server.crt"));
    std::string result;
    // Bounded below the test's own time-out, so that the page's steps are shown on failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(480);
    while (result.empty() && std::chrono::steady_clock::now() < deadline) {
        result = origin->PostedBody("/result");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    chromium.Stop();
    if (result.empty()) {
        for (const std::string& request : origin->Requests())
            std::cerr << request.substr(0, request.find("\r\n")) << " | "
                      << request.substr(request.find("\r\n\r\n") + 4, 300) << "\n";
    }
    ASSERT_FALSE(result.empty()) << chromium.Log() << agent.ErrorLog();
    EXPECT_EQ(result.find("\"error\""), std::string::npos) << result << "\n" << chromium.Log() << agent.ErrorLog();
    EXPECT_NE(result.find(R"("version":{"status":200,"type":"cors","text":"{\"value\":\"1.1.3.357\"}"})"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find(R"("upload":{"status":200,"type":"cors","text":"{\"value\":true}"})"), std::string::npos)
        << result;
    EXPECT_NE(result.find(R"(\"transferID\":\"page-u\")"), std::string::npos) << result;
    EXPECT_NE(result.find(R"("downloadEnd":{"status":200)"), std::string::npos) << result;
    EXPECT_EQ(result.find(R"(\"transferState\":\"Error\")"), std::string::npos) << result;
    EXPECT_NE(result.find(R"("picked":{"status":200,"type":"cors","text":"[\"/picked/a.txt\"]"})"), std::string::npos)
        << result;
    EXPECT_TRUE(testutil::ReadFile(m_fixture->StoragePath("page-up.bin")) == upload);
    EXPECT_TRUE(testutil::ReadFile(target + "/page-down.bin") == download);
    ASSERT_EQ(m_tray->Requests("openFileDialog").size(), 1u);
    EXPECT_EQ(m_tray->Requests("openFileDialog")[0].Field("_id"), "pick-1");
}

// A page of an origin the user never listed: the agent uploads nothing for it, through
// /webpage or /command, and the transfer server hears nothing.
TEST_F(WebProgramTest, AnUnlistedPageStartsNothing)
{
    if (!testutil::HeadlessChromium::Available())
        GTEST_SKIP() << "chromium is not installed";
    AgentProcess& agent = StartAgent(R"({"rules": []})", [](AgentProcess&) {
        return std::string(
            "\"pageOrigins\": [\"https://127.0.0.1:1\"], \"managementOrigins\": [\"https://127.0.0.1:1\"]");
    });
    m_fixture.reset(new testutil::FixtureServer());
    const std::string secret = m_files->file("private.txt");
    testutil::WriteFile(secret, "not for pages");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string files = "[{filePath: '" + secret + "', fileSize: 13}]";
    const std::string page = R"(<!doctype html><html><body><script>
const sleep = ms => new Promise(r => setTimeout(r, ms));
// A failure below HTTP (a starved browser or agent) is no answer: the post is tried again.
async function post(path, action, param) {
  for (let attempt = 0; ; attempt++) {
    const form = new FormData();
    form.append('_action', action);
    form.append('_param', JSON.stringify(param));
    try { const r = await fetch('https://127.0.0.1:38443' + path, {method: 'POST', body: form});
          return {status: r.status, text: await r.text()}; }
    catch (e) { if (attempt >= 20) return {error: String(e)}; await sleep(250); }
  }
}
async function run() {
  const out = {};
  out.webpage = await post('/webpage', 'upload', {action: 'upload', transferID: 'evil-u', domain: 'evil.example',
    transferServer: ')" + m_fixture->Url("/upload") +
                             R"(', files: )" + files + R"(});
  out.command = await post('/command', 'upload', {action: 'upload', transferID: 'evil-c',
    transferServer: ')" + m_fixture->Url("/upload") +
                             R"(', files: )" + files + R"(});
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
}
run();
</script></body></html>)";
    testutil::RawHttpServer origin(agent.Path("ssl/server.crt"), agent.Path("ssl/server.key"));
    origin.SetDefaultResponse(testutil::RawHttpServer::Response(200, page, {"Content-Type: text/html"}));
    // A browser that never reports (its page load failed on a starved machine) is started
    // once more: refused posts change nothing.
    std::string result;
    std::string log;
    for (int start = 0; start < 2 && result.empty(); ++start) {
        testutil::HeadlessChromium chromium(origin.Url("/page.html"), agent.Path("ssl/server.crt"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (result.empty() && std::chrono::steady_clock::now() < deadline) {
            result = origin.PostedBody("/result");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        chromium.Stop();
        log += chromium.Log();
    }
    ASSERT_FALSE(result.empty()) << log;
    EXPECT_NE(result.find(R"("webpage":{"status":500,"text":""})"), std::string::npos) << result;
    EXPECT_NE(result.find(R"("command":{"status":500,"text":""})"), std::string::npos) << result;
    // Refused before any job was made: the transfer server hears nothing.
    EXPECT_TRUE(m_fixture->Requests().empty());
}

TEST_F(WebProgramTest, OtherMachinesGetTheFailureAndChangeNothing)
{
    StartAgent(R"({"rules": [{"action": "getLoginId", "body": "alice"}]})");
    ASSERT_TRUE(m_tray->WaitForPortFile());
    for (const char* path : {"/webpage", "/update", "/trayTransferResult"}) {
        EXPECT_EQ(FromOtherMachine(path, "version", "").raw, kFailure) << path;
    }
    EXPECT_EQ(FromOtherMachine("/webpage", "upload", R"({"action":"upload","transferID":"x"})").raw, kFailure);
    EXPECT_EQ(FromOtherMachine("/trayTransferResult", "eraseTransferThread", "").raw, kFailure);
    EXPECT_EQ(
        FromOtherMachine("/send", "login", R"({"action":"login","id":"mallory","url":"http://evil.example"})").raw,
        kFailure);
    EXPECT_EQ(FromOtherMachine("/send", "send", R"({"action":"send","senderID":"alice","transferId":"t"})").raw,
              kFailure);
    EXPECT_TRUE(m_tray->Requests("setLoginId").empty());
    // What a sending agent posts is served.
    EXPECT_EQ(FromOtherMachine("/send", "sendTransferStart",
                               R"({"action":"sendTransferStart","receiverId":"alice","transferId":"s1"})")
                  .raw,
              SuccessAnswerText("true"));
    EXPECT_TRUE(m_tray->WaitForRequests("transferStart", 1));
    // The same from this machine: the agent's own answers.
    EXPECT_EQ(testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/webpage", {{"_action", "version"}}).raw,
              SuccessAnswerText(R"({"value":"1.1.3.357"})"));
    EXPECT_EQ(testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/update",
                                     {{"_action", "updateExecute"}, {"_param", R"({"action":"updateExecute"})"}})
                  .raw,
              SuccessAnswerText(R"({"value":true,"isExecute":2})"));
}

}  // namespace
