// The tray's reader of the agent's configuration files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/core/CCorvLog.h"
#include "tests/support/TestUtil.h"
#include "tray/shell/CCorvaneasConfig.h"

namespace {

// The two directories are linked by text: AgentConf names the agent directory as corvaneas_path,
// so host.conf is found only after that key has been read from corvaneas.conf or its copy in
// install.
struct ConfigFixture : ::testing::Test {
    testutil::TempDir install;
    testutil::TempDir agent;
    std::shared_ptr<CCorvaneasConfig> config;

    // The reader is a singleton, so one left by another test is freed before Instance is called;
    // otherwise its parsed members would show up here as if this test's files had held them.
    void SetUp() override
    {
        CCorvaneasConfig::FreeInstance();
        config = CCorvaneasConfig::Instance();
        config->SetInstallFolderForTest(Utf8(install.path()));
    }
    void TearDown() override { CCorvaneasConfig::FreeInstance(); }
    // Makes one wchar_t of each char, which is right for ASCII paths; a multibyte character would
    // come out as several.
    static std::wstring Utf8(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    void Conf(const std::string& text) { testutil::WriteFile(install.file("corvaneas.conf"), text); }
    void Host(const std::string& text) { testutil::WriteFile(agent.file("host.conf"), text); }
    std::string AgentConf() const { return "{\"corvaneas_path\":\"" + agent.path() + "\"}"; }
};

TEST_F(ConfigFixture, MainFileThenBakOnlyWhenMissing)
{
    EXPECT_FALSE(config->Parse());
    testutil::WriteFile(install.file("corvaneas.conf.bak"), AgentConf());
    Host("{\"host\":\"h1\"}");
    EXPECT_TRUE(config->Parse());
    EXPECT_EQ(config->GetCorvIotPath(), agent.path());
    EXPECT_EQ(config->GetHost(), "h1");
    // An unreadable main file does not fall back to the copy.
    Conf("not json");
    // host.conf changes to h2 so that the outcomes differ: h1 below shows that Parse gave up at
    // the main file and left the members of the former parse alone, though a valid copy is still
    // there.
    Host("{\"host\":\"h2\"}");
    EXPECT_FALSE(config->Parse());
    EXPECT_EQ(config->GetHost(), "h1");
}

TEST_F(ConfigFixture, LogPathAndFlagDefaults)
{
    // The log path belongs to the whole process and Parse changes it, so it is put back at the
    // end.
    const std::string before = CCorvLog::GetLogPath();
    Conf("{\"corvaneas_path\":\"" + agent.path() + "\",\"logPath\":\"" + install.path() +
         "\",\"showTrayIcon\":false,\"sliceTransfer\":true}");
    EXPECT_TRUE(config->Parse());
    EXPECT_EQ(CCorvLog::GetLogPath(), install.path());
    EXPECT_FALSE(config->IsShowTrayIcon());
    EXPECT_TRUE(config->IsSliceTranfser());
    // Neither flag is in this file. Both go back to their defaults, true for the tray icon and
    // false for slices, instead of keeping the values of the parse before.
    Conf(AgentConf());
    EXPECT_TRUE(config->Parse());
    EXPECT_TRUE(config->IsShowTrayIcon());
    EXPECT_FALSE(config->IsSliceTranfser());
    CCorvLog::SetLogPath(before);
}

TEST_F(ConfigFixture, HostConfJsonForm)
{
    Conf(AgentConf());
    Host("{\"host\":\"https://d\",\"syncCommandUrl\":\"s\",\"url\":\"\",\"serviceName\":\"Svc\","
         "\"origCallbackUrl\":\"o\",\"destCallbackUrl\":\"d\",\"uniqueId\":\"u1\",\"dailyBackupUrl\":\"b\"}");
    EXPECT_TRUE(config->Parse());
    EXPECT_EQ(config->GetHost(), "https://d");
    EXPECT_EQ(config->GetSyncCommandDelay(), 200);
    EXPECT_EQ(config->GetVekUrl(), L"");
    EXPECT_EQ(config->GetServiceName(), L"Svc");
    EXPECT_EQ(config->GetOriginCallbackUrl(), L"o");
    EXPECT_EQ(config->GetDestinationCallbackUrl(), L"d");
    EXPECT_EQ(config->GetUniqueId(), "u1");
    EXPECT_EQ(config->GetDailyBackupUrl(), L"b");
    Host("{\"url\":\"v\",\"syncCommandDelay\":50}");
    EXPECT_TRUE(config->Parse());
    EXPECT_EQ(config->GetVekUrl(), L"v");
    EXPECT_EQ(config->GetDailyBackupUrl(), L"");  // a missing key empties its member
    EXPECT_EQ(config->GetSyncCommandDelay(), 50);
    // An empty file changes nothing.
    Host("");
    EXPECT_TRUE(config->LoadHostConf());
    EXPECT_EQ(config->GetVekUrl(), L"v");
}

TEST_F(ConfigFixture, HostConfOlderForm)
{
    Conf(AgentConf());
    // Four pieces in the order host, url, daily backup url, service name; the line end is not part
    // of the last one.
    Host("h|u|d|s\n");
    EXPECT_TRUE(config->Parse());
    EXPECT_EQ(config->GetHost(), "h");
    EXPECT_EQ(config->GetVekUrl(), L"u");
    EXPECT_EQ(config->GetDailyBackupUrl(), L"d");
    EXPECT_EQ(config->GetServiceName(), L"s");
    Host("h2||d2|s2");
    EXPECT_TRUE(config->Parse());
    EXPECT_EQ(config->GetHost(), "h2");
    EXPECT_EQ(config->GetVekUrl(), L"u");  // an empty piece keeps the value
}

TEST_F(ConfigFixture, TildeAgentDirectoryAndNoWrites)
{
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    // With HOME moved to the agent directory, "~/" must lead to the host.conf written there.
    setenv("HOME", agent.path().c_str(), 1);
    Conf("{\"corvaneas_path\":\"~/\"}");
    Host("{\"host\":\"tilde\"}");
    EXPECT_TRUE(config->Parse());
    EXPECT_EQ(config->GetHost(), "tilde");
    // The reader writes neither file nor anything beside them.
    EXPECT_EQ(testutil::ShellOutput("ls -A " + install.path() + " | wc -l"), "1\n");
    // ls -A counts dot files too, so a hidden temporary file would make this 2.
    EXPECT_EQ(testutil::ShellOutput("ls -A " + agent.path() + " | wc -l"), "1\n");
    setenv("HOME", saved.c_str(), 1);
}

}  // namespace
