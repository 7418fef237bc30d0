// Who may call the agent, through the real program: the page and management origins of
// corvaneas.conf, the loopback Host guard, and the per-start secret of the tray it starts.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/core/AgentAnswers.h"
#include "common/core/CCorvLog.h"
#include "common/core/LocalSecret.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/OpenRecorder.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/StandInTray.h"
#include "tests/support/TestUtil.h"

namespace {

using testutil::AgentOptions;
using testutil::AgentProcess;
using testutil::HttpAnswer;

const char* const kEmptyResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
const char* const kLists =
    "\"pageOrigins\": [\"http://good.test:8000\"], \"managementOrigins\": [\"https://admin.test\"]";

class CallersTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        AgentOptions options;
        options.corvaneasConf = AgentProcess::Conf(kLists);
        m_dest = m_files.file("recv");
        mkdir(m_dest.c_str(), 0755);
        options.serverConf = "{\"dest_path\": \"" + m_dest + "\"}";
        options.environment = m_opened.Environment();
        m_agent.reset(new AgentProcess(*m_ns, options));
        // A tray that stays silent: the tests speak for it with the secret it was given.
        testutil::StandInTray::Install(m_agent->Folder());
        m_tray.reset(new testutil::StandInTray(m_agent->Folder()));
        m_tray->SetOptions(R"({"announce": false, "trayport": false})");
        ASSERT_TRUE(m_agent->Start());
        ASSERT_TRUE(m_tray->WaitForStarts(1));
    }
    void TearDown() override
    {
        StopAgent([this] { m_tray->KillAll(); });
        m_tray.reset();
        testutil::AgentProgramTest::TearDown();
    }
    // A form POST with exactly these header lines and Host.
    static HttpAnswer Call(const std::string& path, const std::string& action, const std::string& param,
                           const std::vector<std::string>& headers, const std::string& host = "127.0.0.1:38080")
    {
        const std::string body = testutil::MultipartBody({{"_action", action}, {"_param", param}}, "b0undary");
        std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n";
        for (const std::string& header : headers)
            request += header + "\r\n";
        return testutil::HttpExchange("127.0.0.1", AgentProcess::kPort, request + "\r\n" + body);
    }
    std::string TrayPortInInfo() const
    {
        const std::string info = testutil::HttpGet("127.0.0.1", AgentProcess::kPort, "/info", {testutil::kNoPage}).body;
        const std::string key = "\"corvanest_port\": \"";
        const size_t at = info.find(key);
        return at == std::string::npos
                   ? "?"
                   : info.substr(at + key.size(), info.find('"', at + key.size()) - at - key.size());
    }

    testutil::TempDir m_files;
    std::string m_dest;  // the destination folder of /upload
    testutil::OpenRecorder m_opened;
    std::unique_ptr<testutil::StandInTray> m_tray;
};

