// A page of an origin that corvaneas.conf does not list, in headless Chromium, against the
// real agent and the real tray it starts: what its no-cors POSTs ask of both programs'
// /upload (drop a file and open it, open a file of the machine) writes and opens nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/OpenRecorder.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

namespace {

using testutil::Eventually;

class ForeignPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        if (!testutil::HeadlessChromium::Available())
            GTEST_SKIP() << "chromium is not installed";
        m_ns.reset(new testutil::NetNamespace());
        m_ns->Enter();
        // Made inside the namespace: the tray reaches the X server only from there.
        m_desktop.reset(new testutil::TrayDesktop());
        m_dest = m_files.file("recv");
        ASSERT_EQ(mkdir(m_dest.c_str(), 0755), 0);
        testutil::AgentOptions options;
        options.serverConf = "{\"dest_path\": \"" + m_dest + "\"}";
        options.hostConf = "{\"serviceName\": \"CorvaneTest\"}";
        options.environment = m_desktop->Environment();
        options.environment["HOME"] = m_files.path();
        options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
        for (const auto& entry : m_opened.Environment())
            options.environment[entry.first] = entry.second;
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        ASSERT_EQ(symlink(CORVANEST_PATH, m_agent->Path("corvanest.bin").c_str()), 0);
        ASSERT_TRUE(m_agent->Start());
        // A sanitizer build of the tray may take long to start.
        ASSERT_TRUE(Eventually([this]() {
            return Info().find("\"corvanest_connection\": \"Succeeded\"") != std::string::npos;
        })) << Info();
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
        m_desktop.reset();
        m_ns.reset();
    }
    std::string Info() const
    {
        return testutil::HttpGet("127.0.0.1", testutil::AgentProcess::kPort, "/info", {testutil::kNoPage}).body;
    }
    // An execute of this machine's own caller (no Origin) at a /upload.
    static std::string Execute(int port, const std::string& path)
    {
        return testutil::HttpPostForm("127.0.0.1", port, "/upload", {{"_action", "execute"}, {"_filepath", path}},
                                      {testutil::kNoPage})
            .body;
    }

    testutil::TempDir m_files;
    std::string m_dest;
    testutil::OpenRecorder m_opened;
    std::unique_ptr<testutil::NetNamespace> m_ns;
    std::unique_ptr<testutil::TrayDesktop> m_desktop;
    std::unique_ptr<testutil::AgentProcess> m_agent;
};

TEST_F(ForeignPageTest, ItsNoCorsPostsToBothUploadModulesOpenNothing)
{
    const int trayHttpPort = std::atoi(testutil::ReadFile(m_agent->Path("trayport")).c_str()) + 1;
    ASSERT_GT(trayHttpPort, 1);
    const std::string received = m_dest + "/received.txt";
    testutil::WriteFile(received, "received before");
    // The page learns the tray's port from /info, if it may; it is given it here anyway.
    const std::string page = R"(<!doctype html><html><body><script>
const AGENT = 'http://127.0.0.1:38080/upload';
const TRAY = 'http://127.0.0.1:)" +
                             std::to_string(trayHttpPort) + R"(/upload';
const DEST = ')" + m_dest + R"(';
async function post(url, fields, data) {
  const form = new FormData();
  for (const [name, value] of fields) form.append(name, value);
  if (data) form.append('_file', new Blob([data], {type: 'application/octet-stream'}), 'f');
  try { await fetch(url, {method: 'POST', mode: 'no-cors', body: form}); return 'sent'; }
  catch (e) { return String(e); }
}
async function run() {
  const out = {};
  try { const r = await fetch('http://127.0.0.1:38080/info'); out.info = r.status + ' ' + await r.text(); }
  catch (e) { out.info = String(e); }
  out.drop = await post(AGENT, [['_action', 'attachFile'], ['_serverpath', DEST + '/dropped.txt'],
    ['_start_offset', '0'], ['_end_offset', '4'], ['_filesize', '5']], 'hello');
  out.openDropped = await post(AGENT, [['_action', 'execute'], ['_filepath', DEST + '/dropped.txt']]);
  out.openReceived = await post(AGENT, [['_action', 'execute'], ['_filepath', DEST + '/received.txt']]);
  out.trayOpenHostname = await post(TRAY, [['_action', 'execute'], ['_filepath', '/etc/hostname']]);
  out.trayOpenReceived = await post(TRAY, [['_action', 'execute'], ['_filepath', DEST + '/received.txt']]);
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
}
run();
</script></body></html>)";
    testutil::RawHttpServer origin;
    origin.SetDefaultResponse(testutil::RawHttpServer::Response(200, page, {"Content-Type: text/html"}));
    testutil::HeadlessChromium chromium(origin.Url("/page.html"));
    std::string result;
    Eventually([&]() {
        result = origin.PostedBody("/result");
        return !result.empty();
    });
    chromium.Stop();
    ASSERT_FALSE(result.empty()) << chromium.Log();
    // Every POST went out; none was answered with anything done.
    for (const char* sent : {"\"drop\":\"sent\"", "\"openDropped\":\"sent\"", "\"openReceived\":\"sent\"",
                             "\"trayOpenHostname\":\"sent\"", "\"trayOpenReceived\":\"sent\""})
        EXPECT_NE(result.find(sent), std::string::npos) << sent << "\n" << result;
    EXPECT_EQ(result.find("corvanest_port"), std::string::npos) << result;
    EXPECT_EQ(testutil::FileMode(m_dest + "/dropped.txt"), -1);
    EXPECT_TRUE(m_opened.Opened().empty()) << testutil::ReadFile(m_dest + "/dropped.txt");

    // Both programs do open it for this machine's own caller, through the same recorder.
    EXPECT_EQ(Execute(testutil::AgentProcess::kPort, received), "<file_code>0000</file_code>\n");
    EXPECT_EQ(Execute(trayHttpPort, received), "<file_code>0000</file_code>\n");
    EXPECT_TRUE(Eventually([this]() { return m_opened.Opened().size() >= 2; })) << m_agent->ErrorLog();
    EXPECT_EQ(m_opened.Opened(), (std::vector<std::string>{received, received}));
}

}  // namespace
