// The tray's request server: the random port pair is drawn again while busy, at most 32
// times; and another machine, on the far end of a veth pair, reaches /upload only.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/core/ServerTls.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tray/server/CMongooseServer.h"

namespace {

using testutil::ShellQuote;

const char* const FAILURE_ANSWER =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";

// A listening socket on every address of the calling thread's namespace; -1 on failure.
int Listen(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

struct ServerPortFixture : ::testing::Test {
    std::unique_ptr<testutil::NetNamespace> ns;
    testutil::TempDir dir;
    std::vector<int> held;

    void SetUp() override
    {
        // A namespace of its own: every port of the range is free but the ones held here.
        if (!testutil::NamespacesAvailable())
            GTEST_SKIP() << "needs root and ip(8) for namespaces";
        ns.reset(new testutil::NetNamespace());
        ns->Enter();
        const std::string source = std::getenv("CORVANE_SOURCE_DIR") ? std::getenv("CORVANE_SOURCE_DIR") : ".";
        ASSERT_EQ(testutil::Shell(source + "/scripts/make-cert.sh " + ShellQuote(dir.path()) + " >/dev/null 2>&1"), 0);
        SetServerTlsFiles(dir.file("server.crt"), dir.file("server.key"));
    }
    void TearDown() override
    {
        CMongooseServer::FreeInstance();
        CMongooseServer::SetPortDraw(nullptr);
        for (int fd : held)
            close(fd);
        if (ns)
            ns->Leave();
        ns.reset();
    }
    void Hold(int port)
    {
        const int fd = Listen(port);
        ASSERT_GE(fd, 0) << port;
        held.push_back(fd);
    }
};

TEST_F(ServerPortFixture, ABusyRandomPairIsDrawnAgainAtMost32Times)
{
    // 7000 is taken, and of 7100 the second port; 7200 and 7201 are free.
    Hold(7000);
    Hold(7101);
    const std::vector<int> draws = {7000, 7100, 7200, 7300};
    std::atomic<int> drawn{0};
    CMongooseServer::SetPortDraw([&]() { return draws[std::min<size_t>(drawn++, draws.size() - 1)]; });
    std::shared_ptr<CMongooseServer> server = CMongooseServer::Instance();
    ASSERT_TRUE(server->Start(dir.file("server.conf")));
    EXPECT_EQ(server->GetPort(), "7200");
    EXPECT_EQ(drawn.load(), 3);
    EXPECT_TRUE(testutil::LoopbackPortOpen(7200));
    EXPECT_TRUE(testutil::LoopbackPortOpen(7201));
    server.reset();
    CMongooseServer::FreeInstance();
    EXPECT_FALSE(testutil::LoopbackPortOpen(7200));

    // Always busy: 32 draws, then the start fails and nothing listens.
    drawn = 0;
    CMongooseServer::SetPortDraw([&]() {
        ++drawn;
        return 7100;
    });
    EXPECT_FALSE(CMongooseServer::Instance()->Start(dir.file("server.conf")));
    EXPECT_EQ(drawn.load(), CMongooseServer::RANDOM_PORT_ATTEMPTS);
    EXPECT_EQ(CMongooseServer::RANDOM_PORT_ATTEMPTS, 32);
    EXPECT_FALSE(CMongooseServer::Instance()->IsRunning());
    EXPECT_FALSE(testutil::LoopbackPortOpen(7100));
}

// A second network namespace joined to the tray's by a veth pair: another machine.
class PeerMachine {
public:
    explicit PeerMachine(const testutil::NetNamespace& tray)
    {
        static int counter = 0;
        const std::string a = "cvta" + std::to_string(getpid() % 10000) + std::to_string(++counter % 10);
        const std::string b = "cvtb" + a.substr(4);
        m_ns.reset(new testutil::NetNamespace());
        m_ok = testutil::Shell("ip link add " + a + " netns " + tray.Name() + " type veth peer name " + b + " netns " +
                               m_ns->Name() + " 2>/dev/null && ip -n " + tray.Name() + " addr add " + kTrayAddress +
                               "/24 dev " + a + " && ip -n " + tray.Name() + " link set " + a + " up && ip -n " +
                               m_ns->Name() + " addr add 10.78.0.2/24 dev " + b + " && ip -n " + m_ns->Name() +
                               " link set " + b + " up") == 0;
    }
    bool Ready() const { return m_ok; }
    // curl run on the peer, with its output and headers.
    std::string Curl(const std::string& url, const std::string& action) const
    {
        return testutil::ShellOutput(m_ns->ExecPrefix() + "curl -sS -i -k --max-time 20 --form-string _action=" +
                                     action + " " + ShellQuote(url) + " 2>&1");
    }
    static constexpr const char* kTrayAddress = "10.78.0.1";

private:
    // Deleting the namespace removes the veth pair with it.
    std::unique_ptr<testutil::NetNamespace> m_ns;
    bool m_ok = false;
};

TEST(TrayServerPeers, AnotherMachineReachesOnlyTheUploadModule)
{
    if (!testutil::NamespacesAvailable())
        GTEST_SKIP() << "needs root and ip(8) for namespaces";
    testutil::NetNamespace ns;
    ns.Enter();
    struct Leave {
        testutil::NetNamespace& ns;
        ~Leave() { ns.Leave(); }
    } leave{ns};
    PeerMachine peer(ns);
    if (!peer.Ready())
        GTEST_SKIP() << "no veth pair between namespaces here";
    testutil::RawHttpServer agent;
    agent.SetDefaultResponse(testutil::RawHttpServer::Response(200));
    testutil::TrayDesktop desktop;
    testutil::TrayOptions options;
    options.agentHttpPort = agent.Port();
    testutil::TrayProcess tray(desktop, options);
    ASSERT_TRUE(tray.Start()) << tray.Output();
    const std::string http = "http://" + std::string(PeerMachine::kTrayAddress) + ":" + std::to_string(tray.Port() + 1);
    const std::string https = "https://" + std::string(PeerMachine::kTrayAddress) + ":" + std::to_string(tray.Port());
    for (const char* path : {"/command", "/webpage", "/fileHandle", "/trayTransferCommand", "/info", "/version"}) {
        EXPECT_EQ(peer.Curl(http + path, "getLoginId"), FAILURE_ANSWER) << path;
        EXPECT_EQ(peer.Curl(https + path, "getLoginId"), FAILURE_ANSWER) << path;
    }
    // Nothing reached the tray's state: it still answers its own user from loopback.
    EXPECT_EQ(tray.Curl("/command", {"_action=getLoginId"}, false, "-i"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    // The receiver serves other machines (and checks the sign-in).
    const std::string upload = peer.Curl(http + "/upload", "attachFileCompleted");
    EXPECT_EQ(upload.find("HTTP/1.1 200 OK"), 0u) << upload;
    EXPECT_NE(upload.find("<file_code>1002</file_code>"), std::string::npos) << upload;
}

}  // namespace