TEST_F(CallersTest, PagesAreKnownByTheirListedOrigins)
{
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::string host;
        bool page;        // the page modules answer
        bool management;  // /command, /schedule and /speedcheck answer
    } cases[] = {
        {"listed page", {"Origin: http://good.test:8000"}, "127.0.0.1:38080", true, false},
        {"its Referer alone", {"Referer: http://good.test:8000/app/p.html?x=1"}, "127.0.0.1:38080", true, false},
        {"host in capitals", {"Origin: http://GOOD.test:8000"}, "127.0.0.1:38080", true, false},
        {"Host localhost", {"Origin: http://good.test:8000"}, "localhost:38080", true, false},
        {"Host [::1]", {"Origin: http://good.test:8000"}, "[::1]:38080", true, false},
        {"Host without a port", {"Origin: http://good.test:8000"}, "127.0.0.1", true, false},
        {"management page", {"Origin: https://admin.test"}, "127.0.0.1:38080", false, true},
        {"its default port written out", {"Origin: https://admin.test:443"}, "127.0.0.1:38080", false, true},
        {"no Origin or Referer", {}, "127.0.0.1:38080", false, false},
        {"unlisted origin", {"Origin: http://evil.example"}, "127.0.0.1:38080", false, false},
        {"look-alike host", {"Origin: http://good.test:8000.evil.test"}, "127.0.0.1:38080", false, false},
        {"look-alike suffix", {"Referer: http://good.test.evil.test:8000/"}, "127.0.0.1:38080", false, false},
        {"other port", {"Origin: http://good.test:8001"}, "127.0.0.1:38080", false, false},
        {"other scheme", {"Origin: https://good.test:8000"}, "127.0.0.1:38080", false, false},
        {"opaque origin", {"Origin: null"}, "127.0.0.1:38080", false, false},
        {"Origin before a listed Referer",
         {"Origin: http://evil.example", "Referer: http://good.test:8000/"},
         "127.0.0.1:38080",
         false,
         false},
        {"rebound name in Host", {"Origin: http://good.test:8000"}, "good.test:38080", false, false},
        {"rebound name, management page", {"Origin: https://admin.test"}, "evil.example", false, false},
        {"loopback look-alike in Host", {"Origin: http://good.test:8000"}, "127.0.0.1.evil.test", false, false},
        {"no Host", {"Origin: http://good.test:8000"}, "", false, false},
    };
    for (const Case& c : cases) {
        const std::string& h = c.host;
        auto call = [&](const char* path, const char* action, const std::string& param) {
            if (h.empty()) {
                // HTTP/1.0 may leave the Host header out.
                const std::string body = testutil::MultipartBody({{"_action", action}, {"_param", param}}, "b0undary");
                std::string request = std::string("POST ") + path +
                                      " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n";
                for (const std::string& header : c.headers)
                    request += header + "\r\n";
                return testutil::HttpExchange("127.0.0.1", AgentProcess::kPort, request + "\r\n" + body);
            }
            return Call(path, action, param, c.headers, h);
        };
        const std::string refused = FailureAnswerText();
        for (const char* path : {"/webpage", "/update", "/send"}) {
            const HttpAnswer answer = call(path, "version", "{}");
            if (c.page)
                EXPECT_EQ(answer.status, 200) << c.name << " " << path << "\n" << answer.raw;
            else
                EXPECT_EQ(answer.raw, refused) << c.name << " " << path;
        }
        const HttpAnswer alive = call("/command", "isalive", "{}");
        const HttpAnswer speed =
            call("/speedcheck", "uploadSpeedCheck",
                 R"({"action":"uploadSpeedCheck","url":"http://127.0.0.1:1/x","speedCheckTime":200})");
        // An inner action other than the form's: answered "true", nothing done.
        const HttpAnswer remove = call("/schedule", "remove", R"({"action":"none"})");
        if (c.management) {
            EXPECT_EQ(alive.body.compare(0, 25, "{\"connected\":true,\"date\":"), 0) << c.name << "\n" << alive.raw;
            EXPECT_EQ(speed.body, "{\"value\":false,\"error\":10}") << c.name << "\n" << speed.raw;
            EXPECT_EQ(remove.body, "true") << c.name << "\n" << remove.raw;
        } else {
            EXPECT_EQ(alive.raw, refused) << c.name;
            EXPECT_EQ(speed.raw, refused) << c.name;
            EXPECT_EQ(remove.raw, refused) << c.name;
        }
    }
}

TEST_F(CallersTest, TheTrayIsKnownByItsSecret)
{
    const std::string secret = m_tray->SecretHeader();
    ASSERT_EQ(secret.size(), std::string("X-Corvane-Secret: ").size() + 64) << secret;
    std::string wrong = secret;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::string host;
        bool tray;
    } cases[] = {
        {"the secret", {secret}, "127.0.0.1:38080", true},
        {"the secret, Host localhost", {secret}, "localhost", true},
        {"no secret", {}, "127.0.0.1:38080", false},
        {"a wrong secret", {wrong}, "127.0.0.1:38080", false},
        {"a shorter secret", {secret.substr(0, secret.size() - 1)}, "127.0.0.1:38080", false},
        {"a longer secret", {secret + "0"}, "127.0.0.1:38080", false},
        {"an empty secret", {"X-Corvane-Secret: "}, "127.0.0.1:38080", false},
        {"the secret with a listed page's Origin", {secret, "Origin: http://good.test:8000"}, "127.0.0.1:38080", false},
        {"the secret with a rebound Host", {secret}, "good.test:38080", false},
        {"a listed page alone", {"Origin: http://good.test:8000"}, "127.0.0.1:38080", false},
    };
    int port = 4100;
    for (const Case& c : cases) {
        const std::string before = TrayPortInInfo();
        const std::string next = std::to_string(++port);
        const HttpAnswer announced = testutil::HttpExchange("127.0.0.1", AgentProcess::kPort, [&] {
            const std::string body = testutil::MultipartBody({{"_action", "port"}, {"_port", next}}, "b0undary");
            std::string request = "POST /response HTTP/1.1\r\nHost: " + c.host +
                                  "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                                  "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n";
            for (const std::string& header : c.headers)
                request += header + "\r\n";
            return request + "\r\n" + body;
        }());
        const HttpAnswer ids = Call("/trayTransferResult", "getDownloadTransferIds", "", c.headers, c.host);
        if (c.tray) {
            EXPECT_EQ(announced.raw, kEmptyResponse) << c.name;
            EXPECT_EQ(TrayPortInInfo(), next) << c.name;
            EXPECT_EQ(ids.status, 200) << c.name << "\n" << ids.raw;
        } else {
            EXPECT_EQ(announced.raw, FailureAnswerText()) << c.name;
            EXPECT_EQ(TrayPortInInfo(), before) << c.name;
            EXPECT_EQ(ids.raw, FailureAnswerText()) << c.name;
        }
    }
}

