// The real agent program with the real tray program, both as processes under Xvfb: the agent
// starts the tray with its nine values, the tray announces itself over HTTPS, the agent
// reaches it over verified HTTPS and ends it at shut-down; a tray whose certificate is not
// the installation's is not trusted; the agent's sign-in call into the tray comes back
// without a lock cycle between the two programs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/AgentAnswers.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/core/CMongooseServer.h"
#include "common/core/CorvUtility.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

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

// Pids of the processes whose argv[0] ends in "corvanest.bin" (this test's PID namespace).
std::vector<pid_t> TrayPids()
{
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string cmdline = testutil::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string first = cmdline.substr(0, cmdline.find('\0'));
        if (first.size() >= 13 && first.compare(first.size() - 13, 13, "corvanest.bin") == 0)
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

std::vector<std::string> Arguments(pid_t pid)
{
    const std::string cmdline = testutil::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < cmdline.size()) {
        const std::string::size_type end = cmdline.find('\0', start);
        args.push_back(cmdline.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return args;
}

class RealTrayTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        // Made inside the namespace: the tray reaches the X server's and the bus's
        // abstract sockets only from there.
        m_desktop.reset(new testutil::TrayDesktop());
    }
    void TearDown() override
    {
        m_tray.reset();
        if (m_agent) {
            if (m_agent->IsRunning())
                m_agent->Stop();
            const std::string reports = m_agent->SanitizerReports();
            m_agent.reset();
            EXPECT_EQ(reports, "");
        }
        m_pageSite.reset();
        m_desktop.reset();
        testutil::AgentProgramTest::TearDown();
    }

    // The agent with an HTTPS port, the desktop's environment and the real tray installed.
    testutil::AgentProcess& Agent()
    {
        if (!m_agent) {
            testutil::AgentOptions options;
            options.serverConf = "{\"ssl_port\": \"38443\"}";
            options.hostConf = "{\"url\": \"http://vek.example/\", \"dailyBackupUrl\": \"http://daily.example/\","
                               " \"serviceName\": \"CorvaneTest\"}";
            options.environment = m_desktop->Environment();
            options.environment["HOME"] = m_home.path();
            options.environment["XDG_CONFIG_HOME"] = m_home.file(".config");
            options.environment["XDG_DATA_HOME"] = m_home.file(".local/share");
            options.environment["XDG_CACHE_HOME"] = m_home.file(".cache");
            // GTK and the toolkit keep what they allocate until the end.
            options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
            m_agent.reset(new testutil::AgentProcess(*m_ns, options));
            EXPECT_EQ(symlink(CORVANEST_PATH, m_agent->Path("corvanest.bin").c_str()), 0);
            // The pages' server, whose origin the agent lists.
            m_pageSite.reset(
                new testutil::RawHttpServer(m_agent->Path("ssl/server.crt"), m_agent->Path("ssl/server.key")));
            testutil::WriteFile(m_agent->Path("corvaneas.conf"),
                                testutil::AgentProcess::Conf("\"pageOrigins\": [\"" + m_pageSite->Url("") + "\"]"));
        }
        return *m_agent;
    }
    testutil::RawHttpServer& PageSite()
    {
        Agent();
        return *m_pageSite;
    }
    int TrayPortFromFile() { return std::atoi(testutil::ReadFile(Agent().Path("trayport")).c_str()); }
    std::string Info() { return testutil::HttpGet("127.0.0.1", 38080, "/info").body; }
    bool WaitForInfo(const std::string& part)
    {
        return Eventually([&]() { return Info().find(part) != std::string::npos; });
    }

    // Runs a page in headless chromium that posts `_action` and `_param` (a JS expression)
    // to the agent's module over HTTPS and reports the answer; while it waits, shows the
    // tray's dialog of that title, takes its screenshot and types keys into it. Returns the
    // page's report {"status":n,"text":"..."}.
    std::string PickThroughPage(const std::string& module, const std::string& action, const std::string& param,
                                const std::string& title, const std::string& keys)
    {
        const std::string page = R"(<!doctype html><html><body><script>
async function run() {
  let out;
  try {
    const form = new FormData();
    form.append('_action', ')" + action +
                                 R"(');
    form.append('_param', JSON.stringify()" +
                                 param + R"());
    const r = await fetch('https://127.0.0.1:38443)" +
                                 module + R"(', {method: 'POST', body: form});
    out = {status: r.status, text: await r.text()};
  } catch (e) { out = {error: String(e)}; }
  await fetch('/result', {method: 'POST', body: JSON.stringify(out)});
}
run();
</script></body></html>)";
        testutil::RawHttpServer& origin = PageSite();
        const size_t seen = origin.Requests().size();
        origin.SetDefaultResponse(testutil::RawHttpServer::Response(200, page, {"Content-Type: text/html"}));
        testutil::HeadlessChromium chromium(origin.Url("/page.html"), Agent().Path("ssl/server.crt"));
        const std::string exact = "^" + title + "$";
        EXPECT_TRUE(Eventually([&]() {
            return !m_desktop->Run("xdotool search --onlyvisible --name '" + exact + "' 2>/dev/null").empty();
        })) << m_desktop->Run("xwininfo -root -tree")
            << Agent().ErrorLog();
        // The dialog is drawn: a screenshot of it holds more than a background.
        int x = 0, y = 0, w = 0, h = 0;
        EXPECT_TRUE(Eventually([&]() {
            if (std::sscanf(m_desktop->WindowGeometry(title).c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4)
                return false;
            // Without a window manager a large dialog may reach past the 800 x 600 screen.
            w = std::min(x + w, 800) - std::max(x, 0);
            h = std::min(y + h, 600) - std::max(y, 0);
            x = std::max(x, 0);
            y = std::max(y, 0);
            return w > 100 && h > 100 && m_desktop->Colours(x, y, w, h).size() > 8;
        })) << title
            << " " << x << " " << y << " " << w << " " << h << " colours " << m_desktop->Colours(x, y, w, h).size()
            << " " << m_desktop->WindowGeometry(title);
        EXPECT_TRUE(m_desktop->Screenshot(m_home.file("dialog.png"), x, y, w, h));
        EXPECT_TRUE(m_desktop->TypeInto(exact, keys)) << title;
        std::string result;
        Eventually([&]() {
            result = origin.PostedBody("/result", seen);
            return !result.empty();
        });
        EXPECT_FALSE(result.empty()) << chromium.Log();
        return result;
    }
    // Signs the user in at the tray (as its sign-in window does), which tells the agent.
    void SignInAtTheTray(const std::string& user)
    {
        const std::string port = std::to_string(TrayPortFromFile());
        EXPECT_EQ(testutil::ShellOutput("curl -sS --max-time 20 -H " +
                                        testutil::ShellQuote(testutil::RunningTraySecretHeader()) + " --cacert " +
                                        Agent().Path("ssl/server.crt") +
                                        " --form-string _action=setLoginId --form-string _loginId=" + user +
                                        " https://127.0.0.1:" + port + "/command"),
                  "true");
    }
    bool StartWithTray() { return Agent().Start() && WaitForInfo("\"corvanest_connection\": \"Succeeded\""); }
    static std::string ModificationTime(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? std::to_string(static_cast<long long>(info.st_mtime) * 1000) : "";
    }

    testutil::TempDir m_home;
    std::unique_ptr<testutil::RawHttpServer> m_pageSite;
    std::unique_ptr<testutil::TrayDesktop> m_desktop;
    std::unique_ptr<testutil::TrayProcess> m_tray;
};

TEST_F(RealTrayTest, AgentStartsTheTrayReachesItOverVerifiedHttpsAndEndsIt)
{
    ASSERT_TRUE(Agent().Start());
    ASSERT_TRUE(Eventually([&]() { return TrayPids().size() == 1; })) << Agent().ErrorLog();
    const pid_t tray = TrayPids()[0];
    const std::vector<std::string> args = Arguments(tray);
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(
        std::vector<std::string>(args.begin(), args.begin() + 9),
        (std::vector<std::string>{"corvanest.bin", "/opt/corvane-agent", "/opt/corvane-agent", "http://vek.example/",
                                  "http://daily.example/", "CorvaneTest", "38080", "38443", "true"}));
    EXPECT_EQ(args[9].size(), 36u);

    // The tray writes its port and announces it (to 38443); the agent then asks it for its
    // version over HTTPS, trusting only the installation's certificate.
    ASSERT_TRUE(Eventually([&]() { return TrayPortFromFile() > 0; }));
    const std::string port = std::to_string(TrayPortFromFile());
    ASSERT_TRUE(WaitForInfo("\"corvanest_port\": \"" + port + "\"")) << Info();
    ASSERT_TRUE(WaitForInfo("\"corvanest_connection\": \"Succeeded\"")) << Info();
    EXPECT_NE(Info().find("\"corvanest_version\": \"1.1.3.357\""), std::string::npos) << Info();
    EXPECT_EQ(Info().find("corvanest_error"), std::string::npos) << Info();

    // Shut-down: the tray is told to quit, and goes with its port file.
    EXPECT_GE(Agent().Stop(), 0);
    EXPECT_TRUE(Eventually([&]() { return TrayPids().empty(); }, 60000));
    EXPECT_EQ(testutil::FileMode(Agent().Path("trayport")), -1);
}

TEST_F(RealTrayTest, ATrayIsTrustedOnlyWithTheInstallationCertificate)
{
    const struct {
        bool installationCertificate;
        const char* connection;
    } cases[] = {{false, "Failed"}, {true, "Succeeded"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        // A tray that runs before the agent, with the agent's folder and its own certificate.
        Agent();
        testutil::TrayOptions options;
        options.agentHttpPort = 38080;
        if (c.installationCertificate) {
            options.certificate = Agent().Path("ssl/server.crt");
            options.key = Agent().Path("ssl/server.key");
        }
        options.arguments = {Agent().Folder(),
                             m_home.path(),
                             "",
                             "",
                             "CorvaneTest",
                             "38080",
                             "",
                             "true",
                             "0f0e0d0c-0000-4000-8000-000000000000"};
        m_tray.reset(new testutil::TrayProcess(*m_desktop, options));
        ASSERT_TRUE(m_tray->Start(false));
        ASSERT_TRUE(Eventually([&]() { return TrayPortFromFile() > 0; })) << m_tray->Output();
        ASSERT_TRUE(Agent().Start());
        const std::string port = std::to_string(TrayPortFromFile());
        ASSERT_TRUE(WaitForInfo("\"corvanest_port\": \"" + port + "\"")) << Info();
        // Found, not started again.
        EXPECT_EQ(TrayPids().size(), 1u);
        EXPECT_NE(Info().find(std::string("\"corvanest_connection\": \"") + c.connection + "\""), std::string::npos)
            << Info();
        EXPECT_GE(Agent().Stop(), 0);
        m_tray.reset();
        m_agent.reset();
        ASSERT_TRUE(Eventually([&]() { return TrayPids().empty(); }, 60000));
    }
}

// A page asks the agent for a file; the agent holds its request and asks the tray, whose
// dialog the user answers; the page gets the picked file's JSON.
TEST_F(RealTrayTest, APageGetsTheFilePickedInTheTraysOpenFileDialog)
{
    if (!testutil::HeadlessChromium::Available())
        GTEST_SKIP() << "chromium is not installed";
    // The dialog opens in the folder of the last choice, which shows a few files.
    const std::string start = m_home.file("start");
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    for (const char* name : {"notes.txt", "list.txt", "image.pdf"})
        testutil::WriteFile(start + "/" + name, "x");
    testutil::WriteFile(Agent().Path("LastOpenFolderPath.dat"), start + "/");
    ASSERT_TRUE(StartWithTray()) << Info() << "\ntrays running: " << TrayPids().size() << "\nagent error log:\n"
                                 << Agent().ErrorLog();
    const std::string picked = m_home.file("report 1.txt");
    testutil::WriteFile(picked, "hello");
    testutil::WriteFile(m_home.file("other.pdf"), "x");
    const std::string report = PickThroughPage(
        "/webpage", "openFileDialog",
        "{action: 'openFileDialog', uuid: 'pick-1', resource: '', isAddOneFile: true,"
        " allowExtension: JSON.stringify({Text: ['txt']})}",
        "Open File", "xdotool key ctrl+l; xdotool type --delay 20 '" + picked + "'; xdotool key --delay 200 Return");
    const std::string json = "{\"value\":[{\"basePath\":\"" + m_home.path() + "\",\"filePath\":\"" + picked +
                             "\",\"fileSize\":5,\"modificationTime\":" + ModificationTime(picked) + "}]}";
    std::string quoted;
    for (char c : json)
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_EQ(report, "{\"status\":200,\"text\":\"" + quoted + "\"}") << Agent().ErrorLog();
    // The confirmed choice is remembered.
    EXPECT_EQ(testutil::ReadFile(Agent().Path("LastOpenFolderPath.dat")), m_home.path() + "/");
}

// /send's folder picker serves the user signed in at the tray only.
TEST_F(RealTrayTest, APageGetsTheFolderChosenInTheTraysSelectFolderDialog)
{
    if (!testutil::HeadlessChromium::Available())
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(StartWithTray()) << Info() << "\ntrays running: " << TrayPids().size() << "\nagent error log:\n"
                                 << Agent().ErrorLog();
    SignInAtTheTray("alice");
    const std::string start = m_home.file("start");
    const std::string chosen = m_home.file("chosen");
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(chosen.c_str(), 0755), 0);
    // Folders for the dialog to show.
    for (const char* name : {"/alpha", "/beta", "/gamma"})
        ASSERT_EQ(mkdir((start + name).c_str(), 0755), 0);
    // Another user gets the failure answer, and no dialog opens.
    const std::string body = testutil::MultipartBody(
        {{"_action", "selectFolderDialog"},
         {"_param", "{\"action\":\"selectFolderDialog\",\"id\":\"mallory\",\"uuid\":\"sel-0\"}"}},
        "b0undary");
    const testutil::HttpAnswer refused =
        testutil::HttpExchange("127.0.0.1", 38080,
                               "POST /send HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + PageSite().Url("") +
                                   "\r\nConnection: close\r\nContent-Type: multipart/form-data; "
                                   "boundary=b0undary\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body,
                               20000);
    EXPECT_EQ(refused.raw, FailureAnswerText());

    const std::string report = PickThroughPage(
        "/send", "selectFolderDialog",
        "{action: 'selectFolderDialog', id: 'alice', uuid: 'sel-1', resource: '', defaultPath: '" + start + "'}",
        "Select a directory",
        "xdotool key ctrl+l; xdotool type --delay 20 '" + chosen + "/'; xdotool key --delay 300 Return Return");
    EXPECT_EQ(report, "{\"status\":200,\"text\":\"{\\\"value\\\":\\\"" + chosen + "\\\"}\"}") << Agent().ErrorLog();
}

// With no download folder stored and none the desktop defines, a notification click's receive
// goes into "Downloads" in the home folder, the tray's answer; a sub-folder another machine
// named stays below it, so nothing reaches the home folder's ".config".
TEST_F(RealTrayTest, AClickedReceiveWithNoDownloadFolderDefinedGoesIntoHomeDownloads)
{
    ASSERT_TRUE(StartWithTray()) << Info() << "\nagent error log:\n" << Agent().ErrorLog();
    SignInAtTheTray("R");
    ASSERT_EQ(testutil::FileMode(m_home.file(".config/user-dirs.dirs")), -1);
    testutil::TempDir served;
    ::chmod(served.path().c_str(), 0755);
    const std::string entry = "[Desktop Entry]\nExec=sh\n";
    testutil::WriteFile(served.file("evil.desktop"), entry);
    testutil::NginxOptions nginxOptions;
    nginxOptions.root = served.path();
    testutil::NginxServer nginx(nginxOptions);
    testutil::RawHttpServer sender;
    sender.SetDefaultResponse(testutil::RawHttpServer::Response(200));
    const std::string click = R"({"action":"sendDownload","transferId":"s-click","receiverID":"R","senderID":"S",)"
                              R"("rootpath":")" +
                              m_home.path() + R"(","target-action":"overwrite","messageUrl":")" +
                              sender.Url("/message") + R"(","fileCount":1,"files":[{"downloadUrl":")" +
                              nginx.Url("/evil.desktop") + R"(","printFileName":"evil.desktop","fileSize":)" +
                              std::to_string(entry.size()) + R"(,"subFolder":".config/autostart"}]})";
    // The notification as the agent hands a sending machine's message to the tray.
    EXPECT_EQ(
        testutil::ShellOutput("curl -sS --max-time 20 -H " + testutil::ShellQuote(testutil::RunningTraySecretHeader()) +
                              " --cacert " + Agent().Path("ssl/server.crt") +
                              " --form-string _action=notification --form-string _title=t --form-string _content=c"
                              " --form-string " +
                              testutil::ShellQuote("_param=" + click) +
                              " https://127.0.0.1:" + std::to_string(TrayPortFromFile()) + "/command"),
        "true");
    // The sign-in may have shown one already: click the one with this title.
    int shown = 0;
    ASSERT_TRUE(Eventually([&]() {
        for (const std::string& note : m_desktop->Notifications())
            if (note.find("\"summary\": \"t\"") != std::string::npos)
                shown = std::atoi(note.c_str() + note.find("\"id\": ") + 6);
        return shown > 0;
    })) << testutil::ShellOutput("cat " + Agent().Path("log/CORVANE/*ERROR*") + " 2>/dev/null");
    m_desktop->ClickNotification(shown);
    ASSERT_TRUE(Eventually([&]() {
        for (const std::string& request : sender.Requests())
            if (request.find("completed") != std::string::npos)
                return true;
        return false;
    })) << Agent().ErrorLog();
    const std::string listing = testutil::ShellOutput("find " + m_home.path() + " -ls");
    EXPECT_EQ(testutil::ReadFile(m_home.file("Downloads/.config/autostart/evil.desktop")), entry) << listing;
    EXPECT_EQ(testutil::FileMode(m_home.file(".config/autostart")), -1) << listing;
}

// ---- The agent's code in this process, the real tray as its child ----------------------------

class RealTrayLibraryTest : public testutil::AgentLibraryTest {
protected:
    void SetUp() override
    {
        AgentLibraryTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_desktop.reset(new testutil::TrayDesktop());
        // The supervisor hands this process's environment to the tray: the desktop's, a
        // home of the test and the C locale.
        std::map<std::string, std::string> env = m_desktop->Environment();
        env["HOME"] = m_home.path();
        env["LANG"] = "C";
        env["LC_ALL"] = "C";
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        for (const auto& entry : env) {
            const char* old = std::getenv(entry.first.c_str());
            m_saved.emplace_back(entry.first, old ? std::make_unique<std::string>(old) : nullptr);
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
        ASSERT_EQ(symlink(CORVANEST_PATH, Path("corvanest.bin").c_str()), 0);
        testutil::WriteFile(Path("server.conf"), "{\"ssl_port\": \"38443\"}");
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
        ASSERT_TRUE(CMongooseServer::Instance()->Start(Path("server.conf")));
    }
    void TearDown() override
    {
        // Releasing the supervisor tells the tray to quit; what is left is killed.
        AgentLibraryTest::TearDown();
        if (!TrayPids().empty())
            Eventually([]() { return TrayPids().empty(); }, 60000);
        for (pid_t pid : TrayPids())
            kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        m_desktop.reset();
        for (const auto& saved : m_saved) {
            if (saved.second)
                setenv(saved.first.c_str(), saved.second->c_str(), 1);
            else
                unsetenv(saved.first.c_str());
        }
    }
    std::shared_ptr<CCorvIotTrayManager> Tray() { return CCorvIotTrayManager::Instance(); }

    testutil::TempDir m_home;
    std::unique_ptr<testutil::TrayDesktop> m_desktop;
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> m_saved;
};

TEST_F(RealTrayLibraryTest, SignInComesBackWithoutALockCycleAndInUtf8)
{
    // A sanitizer build of the tray on a busy machine may take long to start.
    Tray()->SetRunTrayTimeout(60000);
    Tray()->RunCorvanest();
    ASSERT_NE(Tray()->GetCorvIotTrayPort(), 0);
    // The tray posts "loginId" to the agent before it answers setLoginId, while the agent's
    // call holds its tray-call lock: the post must not wait for that lock (a cycle would
    // hold both for the tray's 30-s post time-out). Below that bound, a sanitizer build's
    // slow TLS set-ups on a busy machine still pass.
    const std::wstring id = L"\uC0AC\uC6A9\uC7901";  // "사용자1"
    const auto begin = Clock::now();
    EXPECT_TRUE(Tray()->SendSetLoginId(id, L"3", L"http://vek.example/", L"", L"", L"CorvaneTest", L""));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(25));
    EXPECT_EQ(Tray()->GetLoginId(), id);
    EXPECT_EQ(Tray()->SendGetLoginId(), id);

    // Signed in at the tray alone: its own post sets the agent's id, in UTF-8 under LANG=C.
    Tray()->SetLoginId(std::wstring());
    const std::string port = std::to_string(Tray()->GetCorvIotTrayPort());
    EXPECT_EQ(testutil::ShellOutput("curl -sS --max-time 10 -H " + testutil::ShellQuote(testutil::OwnSecretHeader()) +
                                    " --cacert " + Path("ssl/server.crt") +
                                    " --form-string _action=setLoginId --form-string _loginId=사용자2"
                                    " https://127.0.0.1:" +
                                    port + "/command"),
              "true");
    EXPECT_TRUE(Eventually([&]() { return Tray()->GetLoginId() == L"\uC0AC\uC6A9\uC7902"; }, 60000));
}

// The agent's file-handle calls against the tray's /fileHandle over verified HTTPS, on real
// files: queries, names, growth and ranged reads and writes of a mebibyte.
TEST_F(RealTrayLibraryTest, FileHandleCallsWorkOnTheUsersFilesThroughTheTray)
{
    Tray()->SetRunTrayTimeout(60000);
    Tray()->RunCorvanest();
    ASSERT_NE(Tray()->GetCorvIotTrayPort(), 0);
    testutil::TempDir files;
    const std::wstring dir = Utf8ToWide(files.path());
    auto F = [&](const std::string& name) { return Utf8ToWide(files.file(name)); };
    testutil::WriteFile(files.file("a.txt"), "0123456789");
    testutil::WriteFile(files.file("a(1).txt"), "x");

    // Existence and free space, same file, sizes, folders.
    uint64_t space = 0;
    std::wstring message;
    EXPECT_TRUE(Tray()->SendExistPath(F("a.txt"), true, space, message, L"alice", L"pw"));
    EXPECT_GT(space, 0u);
    EXPECT_FALSE(Tray()->SendExistPath(F("none.txt"), true, space, message, L"alice", L"pw"));
    EXPECT_EQ(message, L"ERROR_EXISTSDIR_NOT_EXISTS");
    EXPECT_TRUE(Tray()->SendExistPath(F("new/deeper/b.bin"), false, L"alice", L"pw"));
    EXPECT_TRUE(Tray()->SendSameFile(F("a.txt"), 10, L"alice", L"pw"));
    EXPECT_FALSE(Tray()->SendSameFile(F("a.txt"), 11, L"alice", L"pw"));
    EXPECT_EQ(Tray()->SendFileSize(F("a.txt")), L"10");
    EXPECT_TRUE(Tray()->SendIsDirectory(dir));
    EXPECT_FALSE(Tray()->SendIsDirectory(F("a.txt")));
    EXPECT_TRUE(Tray()->SendCreateDirectories(F("made/below")));
    EXPECT_TRUE(Tray()->SendIsEmpty(F("made/below")));
    EXPECT_FALSE(Tray()->SendIsEmpty(F("made")));

    // Names: the next free number, with and without a separate file name; rename.
    EXPECT_EQ(Tray()->SendNumberingFileName(F("a.txt"), L""), L"a(2).txt");
    EXPECT_EQ(Tray()->SendNumberingFileName(dir, L"a.txt"), L"a(2).txt");
    EXPECT_EQ(Tray()->SendNumberingFileName(dir, L"../a.txt"), L"");
    EXPECT_TRUE(Tray()->SendRename(F("a(1).txt"), F("renamed.txt")));
    EXPECT_EQ(testutil::ReadFile(files.file("renamed.txt")), "x");
    EXPECT_FALSE(Tray()->SendRename(F("a(1).txt"), F("again.txt")));
    // A path with a ".." segment changes nothing.
    EXPECT_FALSE(Tray()->SendCreateFile(Utf8ToWide(files.file("made/../dotdot.bin")), true));
    EXPECT_EQ(testutil::FileMode(files.file("dotdot.bin")), -1);

    // A 1 MiB file written in two ranged writes and read back whole and in a range.
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919 + i / 4096) & 0xff);
    auto buffer = [](const std::string& bytes) {
        std::shared_ptr<unsigned char[]> copy(new unsigned char[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        return copy;
    };
    const std::wstring copy = F("copy.bin");
    ASSERT_TRUE(Tray()->SendCreateFile(copy, true));
    EXPECT_EQ(testutil::FileMode(files.file("copy.bin")) & 0111, 0);
    const std::size_t half = data.size() / 2 + 3;
    int64_t size = static_cast<int64_t>(data.size() - half);
    ASSERT_TRUE(Tray()->SendFileWrite(copy, half, buffer(data.substr(half)), size));
    EXPECT_EQ(size, static_cast<int64_t>(data.size() - half));
    size = static_cast<int64_t>(half);
    ASSERT_TRUE(Tray()->SendFileWrite(copy, 0, buffer(data.substr(0, half)), size));
    EXPECT_EQ(size, static_cast<int64_t>(half));
    EXPECT_TRUE(testutil::ReadFile(files.file("copy.bin")) == data);
    size = static_cast<int64_t>(data.size());
    std::shared_ptr<unsigned char[]> whole = Tray()->SendFileRead(copy, 0, size);
    ASSERT_TRUE(whole);
    ASSERT_EQ(size, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(whole.get()), data.size()) == data);
    size = 1000;
    std::shared_ptr<unsigned char[]> range = Tray()->SendFileRead(copy, 123456, size);
    ASSERT_TRUE(range);
    ASSERT_EQ(size, 1000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(range.get()), 1000), data.substr(123456, 1000));
    // Past the end the answer is shorter.
    size = 100;
    std::shared_ptr<unsigned char[]> tail = Tray()->SendFileRead(copy, data.size() - 10, size);
    ASSERT_TRUE(tail);
    EXPECT_EQ(size, 10);
    // Grows only.
    EXPECT_TRUE(Tray()->SendFileTruncate(copy, data.size() + 5));
    EXPECT_EQ(Tray()->SendFileSize(copy), std::to_wstring(data.size() + 5));

    // Listings and the pattern search.
    const std::wstring listing = Tray()->SendSearchFileInfo(F("renamed.txt"));
    EXPECT_EQ(listing, L"[{\"filePath\":\"" + F("renamed.txt") + L"\",\"fileName\":\"renamed.txt\",\"parentPath\":\"" +
                           dir + L"\",\"isFile\":true,\"fileSize\":1}]");
    std::wstring found;
    EXPECT_TRUE(Tray()->FileSearch(L"search-1", L"*.txt", dir, false, L"alice", L"pw", found));
    EXPECT_NE(found.find(L"renamed.txt\",\"size\":1}"), std::wstring::npos) << WideToUtf8(found);
    EXPECT_NE(found.find(L"a.txt\",\"size\":10}"), std::wstring::npos) << WideToUtf8(found);
    EXPECT_EQ(found.find(L"copy.bin"), std::wstring::npos) << WideToUtf8(found);
}

}  // namespace
