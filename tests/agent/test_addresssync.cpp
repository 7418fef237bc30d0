// Address syncs of the tray supervisor against a recording server (the dispatch fixture).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/traylink/CCorvIotTrayManager.h"
#include "agent/core/CIotConfig.h"
#include "common/core/CorvUtility.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/DispatchFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class AddressSyncTest : public testutil::AgentLibraryTest {
protected:
    bool MakeCertificate() const override { return false; }
    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        if (IsSkipped())
            return;
        m_fixture.reset(new testutil::DispatchFixture());
        testutil::WriteFile(Path("host.conf"), "{\"url\": \"" + m_fixture->BaseUrl() + "/send\"}");
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
    }
    void TearDown() override
    {
        testutil::AgentLibraryTest::TearDown();
        m_fixture.reset();
    }
    std::shared_ptr<CCorvIotTrayManager> Tray() { return CCorvIotTrayManager::Instance(); }
    std::wstring Url(const std::string& path) { return Utf8ToWide(m_fixture->Url(path)); }

    std::unique_ptr<testutil::DispatchFixture> m_fixture;
};

TEST_F(AddressSyncTest, PostsTheRecordOnceASecond)
{
    const auto started = Clock::now();
    ASSERT_TRUE(Tray()->RunSyncIpThread(Url("/sync")));
    EXPECT_TRUE(Tray()->RunSyncIpThread(Url("/sync")));
    EXPECT_EQ(Tray()->GetSyncIpUrls().size(), 1u);
    ASSERT_TRUE(m_fixture->WaitForRequests("/sync", 3, 60000));
    auto syncs = m_fixture->Requests("/sync");
    // The first one second after the start, then one a second.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(1900));
    EXPECT_GE(syncs[1].timeMs - syncs[0].timeMs, 900);
    EXPECT_LE(syncs[1].timeMs - syncs[0].timeMs, 10000);
    EXPECT_EQ(syncs[0].method, "POST");
    EXPECT_EQ(syncs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(syncs[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(syncs[0].body, std::string("{\"Ip\":\"") + testutil::NetNamespace::kAddress +
                                 "\",\"Port\":\"38080\","
                                 "\"Macaddress\":\"" +
                                 testutil::NetNamespace::kMac + "\",\"Os\":\"Linux\",\"Ssl\":false}");
}

TEST_F(AddressSyncTest, OnlyTheSyncHostsOfTheSignInAndHostConf)
{
    // host.conf's send-service URL names the fixture; another port, another host or scheme do not.
    EXPECT_TRUE(Tray()->RunSyncIpThread(Url("/a")));
    EXPECT_FALSE(Tray()->RunSyncIpThread(L"http://127.0.0.3:" + std::to_wstring(m_fixture->Port()) + L"/a"));
    EXPECT_FALSE(Tray()->RunSyncIpThread(L"http://127.0.0.2:" + std::to_wstring(m_fixture->Port() + 1) + L"/a"));
    EXPECT_FALSE(Tray()->RunSyncIpThread(L"ftp://127.0.0.2:" + std::to_wstring(m_fixture->Port()) + L"/a"));
    EXPECT_FALSE(Tray()->RunSyncIpThread(L""));
    // A sign-in's sync host is accepted too.
    testutil::DispatchFixture other("{}", "127.0.0.3");
    Tray()->SetSyncIpHost(Utf8ToWide(other.Url("/login")));
    EXPECT_TRUE(Tray()->RunSyncIpThread(Utf8ToWide(other.Url("/b"))));
    EXPECT_EQ(Tray()->GetSyncIpUrls().size(), 2u);
    ASSERT_TRUE(other.WaitForRequests("/b", 1, 60000));
    EXPECT_TRUE(m_fixture->Requests("/x").empty());
}

TEST_F(AddressSyncTest, StopEndsTheSyncAndFreesItsEntry)
{
    m_fixture->SetScript(R"({"rules": [{"path": "/sync", "request": 2, "json": {"action": "stop"}}]})");
    ASSERT_TRUE(Tray()->RunSyncIpThread(Url("/sync")));
    ASSERT_TRUE(m_fixture->WaitForRequests("/sync", 2, 60000));
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!Tray()->GetSyncIpUrls().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Tray()->GetSyncIpUrls().empty());
    // The entry goes once the thread has left its loop: no request follows.
    EXPECT_EQ(m_fixture->Requests("/sync").size(), 2u);
    // The same URL starts a new sync.
    EXPECT_TRUE(Tray()->RunSyncIpThread(Url("/sync")));
    ASSERT_TRUE(m_fixture->WaitForRequests("/sync", 3, 60000));
}

TEST_F(AddressSyncTest, SignInWakesAWaitingSync)
{
    // Unwoken, the sync waits a minute.
    Tray()->SetSyncInterval(60000);
    ASSERT_TRUE(Tray()->RunSyncIpThread(Url("/sync")));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // An empty id wakes nobody.
    Tray()->SetLoginId(L"");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(m_fixture->Requests("/sync").empty());
    const long long signedIn =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Signed in again until a sync comes: a sign-in before the thread waits wakes nothing.
    const auto until = Clock::now() + std::chrono::seconds(30);
    do
        Tray()->SetLoginId(L"user-1");
    while (!m_fixture->WaitForRequests("/sync", 1, 100) && Clock::now() < until);
    EXPECT_EQ(Tray()->GetLoginId(), L"user-1");
    ASSERT_EQ(m_fixture->Requests("/sync").size(), 1u);
    EXPECT_LT(m_fixture->Requests("/sync")[0].timeMs - signedIn, 30000);
}

TEST_F(AddressSyncTest, ShutdownEndsSyncsWhoseServerHangs)
{
    m_fixture->SetScript(R"({"rules": [{"path": "/sync", "delay_ms": 60000}]})");
    ASSERT_TRUE(Tray()->RunSyncIpThread(Url("/sync")));
    ASSERT_TRUE(Tray()->RunSyncIpThread(Url("/other")));
    ASSERT_TRUE(m_fixture->WaitForRequests("/sync", 1, 60000));
    const auto stop = Clock::now();
    CCorvIotTrayManager::FreeInstance();
    // The server holds the sync for a minute.
    EXPECT_LT(Clock::now() - stop, std::chrono::seconds(30));
}

}  // namespace
