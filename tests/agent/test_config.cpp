// CIotConfig: corvaneas.conf and host.conf (both forms), the host.conf writer, setters,
// paths and plain values. Runs in a private mount namespace with a test folder on
// /opt/corvane-agent.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include "agent/core/CIotConfig.h"
#include "tests/support/AgentLibraryTest.h"

using testutil::ReadFile;
using testutil::WriteFile;

namespace {

class ConfigTest : public testutil::AgentLibraryTest {
protected:
    bool MakeCertificate() const override { return false; }
    std::shared_ptr<CIotConfig> Config() { return CIotConfig::Instance(); }
    ino_t Inode(const std::string& path)
    {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }
};

TEST_F(ConfigTest, CorvaneasConfKeysAndFlags)
{
    struct Case {
        const char* showTrayIcon;  // JSON text of the member, or null for absent
        bool expected;
    } cases[] = {{nullptr, true}, {"false", false}, {"\"FaLsE\"", false}, {"\"no\"", true}, {"0", true}, {"1", true}};
    for (const Case& c : cases) {
        std::string extra = "\"sliceTransfer\": true";
        if (c.showTrayIcon)
            extra += std::string(", \"showTrayIcon\": ") + c.showTrayIcon;
        WriteConf(extra);
        ASSERT_TRUE(Config()->Parse());
        EXPECT_EQ(Config()->IsShowTrayIcon(), c.expected) << (c.showTrayIcon ? c.showTrayIcon : "absent");
        EXPECT_TRUE(Config()->IsSliceTranfser());
    }
    EXPECT_EQ(Config()->GetCorvIotPath(), "/opt/corvane-agent");
    EXPECT_EQ(Config()->GetInstallPath(), L"/opt/corvane-agent");
    // An absent agent folder keeps the one read before; an absent flag returns to its default.
    WriteFile(Path("corvaneas.conf"), "{\"logPath\": \"/opt/corvane-agent/log\"}");
    ASSERT_TRUE(Config()->Parse());
    EXPECT_EQ(Config()->GetCorvIotPath(), "/opt/corvane-agent");
    EXPECT_FALSE(Config()->IsSliceTranfser());
}

TEST_F(ConfigTest, CorvaneasConfFallbackAndInvalidForms)
{
    WriteFile(Path("host.conf"), "{\"host\": \"http://dispatch.example\"}");
    // Missing: the ".bak" copy is read.
    std::rename(Path("corvaneas.conf").c_str(), Path("corvaneas.conf.bak").c_str());
    ASSERT_TRUE(Config()->Parse());
    EXPECT_EQ(Config()->GetHost(), "http://dispatch.example");
    CIotConfig::FreeInstance();

    // A ".bak" that cannot be read is the file named.
    WriteFile(Path("corvaneas.conf.bak"), "{");
    std::string problem;
    EXPECT_FALSE(Config()->Parse(&problem));
    EXPECT_EQ(problem,
              "/opt/corvane-agent/corvaneas.conf.bak is not JSON at byte 1: Missing a name for object member.");

    // Both missing: false and host.conf not read.
    unlink(Path("corvaneas.conf.bak").c_str());
    EXPECT_FALSE(Config()->Parse(&problem));
    EXPECT_EQ(problem, "/opt/corvane-agent/corvaneas.conf does not exist, nor does its .bak");
    EXPECT_EQ(Config()->GetHost(), "");

    for (const char* text :
         {"[]", "[{\"corvaneas_path\": \"/opt/corvane-agent\"}]", "{\"corvaneas_path\": ", "", "\"text\"", "{} x"}) {
        WriteFile(Path("corvaneas.conf"), text);
        EXPECT_FALSE(Config()->Parse()) << text;
        EXPECT_EQ(Config()->GetHost(), "") << text;
    }
}

TEST_F(ConfigTest, PathsFollowTheHomeRule)
{
    setenv("HOME", "/home/tester", 1);
    struct Case {
        const char* agentPath;
        const char* agentFolder;
        const char* hostFile;
    } cases[] = {
        {"~/corvane", "/home/tester/corvane", "/home/tester/corvane/host.conf"},
        {"/srv/a~b", "/srv/a~b", "/srv/a~b/host.conf"},
        {"/srv/agent/", "/srv/agent/", "/srv/agent/host.conf"},
    };
    for (const Case& c : cases) {
        CIotConfig::FreeInstance();
        WriteFile(Path("corvaneas.conf"), std::string("{\"corvaneas_path\": \"") + c.agentPath + "\"}");
        ASSERT_TRUE(Config()->Parse());
        EXPECT_EQ(Config()->GetCorvIotPath(), c.agentFolder);
        EXPECT_EQ(Config()->GetSqliteDbPath(), c.agentFolder);
        EXPECT_EQ(Config()->GetHostFilePath(), c.hostFile);
        EXPECT_EQ(Config()->GetPropertyDataPath(),
                  std::string(c.agentFolder) + (std::string(c.agentFolder).back() == '/' ? "" : "/") + "property.conf");
    }
    CIotConfig::FreeInstance();
    WriteFile(Path("corvaneas.conf"), "{}");
    ASSERT_TRUE(Config()->Parse());
    EXPECT_EQ(Config()->GetHostFilePath(), "host.conf");
    EXPECT_EQ(Config()->GetPropertyDataPath(), "property.conf");
    EXPECT_EQ(Config()->GetIotConfigFilePath(), "/opt/corvane-agent/corvaneas.conf");
}

TEST_F(ConfigTest, HostConfJsonForm)
{
    WriteFile(
        Path("host.conf"),
        "{\"host\": \"http://d.example\", \"syncCommandUrl\": \"http://d.example/poll\", \"syncCommandDelay\": \"500\","
        " \"url\": \"http://send.example\", \"dailyBackupUrl\": \"http://backup.example\", \"serviceName\": \"svc\","
        " \"origCallbackUrl\": \"http://o.example\", \"destCallbackUrl\": \"http://t.example\"}");
    ASSERT_TRUE(Config()->Parse());
    EXPECT_EQ(Config()->GetHost(), "http://d.example");
    EXPECT_EQ(Config()->GetSyncCommandUrl(), L"http://d.example/poll");
    EXPECT_EQ(Config()->GetSyncCommandDelay(), 500);
    EXPECT_EQ(Config()->GetVekUrl(), L"http://send.example");
    EXPECT_EQ(Config()->GetDailyBackupUrl(), L"http://backup.example");
    EXPECT_EQ(Config()->GetServiceName(), L"svc");
    EXPECT_EQ(Config()->GetOriginCallbackUrl(), L"http://o.example");
    EXPECT_EQ(Config()->GetDestinationCallbackUrl(), L"http://t.example");
    EXPECT_EQ(Config()->GetUniqueId(), "");

    // No "url": the default stays; no "host": the host is emptied; bad delays give 200.
    for (const char* delay : {"1.5", "\"x\"", "null"}) {
        WriteFile(Path("host.conf"), std::string("{\"syncCommandDelay\": ") + delay + "}");
        ASSERT_TRUE(Config()->Parse());
        EXPECT_EQ(Config()->GetSyncCommandDelay(), 200) << delay;
        EXPECT_EQ(Config()->GetHost(), "");
        EXPECT_EQ(Config()->GetVekUrl(), L"http://send.example");
    }
    // Missing or empty host.conf changes nothing; Parse is still true.
    Config()->SetServiceName(L"");
    unlink(Path("host.conf").c_str());
    EXPECT_TRUE(Config()->Parse());
    EXPECT_FALSE(Config()->LoadHostConf());
    WriteFile(Path("host.conf"), "");
    EXPECT_TRUE(Config()->LoadHostConf());
    EXPECT_EQ(Config()->GetVekUrl(), L"http://send.example");
    // No ".bak" fallback for host.conf.
    unlink(Path("host.conf").c_str());
    WriteFile(Path("host.conf.bak"), "{\"host\": \"http://bak.example\"}");
    EXPECT_FALSE(Config()->LoadHostConf());
    EXPECT_EQ(Config()->GetHost(), "");
}

TEST_F(ConfigTest, HostConfOlderForm)
{
    struct Case {
        const char* text;
        const char* host;
        const wchar_t* url;
        const wchar_t* backup;
        const wchar_t* service;
    } cases[] = {
        {"http://h.example||http://b.example|svc\n", "http://h.example", L"http://keep.example", L"http://b.example",
         L"svc"},
        {"http://h.example\r\n|http://u.example\n", "http://h.example\r", L"http://u.example", L"", L""},
        {"|||", "", L"http://keep.example", L"", L""},
        {"a|b|c|d|e|f", "a", L"b", L"c", L"d"},
        // An array root is read as the older form too.
        {"[1]", "[1]", L"http://keep.example", L"", L""},
    };
    for (const Case& c : cases) {
        CIotConfig::FreeInstance();
        WriteFile(Path("host.conf"), "{\"url\": \"http://keep.example\"}");
        ASSERT_TRUE(Config()->Parse());
        WriteFile(Path("host.conf"), c.text);
        ASSERT_TRUE(Config()->LoadHostConf());
        EXPECT_EQ(Config()->GetHost(), c.host) << c.text;
        EXPECT_EQ(Config()->GetVekUrl(), c.url) << c.text;
        EXPECT_EQ(Config()->GetDailyBackupUrl(), c.backup) << c.text;
        EXPECT_EQ(Config()->GetServiceName(), c.service) << c.text;
    }
    // The next save writes the JSON form.
    ASSERT_TRUE(Config()->SaveHostConf());
    EXPECT_EQ(ReadFile(Path("host.conf")).substr(0, 14), "{\n    \"host\": ");
}

TEST_F(ConfigTest, SaveWritesNineMembersAtomically)
{
    WriteFile(
        Path("host.conf"),
        "{\"host\": \"http://d.example\", \"uniqueId\": \"dev-1\", \"syncCommandUrl\": \"http://d.example/p\","
        " \"syncCommandDelay\": 250, \"url\": \"http://s.example\", \"dailyBackupUrl\": \"http://b.example\","
        " \"serviceName\": \"svc \xC3\xA9\", \"origCallbackUrl\": \"http://o\", \"destCallbackUrl\": \"http://t\"}");
    ASSERT_TRUE(Config()->Parse());
    // Login overrides are never saved.
    Config()->SetVekUrl(L"http://override");
    Config()->SetServiceName(L"override");
    Config()->SetDailyBackupUrl(L"http://override");
    Config()->SetMessageUrl(L"http://message");
    chmod(Path("host.conf").c_str(), 0644);
    ASSERT_TRUE(Config()->SaveHostConf());
    EXPECT_EQ(ReadFile(Path("host.conf")), "{\n"
                                           "    \"host\": \"http://d.example\",\n"
                                           "    \"uniqueId\": \"dev-1\",\n"
                                           "    \"syncCommandUrl\": \"http://d.example/p\",\n"
                                           "    \"syncCommandDelay\": 250,\n"
                                           "    \"url\": \"http://s.example\",\n"
                                           "    \"dailyBackupUrl\": \"http://b.example\",\n"
                                           "    \"serviceName\": \"svc \xC3\xA9\",\n"
                                           "    \"origCallbackUrl\": \"http://o\",\n"
                                           "    \"destCallbackUrl\": \"http://t\"\n"
                                           "}");
    EXPECT_EQ(testutil::FileMode(Path("host.conf")), 0600);
    EXPECT_EQ(testutil::FileMode(Path("host.conf.bak")), -1);
    EXPECT_EQ(testutil::ShellOutput("ls -A /opt/corvane-agent | grep -c host"), "1\n");
}

TEST_F(ConfigTest, FailedSaveKeepsTheOldFile)
{
    testutil::TempDir logs;
    WriteFile(Path("corvaneas.conf"),
              "{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"" + logs.path() + "\"}");
    WriteFile(Path("host.conf"), "{\"host\": \"http://old.example\"}");
    ASSERT_TRUE(Config()->Parse());
    // A read-only view of the folder: even root cannot write there.
    ASSERT_EQ(mount("/opt/corvane-agent", "/opt/corvane-agent", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/opt/corvane-agent", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Config()->SetHost("http://new.example");
    EXPECT_EQ(Config()->GetHost(), "http://new.example");
    EXPECT_FALSE(Config()->SaveHostConf());
    ASSERT_EQ(umount("/opt/corvane-agent"), 0);
    EXPECT_EQ(ReadFile(Path("host.conf")), "{\"host\": \"http://old.example\"}");
    EXPECT_EQ(testutil::ShellOutput("ls -A /opt/corvane-agent | grep -c host"), "1\n");
    EXPECT_NE(ReadFile(testutil::ShellOutput("ls " + logs.path() + "/CORVANE/*_ERROR.LOG | tr -d '\\n'"))
                  .find("SaveHostConf"),
              std::string::npos);
    // The next good save writes every current value.
    ASSERT_TRUE(Config()->SaveHostConf());
    EXPECT_NE(ReadFile(Path("host.conf")).find("\"host\": \"http://new.example\""), std::string::npos);
}

TEST_F(ConfigTest, SettersSaveAndRefuse)
{
    WriteFile(Path("host.conf"), "{\"host\": \"http://d.example\"}");
    ASSERT_TRUE(Config()->Parse());
    const ino_t before = Inode(Path("host.conf"));
    for (const char* refused : {"http://localhost:8080", "https://127.0.0.1", "http://d.example"}) {
        Config()->SetHost(refused);
        EXPECT_EQ(Config()->GetHost(), "http://d.example") << refused;
        EXPECT_EQ(Inode(Path("host.conf")), before) << refused;
    }
    // An empty host is stored and saved.
    Config()->SetHost("");
    EXPECT_EQ(Config()->GetHost(), "");
    EXPECT_NE(Inode(Path("host.conf")), before);
    // The same sync URL again still rewrites the file.
    Config()->SetSyncCommandUrl(L"http://d.example/poll");
    const ino_t once = Inode(Path("host.conf"));
    Config()->SetSyncCommandUrl(L"http://d.example/poll");
    EXPECT_NE(Inode(Path("host.conf")), once);
    // An unchanged unique id is not saved again.
    Config()->SetUniqueId("id-1");
    const ino_t withId = Inode(Path("host.conf"));
    Config()->SetUniqueId("id-1");
    EXPECT_EQ(Inode(Path("host.conf")), withId);

    Config()->SetHost("http://d2.example");
    Config()->SetOriginCallbackUrl(L"http://o");
    Config()->SetDestinationCallbackUrl(L"http://t");
    ASSERT_TRUE(Config()->ClearHostFile());
    EXPECT_EQ(Config()->GetHost(), "");
    EXPECT_EQ(Config()->GetUniqueId(), "");
    EXPECT_EQ(Config()->GetSyncCommandUrl(), L"");
    EXPECT_EQ(Config()->GetOriginCallbackUrl(), L"");
    EXPECT_EQ(Config()->GetDestinationCallbackUrl(), L"");
    EXPECT_NE(ReadFile(Path("host.conf")).find("\"uniqueId\": \"\""), std::string::npos);
}

TEST_F(ConfigTest, LoginOverridesAndSpeedValues)
{
    WriteFile(Path("host.conf"), "{\"serviceName\": \"svc\"}");
    ASSERT_TRUE(Config()->Parse());
    EXPECT_EQ(Config()->GetVekUrl(), L"");
    Config()->SetVekUrl(L"http://login");
    Config()->SetServiceName(L"login");
    EXPECT_EQ(Config()->GetVekUrl(), L"http://login");
    EXPECT_EQ(Config()->GetServiceName(), L"login");
    EXPECT_EQ(Config()->GetDefaultVekUrl(), L"");
    Config()->SetVekUrl(L"");
    Config()->SetServiceName(L"");
    EXPECT_EQ(Config()->GetVekUrl(), L"");
    EXPECT_EQ(Config()->GetServiceName(), L"svc");

    EXPECT_EQ(Config()->GetSpeedCheckValue(L"http://a"), 0u);
    Config()->SetSpeedCheckValue(L"http://a", 5 * 1048576ull);
    Config()->SetSpeedCheckValue(L"http://a", 7);
    EXPECT_EQ(Config()->GetSpeedCheckValue(L"http://a"), 7u);
    EXPECT_EQ(Config()->GetSpeedCheckValue(L"HTTP://a"), 0u);
    Config()->EraseSpeedCheckValue(L"http://a");
    EXPECT_EQ(Config()->GetSpeedCheckValue(L"http://a"), 0u);
}

TEST(ConfigText, NumericLocationText)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* kept;
    } cases[] = {{L"37.5665", L"37.5665"},
                 {L"-122", L"-122"},
                 {L"+1.5e-3", L"+1.5e-3"},
                 {L"", L"0"},
                 {L"1.", L"0"},
                 {L".5", L"0"},
                 {L"1e", L"0"},
                 {L"12<x>", L"0"},
                 {L"0x10", L"0"},
                 {L" 1", L"0"},
                 {L"NaN", L"0"}};
    for (const Case& c : cases)
        EXPECT_EQ(CIotConfig::NumericOrZero(c.text), c.kept) << c.text;
}

TEST(ConfigText, UrlOrigins)
{
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {{"https://Admin.Example/console?x=1", "https://admin.example:443"},
                 {"http://admin.example:8080", "http://admin.example:8080"},
                 {"HTTP://admin.example:0080/", "http://admin.example:80"},
                 {"https://[::1]:9443/p", "https://[::1]:9443"},
                 {"ftp://admin.example", ""},
                 {"admin.example", ""},
                 {"https://user@admin.example", ""},
                 {"https://admin.example:x", ""},
                 {"https://", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(CIotConfig::UrlOrigin(c.url), c.origin) << c.url;
}

TEST_F(ConfigTest, ManagementOrigins)
{
    WriteConf("\"managementOrigins\": [\"https://admin.example\", \"http://127.0.0.1:9000\", 5]");
    ASSERT_TRUE(Config()->Parse());
    EXPECT_EQ(Config()->GetManagementOrigins().size(), 3u);
    struct Case {
        const char* page;
        bool allowed;
    } cases[] = {{"https://admin.example/console/page.html", true},
                 {"https://admin.example:443", true},
                 {"http://admin.example", false},
                 {"https://admin.example.evil", false},
                 {"http://127.0.0.1:9000/x", true},
                 {"http://127.0.0.1:9001/x", false},
                 {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(Config()->IsManagementOrigin(c.page), c.allowed) << c.page;
    // Without the list nothing is allowed.
    WriteConf();
    ASSERT_TRUE(Config()->Parse());
    EXPECT_FALSE(Config()->IsManagementOrigin("https://admin.example/"));
}

}  // namespace
