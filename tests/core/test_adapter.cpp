/*
 * Checks how CAdapter finds the machine's addresses, deals them out by index and drops those that
 * cannot reach a server. The address tests need known interfaces, so an outer test builds a
 * network namespace with the ip tool and starts this same program again inside it. An environment
 * variable tells the two runs apart: the inner tests skip without it and the outer one skips with
 * it. The outer test judges the inner run by its printed exit code and GoogleTest's summary.
 */
#include <gtest/gtest.h>

#include <civetweb.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/core/CAdapter.h"
#include "common/core/CorvUtility.h"
#include "tests/support/TestUtil.h"

namespace {

const char* const kInsideVariable = "CORVANE_ADAPTER_NETNS";

bool InsideNamespace() { return std::getenv(kInsideVariable) != nullptr; }

std::string SelfPath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink writes no terminating zero, so the string is built from the returned length; a
    // failed call gives an empty path.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TEST(Adapter, ProbeUrls)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* probe;
    } cases[] = {
        {L"https://h:8443/a/b", L"https://h:8443/"},
        {L"https://files:8443/upload/x?y", L"https://files:8443/"},
        {L"h/a", L"http://h/"},
        {L"files", L"http://files"},
        {L"http://h", L"http://h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAdapter::MakeProbeUrl(c.url), c.probe) << c.url;
}

TEST(Adapter, EmptySetGivesEmptyAddress)
{
    CAdapter adapter;
    EXPECT_TRUE(adapter.GetAdapterList().empty());
    EXPECT_EQ(adapter.GetAdapterList(0), L"");
    EXPECT_EQ(adapter.GetAdapterList(5), L"");
    adapter.CheckValidAdapterList(L"http://127.0.0.1:1/");
    EXPECT_TRUE(adapter.GetAdapterList().empty());
}

// Builds a namespace with two interfaces (dummy, or veth where the kernel has no dummy
// driver): 10.200.1.1 with a fixed MAC, and 10.200.3.1, from which every connection is
// refused by a routing rule. The tests below then run inside it.
TEST(Adapter, InNetworkNamespace)
{
    if (InsideNamespace())
        GTEST_SKIP() << "outer driver";
    if (geteuid() != 0 || testutil::Shell("command -v ip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and ip";
    const std::string ns = "corvadapter" + std::to_string(getpid());
    // Declared before the setup runs, so a half-built namespace is removed too when the ASSERT
    // below returns early.
    struct Cleanup {
        std::string ns;
        ~Cleanup() { testutil::Shell("ip netns del " + ns + " >/dev/null 2>&1"); }
    } cleanup{ns};

    const std::string ip = "ip -n " + ns + " ";
    std::string setup = "set -e; ip netns add " + ns + "; ";
    for (const char* name : {"cv0", "cv1"}) {
        std::string n = name;
        setup += "(" + ip + "link add " + n + " type dummy 2>/dev/null || " + ip + "link add " + n +
                 " type veth peer name " + n + "p); ";
        // A veth end has a carrier only while its peer is up; a dummy has no peer, so a failure
        // here is ignored.
        setup += "(" + ip + "link set " + n + "p up 2>/dev/null || true); ";
    }
    setup += ip + "link set cv0 address 02:00:00:00:01:01; ";
    setup += ip + "addr add 10.200.1.1/24 dev cv0; " + ip + "addr add 10.200.3.1/24 dev cv1; ";
    setup += ip + "link set lo up; " + ip + "link set cv0 up; " + ip + "link set cv1 up; ";
    // Local routes after the refusing rule, so even local destinations are refused from 10.200.3.1.
    setup += ip + "rule add from all lookup local prio 100; " + ip + "rule del prio 0; ";
    // Rules with lower numbers are tried first, and nothing can go ahead of 0. Moving the local
    // table to 100 lets this rule at 10 refuse before it.
    setup += ip + "rule add from 10.200.3.1 prohibit prio 10";
    ASSERT_EQ(testutil::Shell(setup), 0) << setup;

    std::string run = "ip netns exec " + ns + " env " + kInsideVariable + "=1 " + SelfPath() +
                      " --gtest_filter='AdapterInNamespace.*' 2>&1";
    std::string output = testutil::ShellOutput(run + "; echo \"exit=$?\"");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    // Skipped tests also exit with 0 but are not counted as passed, so this line proves that both
    // inner tests really ran. A further inner test changes the number.
    EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

TEST(AdapterInNamespace, FindsAddressesAndSpreadsSessions)
{
    if (!InsideNamespace())
        GTEST_SKIP() << "runs inside Adapter.InNetworkNamespace";
    CAdapter adapter;
    adapter.FindAdapterList();
    EXPECT_EQ(adapter.GetAdapterList(), (std::set<std::wstring>{L"10.200.1.1", L"10.200.3.1"}));
    EXPECT_EQ(adapter.GetAdapterList(0), L"10.200.1.1");
    EXPECT_EQ(adapter.GetAdapterList(1), L"10.200.3.1");
    // With two addresses the index wraps: 2 % 2 is 0 and 5 % 2 is 1.
    EXPECT_EQ(adapter.GetAdapterList(2), L"10.200.1.1");
    EXPECT_EQ(adapter.GetAdapterList(5), L"10.200.3.1");

    EXPECT_EQ(GetLocalIpList(), adapter.GetAdapterList());
    EXPECT_EQ(GetLocalMAC(L"10.200.1.1"), L"02:00:00:00:01:01");
    EXPECT_EQ(GetLocalMAC(L"10.200.9.9"), L"");
    EXPECT_EQ(GetLocalMAC(L"127.0.0.1"), L"");
}

namespace {

struct ProbeLog {
    std::mutex mutex;
    std::vector<std::string> requests;
};

// civetweb takes a nonzero return as a request already answered and does not handle it further.
// The server has two worker threads, hence the lock around the log.
int AnswerNotFound(struct mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    auto* log = static_cast<ProbeLog*>(info->user_data);
    {
        std::lock_guard<std::mutex> guard(log->mutex);
        log->requests.push_back(std::string(info->request_method) + " " + info->local_uri + " from " +
                                info->remote_addr);
    }
    mg_printf(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return 404;
}

}  // namespace

TEST(AdapterInNamespace, ProbeKeepsAnsweringAddressesOnly)
{
    if (!InsideNamespace())
        GTEST_SKIP() << "runs inside Adapter.InNetworkNamespace";
    ProbeLog log;
    mg_callbacks callbacks{};
    callbacks.begin_request = AnswerNotFound;
    const char* options[] = {"listening_ports", "10.200.1.1:0", "num_threads", "2", nullptr};
    mg_context* context = mg_start(&callbacks, &log, options);
    ASSERT_NE(context, nullptr);
    mg_server_port ports[1]{};
    ASSERT_EQ(mg_get_server_ports(context, 1, ports), 1);
    const std::wstring url = L"http://10.200.1.1:" + std::to_wstring(ports[0].port) + L"/upload/x?y=1";

    CAdapter adapter;
    adapter.FindAdapterList();
    adapter.CheckValidAdapterList(L"");
    EXPECT_EQ(adapter.GetAdapterList().size(), 2u);

    // A 404 answer keeps 10.200.1.1; the refused connection from 10.200.3.1 drops it.
    adapter.CheckValidAdapterList(url);
    EXPECT_EQ(adapter.GetAdapterList(), std::set<std::wstring>{L"10.200.1.1"});
    EXPECT_EQ(adapter.GetAdapterList(7), L"10.200.1.1");
    mg_stop(context);
    // Read after mg_stop has ended the server's threads, so without the lock. One entry means the
    // refused address never reached the server.
    ASSERT_EQ(log.requests.size(), 1u);
    EXPECT_EQ(log.requests[0], "GET / from 10.200.1.1");
}
