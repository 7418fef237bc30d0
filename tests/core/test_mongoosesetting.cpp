#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/core/CCorvLog.h"
#include "common/core/CMongooseSetting.h"
#include "common/core/CMongooseSettingBase.h"
#include "common/core/CorvUtility.h"
#include "common/core/ServerTls.h"
#include "tests/support/TestUtil.h"

namespace {

const char* const kInsideVariable = "CORVANE_SETTING_NETNS";

bool InsideNamespace() { return std::getenv(kInsideVariable) != nullptr; }

std::string SelfPath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Value of the named option in a filled option array, or null.
const char* Option(const char** options, const char* name)
{
    for (int i = 0; options[i] != nullptr; i += 2) {
        if (std::string(options[i]) == name)
            return options[i + 1];
    }
    return nullptr;
}

std::string PortList(CMongooseSetting& setting)
{
    const char* options[MONGOOSE_OPTION_COUNT] = {};
    setting.GetMongooseSetting(options);
    const char* list = Option(options, "listening_ports");
    return list ? list : "";
}

// Listening sockets on INADDR_ANY that keep ports busy while the object lives.
struct BusyPorts {
    std::vector<int> sockets;
    explicit BusyPorts(std::initializer_list<int> ports)
    {
        for (int port : ports) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 1) == 0)
                sockets.push_back(fd);
            else
                ADD_FAILURE() << "cannot occupy port " << port;
        }
    }
    ~BusyPorts()
    {
        for (int fd : sockets)
            close(fd);
    }
};

using testutil::SourceDir;

}  // namespace

TEST(MongooseSetting, Defaults)
{
    CMongooseSetting setting;
    EXPECT_EQ(setting.GetPort(), "38080");
    EXPECT_EQ(setting.GetSslPort(), "");
    EXPECT_EQ(setting.GetCorvanestPort(), 0);
    EXPECT_EQ(setting.GetDestPath(), L"");
    EXPECT_EQ(setting.GetOrigPath(), L"");

    CMongooseSettingBase base;
    const char* options[MONGOOSE_OPTION_COUNT] = {};
    EXPECT_EQ(base.GetMongooseSetting(options), 6);
    EXPECT_STREQ(Option(options, "num_threads"), "50");
    EXPECT_STREQ(Option(options, "listening_ports"), "38080");
    EXPECT_STREQ(Option(options, "enable_keep_alive"), "yes");
    EXPECT_EQ(options[6], nullptr);

    base.SetMongoosePort("");
    base.SetThreadCount("");
    const char* bare[MONGOOSE_OPTION_COUNT] = {};
    EXPECT_EQ(base.GetMongooseSetting(bare), 2);
    EXPECT_STREQ(bare[0], "enable_keep_alive");
}

TEST(MongooseSetting, ReadsServerConf)
{
    testutil::TempDir dir;
    const std::string conf = dir.file("server.conf");
    setenv("HOME", "/home/u", 1);
    struct Case {
        const char* what;
        std::string text;
        std::string threads, port, sslPort;
        std::wstring dest, orig;  // "=" : the settings file itself
        int trayPort;
    } cases[] = {
        {"numbers and texts",
         R"({"num_threads":8,"listening_ports":8080,"ssl_port":"8443","corvanest_port":7100,
             "dest_path":"~/received","orig_path":"/srv/a~b"})",
         "8", "8080", "8443", L"/home/u/received", L"/srv/a~b", 7100},
        {"port as text", R"({"corvanest_port":"7100"})", "50", "38080", "", L"=", L"=", 7100},
        {"bad values keep defaults", R"({"corvanest_port":"x","num_threads":null,"listening_ports":"","ssl_port":[1]})",
         "50", "38080", "", L"=", L"=", 0},
        {"port out of range", R"({"corvanest_port":70000,"dest_path":""})", "50", "38080", "", L"=", L"=", 0},
        {"not JSON", "{num_threads: 3", "50", "38080", "", L"", L"", 0},
        {"not an object", R"([{"num_threads":"3"}])", "50", "38080", "", L"", L"", 0},
    };
    for (const Case& c : cases) {
        testutil::WriteFile(conf, c.text);
        CMongooseSetting setting;
        setting.ReadConfigFile(conf);
        EXPECT_EQ(setting.GetPort(), c.port) << c.what;
        EXPECT_EQ(setting.GetSslPort(), c.sslPort) << c.what;
        EXPECT_EQ(setting.GetCorvanestPort(), c.trayPort) << c.what;
        const std::wstring self(conf.begin(), conf.end());
        EXPECT_EQ(setting.GetDestPath(), c.dest == L"=" ? self : c.dest) << c.what;
        EXPECT_EQ(setting.GetOrigPath(), c.orig == L"=" ? self : c.orig) << c.what;

        CMongooseSettingBase base;
        base.ReadConfigFile(conf);
        const char* options[MONGOOSE_OPTION_COUNT] = {};
        base.GetMongooseSetting(options);
        EXPECT_EQ(Option(options, "num_threads"), c.threads) << c.what;
        std::string ports = c.port + (c.sslPort.empty() ? "" : ", " + c.sslPort + "s");
        EXPECT_EQ(Option(options, "listening_ports"), ports) << c.what;
    }

    // Missing files, folders and empty paths change nothing.
    for (const std::string& path : {std::string(), dir.file("missing.conf"), dir.path()}) {
        CMongooseSetting setting;
        setting.ReadConfigFile(path);
        EXPECT_EQ(setting.GetPort(), "38080") << path;
        EXPECT_EQ(setting.GetDestPath(), L"") << path;
    }
}