// The secret goes to the tray in its environment, which only its own user reads; never on
// its command line, which every local user reads.
TEST_F(CallersTest, AnotherLocalUserNeitherReadsNorSendsTheSecret)
{
    const std::vector<pid_t> pids = m_tray->StartPids();
    ASSERT_EQ(pids.size(), 1u);
    const std::string secret = m_tray->SecretHeader().substr(std::string("X-Corvane-Secret: ").size());
    ASSERT_EQ(secret.size(), 64u);
    const std::string proc = "/proc/" + std::to_string(pids[0]);
    EXPECT_EQ(testutil::ReadFile(proc + "/cmdline").find(secret), std::string::npos);
    EXPECT_EQ(testutil::ReadFile("/proc/" + std::to_string(m_agent->Pid()) + "/cmdline").find(secret),
              std::string::npos);
    const std::string nobody = "setpriv --reuid 65534 --regid 65534 --clear-groups ";
    EXPECT_EQ(testutil::ShellOutput(nobody + "cat " + proc + "/cmdline >/dev/null 2>&1 && echo read"), "read\n");
    EXPECT_EQ(testutil::ShellOutput(nobody + "cat " + proc + "/environ 2>/dev/null | tr '\\0' '\\n' | grep -c SECRET"),
              "0\n");

    // Its posts as the tray change nothing: neither the sign-in id nor the tray's port.
    const std::string before = TrayPortInInfo();
    for (const std::string& fields :
         {std::string("-F _action=loginId -F _loginId=mallory"), std::string("-F _action=port -F _port=4999")}) {
        const std::string answer = testutil::ShellOutput(nobody + "curl -sS -o /dev/null -w '%{http_code}' " + fields +
                                                         " http://127.0.0.1:38080/response 2>&1");
        EXPECT_EQ(answer, "500") << fields;
    }
    EXPECT_EQ(TrayPortInInfo(), before);
    // Nor does it read the environment of the agent.
    EXPECT_EQ(testutil::ShellOutput(nobody + "cat /proc/" + std::to_string(m_agent->Pid()) +
                                    "/environ >/dev/null 2>&1 || echo closed"),
              "closed\n");
}

TEST(CallersSecret, ItsHeaderIsMaskedInLogs)
{
    EXPECT_TRUE(CCorvLog::IsSecretHeaderName(std::string(local_secret::SECRET_HEADER)));
}

// Another local user's process is neither a page nor the tray, whatever headers it
// writes: the agent answers it only when corvaneas.conf names that user in "localUsers".
TEST_F(CallersTest, AnotherLocalUserIsServedOnlyWhenNamedInLocalUsers)
{
    struct Case {
        const char* path;
        const char* action;
        const char* param;
        const char* origin;
    } cases[] = {
        {"/webpage", "version", "{}", "http://good.test:8000"},
        {"/update", "version", "{}", "http://good.test:8000"},
        {"/send", "version", "{}", "http://good.test:8000"},
        {"/command", "isalive", "{}", "https://admin.test"},
        {"/schedule", "remove", R"({"action":"none"})", "https://admin.test"},
        {"/info", nullptr, nullptr, nullptr},
    };
    // The HTTP status that uid 65534 gets.
    auto statusAsNobody = [](const Case& c) {
        std::string command =
            "setpriv --reuid 65534 --regid 65534 --clear-groups curl -sS -o /dev/null -w '%{http_code}' "
            "--max-time 30 ";
        if (c.action != nullptr)
            command += "-H 'Origin: " + std::string(c.origin) + "' --form-string _action=" + c.action +
                       " --form-string '_param=" + c.param + "' ";
        return testutil::ShellOutput(command + "http://127.0.0.1:38080" + c.path + " 2>&1");
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusAsNobody(c), "500") << c.path;

    EXPECT_GE(m_agent->Stop(), 0);
    testutil::WriteFile(m_agent->Path("corvaneas.conf"),
                        AgentProcess::Conf(std::string(kLists) + ", \"localUsers\": [\"nobody\"]"));
    ASSERT_TRUE(m_agent->Start());
    for (const Case& c : cases)
        EXPECT_EQ(statusAsNobody(c), "200") << c.path;
    // A listed user's process is still no page: an unlisted Origin stays refused.
    EXPECT_EQ(statusAsNobody({"/webpage", "version", "{}", "http://evil.example"}), "500");
}

