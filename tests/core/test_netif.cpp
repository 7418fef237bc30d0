// Host address and MAC lookups, run inside private network namespaces (root only).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/core/CorvUtility.h"
#include "tests/support/TestUtil.h"

namespace {

const char* kScenarioVar = "CORV_NETIF_SCENARIO";

// A named network namespace, deleted on destruction.
class NetNs {
public:
    NetNs() : m_name("corvtest-" + std::to_string(getpid()) + "-" + std::to_string(s_next++))
    {
        m_ok = testutil::Shell("ip netns add " + m_name + " 2>/dev/null") == 0 && Ip("link set lo up");
    }
    ~NetNs() { testutil::Shell("ip netns del " + m_name + " 2>/dev/null"); }
    bool ok() const { return m_ok; }
    bool Ip(const std::string& args) const
    {
        return testutil::Shell("ip -n " + m_name + " " + args + " >/dev/null 2>&1") == 0;
    }
    // A dummy interface (a veth pair where the kernel has no dummy type) with a MAC and an address.
    bool AddInterface(const std::string& name, const std::string& mac, const std::string& cidr) const
    {
        if (!Ip("link add " + name + " type dummy") && !Ip("link add " + name + " type veth peer name " + name + "p"))
            return false;
        return Ip("link set " + name + " address " + mac) && Ip("addr add " + cidr + " dev " + name) &&
               Ip("link set " + name + " up");
    }
    // Runs the inside checks of this program in the namespace; their exit status.
    int RunInside(const std::string& scenario) const
    {
        char self[PATH_MAX] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return -1;
        return testutil::Shell("ip netns exec " + m_name + " env " + kScenarioVar + "=" + scenario + " '" +
                               std::string(self, static_cast<size_t>(n)) +
                               "' --gtest_filter=NetIfInside.* >/dev/null 2>&1");
    }

private:
    static int s_next;
    std::string m_name;
    bool m_ok = false;
};
int NetNs::s_next = 0;

}  // namespace

// Checks made inside a namespace set up by the tests below.
TEST(NetIfInside, Scenario)
{
    const char* scenario = std::getenv(kScenarioVar);
    if (!scenario)
        GTEST_SKIP() << "runs only inside a prepared namespace";
    const std::string s = scenario;
    if (s == "loopback-only") {
        EXPECT_EQ(GetLocalIP(), L"");
        EXPECT_TRUE(GetLocalIpList().empty());
        EXPECT_EQ(GetLocalMAC(), L"");
        EXPECT_EQ(GetLocalMAC(L"127.0.0.1"), L"");
    } else if (s == "two") {
        EXPECT_EQ(GetLocalIP(), L"10.11.12.13");
        EXPECT_EQ(GetLocalIpList(), (std::set<std::wstring>{L"10.11.12.13", L"10.11.12.5"}));
        EXPECT_EQ(GetLocalMAC(), L"02:11:22:33:44:5A");
        EXPECT_EQ(GetLocalMAC(L"10.11.12.5"), L"02:AA:BB:CC:DD:0E");
        EXPECT_EQ(GetLocalMAC(L"10.11.12.13"), L"02:11:22:33:44:5A");
        EXPECT_EQ(GetLocalMAC(L"10.11.12.1"), L"");  // exact text only
        EXPECT_EQ(GetLocalMAC(L"127.0.0.1"), L"");   // loopback is never used
    } else {
        FAIL() << "unknown scenario " << s;
    }
}

TEST(NetIf, LoopbackOnlyHostHasNoAddressOrMac)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces";
    NetNs ns;
    ASSERT_TRUE(ns.ok());
    EXPECT_EQ(ns.RunInside("loopback-only"), 0);
}

TEST(NetIf, FirstUsableInterfaceAndExactAddressMatch)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces";
    NetNs ns;
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.AddInterface("corv0", "02:11:22:33:44:5a", "10.11.12.13/24"));
    ASSERT_TRUE(ns.AddInterface("corv1", "02:aa:bb:cc:dd:0e", "10.11.12.5/24"));
    EXPECT_EQ(ns.RunInside("two"), 0);
}