// Runs the port-list tests again in a fresh network namespace, where no port is taken.
TEST(MongooseSetting, PortListsInFreshNetwork)
{
    if (InsideNamespace())
        GTEST_SKIP() << "outer driver";
    if (geteuid() != 0 || testutil::Shell("command -v unshare >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and unshare";
    std::string run = "unshare --net sh -c 'ip link set lo up 2>/dev/null; " + std::string(kInsideVariable) +
                      "=1 exec " + SelfPath() + " --gtest_filter=MongooseSettingInNamespace.*' 2>&1";
    std::string output = testutil::ShellOutput(run + "; echo \"exit=$?\"");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

TEST(MongooseSettingInNamespace, AlternatePorts)
{
    if (!InsideNamespace())
        GTEST_SKIP() << "runs inside MongooseSetting.PortListsInFreshNetwork";
    testutil::TempDir dir;
    const std::string conf = dir.file("server.conf");

    CMongooseSetting defaults;
    EXPECT_EQ(PortList(defaults), "38080, 4033, 4044, 4045, 4046, 36039, 4523s, 4524s, 4525s, 4526s, 36523s");

    testutil::WriteFile(conf, R"({"listening_ports":8080,"ssl_port":"8443"})");
    CMongooseSetting configured;
    configured.ReadConfigFile(conf);
    EXPECT_EQ(PortList(configured), "8080, 4033, 4044, 4045, 4046, 36039, 8443s, 4523s, 4524s, 4525s, 4526s, 36523s");

    // Configured ports equal to alternates are listed once, in either list.
    testutil::WriteFile(conf, R"({"listening_ports":"4044","ssl_port":"4033"})");
    CMongooseSetting same;
    same.ReadConfigFile(conf);
    EXPECT_EQ(PortList(same), "4044, 4045, 4046, 36039, 4033s, 4523s, 4524s, 4525s, 4526s, 36523s");

    {
        BusyPorts busy{4033, 4046, 4523, 36523};
        CMongooseSetting setting;
        EXPECT_EQ(PortList(setting), "38080, 4044, 4045, 36039, 4524s, 4525s, 4526s");
    }
    {
        BusyPorts busy{4033, 4044, 4045, 4046, 36039, 4523, 4524, 4525, 4526, 36523};
        CMongooseSetting setting;
        EXPECT_EQ(PortList(setting), "38080");
        testutil::WriteFile(conf, R"({"listening_ports":""})");
        CMongooseSetting none;
        none.SetMongoosePort("");
        EXPECT_EQ(PortList(none), "");
    }
    {
        // No configured port at all: the first item carries no separator.
        BusyPorts busy{4033};
        CMongooseSetting setting;
        setting.SetMongoosePort("");
        EXPECT_EQ(PortList(setting), "4044, 4045, 4046, 36039, 4523s, 4524s, 4525s, 4526s, 36523s");
    }
}

namespace {

int AnswerOk(struct mg_connection* connection)
{
    mg_printf(connection, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    return 200;
}

struct CertFolder {
    testutil::TempDir dir;
    bool ok;
    CertFolder()
    {
        ok = testutil::Shell(SourceDir() + "/scripts/make-cert.sh " + dir.path() + " >/dev/null 2>&1") == 0;
    }
    std::string cert() const { return dir.file(SERVER_CERT_FILE_NAME); }
    std::string key() const { return dir.file(SERVER_KEY_FILE_NAME); }
};

mg_context* StartTls(const char* ports)
{
    mg_callbacks callbacks{};
    callbacks.begin_request = AnswerOk;
    callbacks.init_ssl = set_ssl_option;
    const char* options[] = {"listening_ports", ports, "num_threads", "2", nullptr};
    return mg_start(&callbacks, nullptr, options);
}

int FirstPort(mg_context* context)
{
    mg_server_port ports[4]{};
    int count = mg_get_server_ports(context, 4, ports);
    return count > 0 ? ports[0].port : 0;
}

}  // namespace

// The full option list starts a real server: plain and TLS alternates answer.
TEST(MongooseSettingInNamespace, OptionListStartsServer)
{
    if (!InsideNamespace())
        GTEST_SKIP() << "runs inside MongooseSetting.PortListsInFreshNetwork";
    CertFolder certs;
    ASSERT_TRUE(certs.ok);
    SetServerTlsFiles(certs.cert(), certs.key());
    CMongooseSetting setting;
    const char* options[MONGOOSE_OPTION_COUNT] = {};
    setting.GetMongooseSetting(options);
    mg_callbacks callbacks{};
    callbacks.begin_request = AnswerOk;
    callbacks.init_ssl = set_ssl_option;
    mg_context* context = mg_start(&callbacks, nullptr, options);
    ASSERT_NE(context, nullptr);
    std::string curl = "curl -sS --max-time 10 --cacert " + certs.cert() + " ";
    EXPECT_EQ(testutil::ShellOutput(curl + "http://127.0.0.1:4044/"), "ok");
    EXPECT_EQ(testutil::ShellOutput(curl + "https://127.0.0.1:36523/"), "ok");
    mg_stop(context);
}

TEST(ServerTls, ServesTheGeneratedCertificate)
{
    CertFolder certs;
    ASSERT_TRUE(certs.ok);
    EXPECT_EQ(testutil::FileMode(certs.key()), 0600);
    const std::string before = testutil::ReadFile(certs.cert());
    // Running the script again keeps a valid pair.
    ASSERT_EQ(testutil::Shell(SourceDir() + "/scripts/make-cert.sh " + certs.dir.path()), 0);
    EXPECT_EQ(testutil::ReadFile(certs.cert()), before);
    EXPECT_NE(testutil::ReadFile(certs.key()).find("BEGIN RSA PRIVATE KEY"), std::string::npos);

    SetServerTlsFiles(certs.cert(), certs.key());
    mg_context* context = StartTls("127.0.0.1:0s");
    ASSERT_NE(context, nullptr);
    const std::string port = std::to_string(FirstPort(context));
    EXPECT_EQ(
        testutil::ShellOutput("curl -sS --max-time 10 --cacert " + certs.cert() + " https://127.0.0.1:" + port + "/"),
        "ok");
    std::string handshake = testutil::ShellOutput("echo | openssl s_client -connect 127.0.0.1:" + port + " -CAfile " +
                                                  certs.cert() + " -verify_return_error -verify_ip 127.0.0.1 2>&1");
    EXPECT_NE(handshake.find("Verify return code: 0 (ok)"), std::string::npos) << handshake;
    EXPECT_NE(handshake.find("CN = 127.0.0.1"), std::string::npos) << handshake;
    mg_stop(context);
}

TEST(ServerTls, BadCertificateOrKeyFailsTheStart)
{
    CertFolder first;
    CertFolder second;
    ASSERT_TRUE(first.ok && second.ok);
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("garbage.key"),
                        "-----BEGIN RSA PRIVATE KEY-----\nnot a key\n-----END RSA PRIVATE KEY-----\n");
    testutil::WriteFile(dir.file("empty.crt"), "");
    testutil::Shell("openssl ecparam -name prime256v1 -genkey -noout -out " + dir.file("ec.key") + " 2>/dev/null");
    struct Case {
        const char* what;
        std::string cert, key;
    } cases[] = {
        {"key of another certificate", first.cert(), second.key()},
        {"garbage key", first.cert(), dir.file("garbage.key")},
        {"missing key", first.cert(), dir.file("none.key")},
        {"empty certificate", dir.file("empty.crt"), first.key()},
        {"key given as certificate", first.key(), first.key()},
        {"not an RSA key", first.cert(), dir.file("ec.key")},
    };
    for (const Case& c : cases) {
        SetServerTlsFiles(c.cert, c.key);
        mg_context* context = StartTls("127.0.0.1:0s");
        EXPECT_EQ(context, nullptr) << c.what;
        if (context)
            mg_stop(context);
    }
    // A plain-only server needs no certificate.
    mg_context* plain = StartTls("127.0.0.1:0");
    EXPECT_NE(plain, nullptr);
    if (plain)
        mg_stop(plain);
}

TEST(ServerTls, MissingContextWritesTheSetUpText)
{
    testutil::TempDir dir;
    CCorvLog::SetLogPath(dir.path());
    EXPECT_EQ(-1, set_ssl_option(nullptr, nullptr));
    const std::string log = testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)));
    EXPECT_NE(std::string::npos, log.find("\tSSL_CTX_new (server) error: \r\n")) << log;
}