// A page is never another agent: what a foreign page posts to /upload writes nothing,
// and a received file is opened only for this machine's own callers that are no page.
TEST_F(CallersTest, APageOfAnUnlistedOriginDropsAndOpensNothing)
{
    // A POST to /upload with exactly these header lines; a "_file" part after the fields
    // when data is given.
    auto post = [](const std::vector<std::pair<std::string, std::string>>& fields,
                   const std::vector<std::string>& headers, const std::string& data = std::string()) {
        const std::string boundary = "b0undary";
        std::string body = testutil::MultipartBody(fields, boundary);
        if (!data.empty()) {
            body.erase(body.size() - boundary.size() - 6);  // the closing delimiter
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"f\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n" +
                    data + "\r\n--" + boundary + "--\r\n";
        }
        std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:38080\r\nConnection: close\r\n"
                              "Content-Type: multipart/form-data; boundary=" +
                              boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        for (const std::string& header : headers)
            request += header + "\r\n";
        return testutil::HttpExchange("127.0.0.1", AgentProcess::kPort, request + "\r\n" + body);
    };
    auto slice = [this](const std::string& name) -> std::vector<std::pair<std::string, std::string>> {
        return {{"_action", "attachFile"},
                {"_serverpath", m_dest + "/" + name},
                {"_start_offset", "0"},
                {"_end_offset", "4"},
                {"_filesize", "5"}};
    };
    const std::string refused = FailureAnswerText();
    EXPECT_EQ(post(slice("dropped.txt"), {"Origin: http://evil.example"}, "hello").raw, refused);
    EXPECT_EQ(post(slice("dropped.txt"), {"Origin: null"}, "hello").raw, refused);
    EXPECT_EQ(testutil::FileMode(m_dest + "/dropped.txt"), -1);
    // Another agent (no Origin) still sends it.
    EXPECT_EQ(post(slice("sent.txt"), {}, "hello").status, 200);
    const std::string file = m_dest + "/sent.txt";
    EXPECT_EQ(testutil::ReadFile(file), "hello");

    // A caller that may not open files hears the same of a file that is there and of one
    // that is not.
    const std::string missing = m_dest + "/missing.txt";
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::string path;
        std::string body;  // empty: the failure answer
    } cases[] = {
        {"unlisted page", {"Origin: http://evil.example"}, file, ""},
        {"listed page", {"Origin: http://good.test:8000"}, file, "<file_code>0002</file_code>\n"},
        {"listed page, a missing file", {"Origin: http://good.test:8000"}, missing, "<file_code>0002</file_code>\n"},
        {"its Referer alone", {"Referer: http://good.test:8000/p.html"}, file, "<file_code>0002</file_code>\n"},
        {"an unlisted Referer alone", {"Referer: http://evil.example/p.html"}, file, ""},
        {"management page", {"Origin: https://admin.test"}, file, "<file_code>0002</file_code>\n"},
        {"this machine's own caller, a missing file", {}, missing, "<file_code>0001</file_code>\n"},
        {"this machine's own caller", {}, file, "<file_code>0000</file_code>\n"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = post({{"_action", "execute"}, {"_filepath", c.path}}, c.headers);
        if (c.body.empty())
            EXPECT_EQ(answer.raw, refused) << c.name;
        else
            EXPECT_EQ(answer.body, c.body) << c.name << "\n" << answer.raw;
    }
    // Another local user through the relay's execute, which other agents may call.
    const std::string nobody = "setpriv --reuid 65534 --regid 65534 --clear-groups curl -sS --max-time 30 "
                               "--form-string _action=execute --form-string _filepath=";
    for (const std::string& path : {file, missing})
        EXPECT_EQ(testutil::ShellOutput(nobody + path + " http://127.0.0.1:38080/viatransfer 2>&1"),
                  "<file_code>0002</file_code>\n")
            << path;
    // Opened for its own caller (the agent does not wait for the application).
    EXPECT_TRUE(testutil::Eventually([this]() { return !m_opened.Opened().empty(); }));
    EXPECT_EQ(m_opened.Opened(), std::vector<std::string>{file});
}

// A keep-alive form POST with these header lines.
std::string KeptAlivePost(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::vector<std::string>& headers = {})
{
    const std::string body = testutil::MultipartBody(fields, "b0undary");
    std::string request =
        "POST " + path +
        " HTTP/1.1\r\nHost: 127.0.0.1:38080\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n";
    for (const std::string& header : headers)
        request += header + "\r\n";
    return request + "\r\n" + body;
}

// Another local user sends requests behind one that holds the worker, then resets its
// connection, and a process of the agent's own user takes the same source port: the
// requests still buffered run for nobody (the owner was learned when the connection was
// accepted, and a reset connection serves nothing more: its failed answer ends it).
TEST_F(CallersTest, RequestsOfAResetConnectionRunForNoOneWhoTakesItsPortLater)
{
    testutil::WriteFile(m_dest + "/received.txt", "received");
    const std::string secret = m_files.file("private.bin");
    testutil::WriteFile(secret, "private bytes");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    testutil::RawHttpServer sink;
    sink.SetDefaultResponse(testutil::RawHttpServer::Response(200, "{}"));
    // The relay's destination: its connection waits in the backlog, never answered.
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(held, 4), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string destination = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/s.bin";

    const int foreign = testutil::ConnectAsUser(65534, AgentProcess::kPort);
    ASSERT_GE(foreign, 0);
    const int port = testutil::LocalPort(foreign);
    const std::string upload = R"({"action":"upload","transferID":"taken","transferServer":")" + sink.Url("/upload") +
                               R"(","files":[{"filePath":")" + secret + R"(","fileSize":13}]})";
    ASSERT_TRUE(testutil::SendAll(
        foreign,
        KeptAlivePost(
            "/viatransfer",
            {{"_action", "getFileSlice"}, {"_startOffset", "0"}, {"_endOffset", "9"}, {"_destination", destination}}) +
            KeptAlivePost("/upload", {{"_action", "execute"}, {"_filepath", m_dest + "/received.txt"}}) +
            KeptAlivePost("/webpage", {{"_action", "upload"}, {"_param", upload}}, {"Origin: http://good.test:8000"})));
    // The worker is in the relay.
    pollfd relayed{held, POLLIN, 0};
    ASSERT_EQ(poll(&relayed, 1, 60000), 1);
    // The agent's ends of the reset connection and of the relay.
    const unsigned long connection = testutil::SocketInode(m_agent->Pid(), AgentProcess::kPort, port);
    const unsigned long relay = testutil::SocketInode(m_agent->Pid(), 0, ntohs(address.sin_port));
    ASSERT_NE(connection, 0u);
    ASSERT_NE(relay, 0u);
    ASSERT_TRUE(testutil::HoldsSocket(m_agent->Pid(), connection));
    ASSERT_TRUE(testutil::HoldsSocket(m_agent->Pid(), relay));
    testutil::CloseWithReset(foreign);
    const int own = testutil::ConnectFromPort(AgentProcess::kPort, port);
    ASSERT_GE(own, 0);
    ASSERT_TRUE(testutil::SendAll(own, "GET /info HTTP/1.1\r\nHost: 127.0.0.1:38080\r\n\r\n"));
    EXPECT_EQ(testutil::ParseHttpAnswer(testutil::ReadAnswer(own)).status, 200);
    close(own);
    // The relay's destination goes away; the relay's answer to the reset connection fails,
    // which ends it: the worker closes it and the relay's socket, and serves none of the
    // requests behind (or drops them, should it read on).
    close(held);
    EXPECT_TRUE(testutil::Eventually([&] {
        return !testutil::HoldsSocket(m_agent->Pid(), relay) && !testutil::HoldsSocket(m_agent->Pid(), connection);
    })) << m_agent->ErrorLog();
    EXPECT_TRUE(m_opened.Opened().empty());
    EXPECT_EQ(sink.ConnectionCount(), 0u);
    EXPECT_EQ(m_agent->ErrorLog().find("/webpage"), std::string::npos) << m_agent->ErrorLog();
}

}  // namespace
