// The relay of the agent program against another machine that means harm: files the
// receiving server wrote are neither served nor removed by relay requests that name their
// folder, the relay's own names are never taken over, resume texts make no more slice
// records than a file's size allows, and the bytes held have a bound.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/relay/CViaTransferInfoList.h"
#include "common/core/Sanitizers.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/TestUtil.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using testutil::HttpAnswer;
using testutil::PeerMachine;

const char* const kBoundary = "----relayPeerBoundary";

std::string Request(const std::string& head, const std::string& body)
{
    return head + "Host: " + std::string(PeerMachine::kHostAddress) +
           "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string FileBody(const Fields& fields, const std::string& data)
{
    return testutil::MultipartFileBody(fields, data, kBoundary);
}

Fields Slice(const std::string& id, const std::string& name, uint64_t start, uint64_t end, uint64_t size)
{
    return {{"_action", "attachFile"},
            {"_transferId", id},
            {"_orig_filename", name},
            {"_start_offset", std::to_string(start)},
            {"_end_offset", std::to_string(end)},
            {"_filesize", std::to_string(size)},
            {"_index", "1"},
            {"_new_filename", name}};
}

// The resident memory of a process, in bytes (0 when it cannot be read).
uint64_t ResidentBytes(pid_t pid)
{
    const long long kib = testutil::ProcessMemoryKiB(pid, "VmRSS");
    return kib < 0 ? 0 : static_cast<uint64_t>(kib) * 1024;
}

// A resume text naming count one-byte slices, from first on.
std::string ResumeRows(uint64_t first, uint64_t count)
{
    std::string text = "{\"transferId\":\"m\",\"fileSliceList\":[";
    for (uint64_t i = 0; i < count; ++i) {
        const std::string offset = std::to_string(first + i);
        if (i > 0)
            text += ",";
        text +=
            "{\"transferStartOffset\":" + offset + ",\"transferEndOffset\":" + offset + ",\"totalTransferBytes\":1}";
    }
    return text + "]}";
}

class RelayPeerTest : public testutil::AgentPeerTest {
protected:
    void SetUp() override
    {
        testutil::AgentPeerTest::SetUp();
        if (IsSkipped())
            return;
        dest = work.file("dest");
        held = dest + "/.corvane-relay";
        mkdir(dest.c_str(), 0755);
    }
    void TearDown() override
    {
        if (m_agent) {
            EXPECT_TRUE(m_agent->IsRunning());
            m_agent->Stop();
            EXPECT_EQ(m_agent->SanitizerReports(), "");
            m_agent.reset();
        }
        if (m_mounted)
            umount2(dest.c_str(), MNT_DETACH);
        testutil::AgentPeerTest::TearDown();
    }
    // The agent, with more members of corvaneas.conf and sanitizer options when given.
    void Start(const std::string& members = std::string(), const std::string& asanOptions = std::string())
    {
        testutil::AgentOptions options;
        options.serverConf = "{\"dest_path\": \"" + dest + "\", \"ssl_port\": \"38443\"}";
        options.corvaneasConf = testutil::AgentProcess::Conf(members);
        if (!asanOptions.empty())
            options.environment["ASAN_OPTIONS"] = asanOptions;
        m_agent.reset(new testutil::AgentProcess(*m_ns, options));
        ASSERT_TRUE(m_agent->Start());
    }
    HttpAnswer Post(const Fields& fields, int timeoutMs = 20000)
    {
        return m_peer->Exchange(
            38080, Request("POST /viatransfer HTTP/1.1\r\n", testutil::MultipartBody(fields, kBoundary)), timeoutMs);
    }
    HttpAnswer PostFile(const Fields& fields, const std::string& data)
    {
        return m_peer->Exchange(38080, Request("POST /viatransfer HTTP/1.1\r\n", FileBody(fields, data)), 20000);
    }
    HttpAnswer Get(const std::string& query)
    {
        return m_peer->Exchange(38080,
                                "GET /viatransfer" + query + " HTTP/1.1\r\nHost: " +
                                    std::string(PeerMachine::kHostAddress) + "\r\nConnection: close\r\n\r\n",
                                20000);
    }
    HttpAnswer Announce(const std::string& id, const std::string& name, uint64_t size, const std::string& resume = "")
    {
        return Post({{"_action", "downloadFileInfo"},
                     {"_transferId", id},
                     {"_fileName", name},
                     {"_fileSize", std::to_string(size)},
                     {"_resumeInfo", resume},
                     {"_isFolder", "0"}});
    }
    // The uploader's side: the transfer and the file's information (its code).
    std::string Open(const std::string& id, const std::string& name, uint64_t size)
    {
        Post({{"_action", "getServerInfo"}, {"_transferId", id}});
        const std::string body = Post({{"_action", "getFileInfo"},
                                       {"_transferId", id},
                                       {"_orig_filename", name},
                                       {"_filesize", std::to_string(size)}})
                                     .body;
        return body.substr(0, 27);
    }
    static std::string Listing(const std::string& folder)
    {
        return testutil::ShellOutput("cd " + folder + " && find . -mindepth 1 | sort");
    }

    testutil::TempDir work;
    std::string dest;
    std::string held;  // the relay's own folder
    bool m_mounted = false;
};

const std::string kDone = "<file_code>0000</file_code>";

TEST_F(RelayPeerTest, ReceivedFilesAreNeitherServedNorRemovedByRelayRequestsNamingTheirFolder)
{
    Start();
    // What the receiving server wrote for a sender whose sub-folder was "inbox".
    const std::string inbox = dest + "/inbox";
    mkdir(inbox.c_str(), 0755);
    const std::string minutes(2049, 'm');
    testutil::WriteFile(inbox + "/report.pdf", "report");
    testutil::WriteFile(inbox + "/minutes.2048", minutes);

    // A file of transfer "inbox" announced, opened and completed on both sides.
    ASSERT_EQ(Announce("inbox", "report.pdf", 6).status, 200);
    ASSERT_EQ(Open("inbox", "report.pdf", 6), kDone);
    Post({{"_action", "downloadFileCompleted"}, {"_transferId", "inbox"}, {"_fileName", "report.pdf"}});
    EXPECT_EQ(Post({{"_action", "attachFileCompleted"}, {"_transferId", "inbox"}, {"_orig_filename", "report.pdf"}})
                  .body.substr(0, 27),
              kDone);

    // A downloader that claims to hold a slice 0-2048 of "minutes", then reads and reports it.
    ASSERT_EQ(Announce("inbox", "minutes", 4096,
                       "{\"transferId\":\"inbox\",\"fileSliceList\":[{\"transferStartOffset\":0,"
                       "\"transferEndOffset\":2048,\"totalTransferBytes\":2049,\"downloadCompleted\":false}]}")
                  .status,
              200);
    const HttpAnswer got = Get("?t=inbox&fileName=minutes&_StartOffset=0&_EndOffset=2048");
    EXPECT_EQ(got.body.find('m'), std::string::npos) << got.body.size() << " bytes of the received file served";
    std::printf("[ figure ] bytes of a received file served through a claimed slice: %zu\n",
                got.body.find('m') == std::string::npos ? size_t(0) : got.body.size());
    Post({{"_action", "downloadFileSliceCompleted"},
          {"_transferId", "inbox"},
          {"_fileName", "minutes"},
          {"_end_offset", "2048"}});
    ASSERT_EQ(Open("inbox", "minutes", 4096), kDone);
    Post({{"_action", "downloadFileCompleted"}, {"_transferId", "inbox"}, {"_fileName", "minutes"}});
    Post({{"_action", "attachFileCompleted"}, {"_transferId", "inbox"}, {"_orig_filename", "minutes"}});

    EXPECT_EQ(testutil::ReadFile(inbox + "/report.pdf"), "report");
    EXPECT_EQ(testutil::ReadFile(inbox + "/minutes.2048"), minutes);
    EXPECT_EQ(Listing(inbox), "./minutes.2048\n./report.pdf\n");
    std::printf("[ figure ] received files left of 2: %s", testutil::ShellOutput("ls " + inbox + " | wc -l").c_str());
    // The relay kept its own files apart, and the receiving server cannot reach them.
    EXPECT_EQ(Listing(held), "./inbox\n");
    const HttpAnswer upload = m_peer->Exchange(
        38080, Request("POST /upload HTTP/1.1\r\n", testutil::MultipartBody({{"_action", "getFileInfo"},
                                                                             {"_orig_filename", "minutes"},
                                                                             {"_subdir", ".corvane-relay/inbox"},
                                                                             {"_filesize", "1"}},
                                                                            kBoundary)));
    EXPECT_EQ(upload.body.find("<file_code>0000</file_code>"), std::string::npos) << upload.body;
    EXPECT_EQ(Listing(held), "./inbox\n");
}

TEST_F(RelayPeerTest, ANameAlreadyInTheRelaysFolderFailsTheFileAndStays)
{
    Start();
    ASSERT_EQ(Announce("a", "f", 10).status, 200);
    // Names in a transfer folder that the relay did not make.
    const std::string folder = held + "/b";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    testutil::WriteFile(folder + "/x", "planted");
    testutil::WriteFile(folder + "/y.99", "planted slice");

    EXPECT_EQ(Announce("b", "x", 10).status, 500);
    ASSERT_EQ(Announce("b", "y", 100).status, 200);
    ASSERT_EQ(Open("b", "y", 100), kDone);
    EXPECT_EQ(PostFile(Slice("b", "y", 0, 99, 100), std::string(100, 'y')).status, 500);
    Post({{"_action", "downloadFileSliceCompleted"}, {"_transferId", "b"}, {"_fileName", "y"}, {"_end_offset", "99"}});
    Post({{"_action", "downloadFileCompleted"}, {"_transferId", "b"}, {"_fileName", "y"}});
    EXPECT_EQ(
        Post({{"_action", "attachFileCompleted"}, {"_transferId", "b"}, {"_orig_filename", "y"}}).body.substr(0, 27),
        kDone);
    EXPECT_EQ(testutil::ReadFile(folder + "/x"), "planted");
    EXPECT_EQ(testutil::ReadFile(folder + "/y.99"), "planted slice");
    EXPECT_EQ(Listing(folder), "./x\n./y.99\n");
}

TEST_F(RelayPeerTest, ResumeTextsOfMoreSlicesThanTheFileAllowsAreRefused)
{
    // The sanitizer's quarantine would hold on to the freed texts.
    Start("", "quarantine_size_mb=16");
    ASSERT_EQ(Post({{"_action", "getServerInfo"}, {"_transferId", "m"}}).status, 200);
    struct Case {
        const char* label;
        uint64_t size;
        uint64_t rows;
        int status;
    };
    auto check = [&](const Case& c, const std::string& id) {
        SCOPED_TRACE(c.label);
        const std::string name = "f" + std::to_string(c.rows) + "." + std::to_string(c.size);
        EXPECT_EQ(Announce(id, name, c.size, ResumeRows(0, c.rows)).status, c.status);
        // A refused text makes no record; an accepted one makes the slices it names.
        const std::string info = Post({{"_action", "getFileInfo"},
                                       {"_transferId", id},
                                       {"_orig_filename", name},
                                       {"_filesize", std::to_string(c.size)}})
                                     .body;
        EXPECT_EQ(info.substr(0, 27), c.status == 200 ? kDone : "<file_code>0007</file_code>");
        EXPECT_EQ(info.find("<file_neednewupload>0</file_neednewupload>") != std::string::npos,
                  c.status == 200 && c.size > 0);
    };
    for (const Case& c :
         {Case{"one slice per 4 KiB of a 1 MiB file", 1048576, 256, 200},
          Case{"more than one per 4 KiB", 1048576, 257, 500}, Case{"an empty file names none", 0, 10, 200}}) {
        check(c, "m");
    }

    // Texts of 200,000 rows (just under the form's 16 MiB), eight of them, for a file of
    // half as many slices.
#if defined(CORVANE_ASAN) || defined(CORVANE_TSAN)
    const int bigRows = 100000;  // still past the bound, in half a sanitizer's time
#else
    const int bigRows = 200000;
#endif
    const std::string big = ResumeRows(0, bigRows);
    ASSERT_LT(big.size(), 16u * 1024 * 1024);
    uint64_t after2 = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Announce("m", "big" + std::to_string(i), uint64_t(bigRows / 2) * 4096, big).status, 500);
        if (i == 1)
            after2 = ResidentBytes(m_agent->Pid());
    }
    const uint64_t after8 = ResidentBytes(m_agent->Pid());
    const uint64_t growth = after8 > after2 ? after8 - after2 : 0;
    std::printf("[ figure ] agent memory after 2 and 8 posts of %d resume rows: %llu MiB, %llu MiB\n", bigRows,
                static_cast<unsigned long long>(after2 >> 20), static_cast<unsigned long long>(after8 >> 20));
    // A sanitizer's allocator keeps freed memory longer; the fault grew by hundreds of MiB.
#if defined(CORVANE_ASAN) || defined(CORVANE_TSAN)
    EXPECT_LT(growth, uint64_t(256) << 20);
#else
    EXPECT_LT(growth, uint64_t(64) << 20);
#endif

    // No fixed cap. Last: its answer of 70,000 rows, once freed, has the C library keep
    // later blocks of that size in its heap. A transfer of its own: a sanitizer's time may
    // have made the first one's sides silent past the time-out.
    check(Case{"70,000 rows of a 160 GiB file", uint64_t(160) << 30, 70000, 200}, "n");
}

TEST_F(RelayPeerTest, AnAttachFilePastTheHeldBoundIsRefused)
{
    Start("\"relayHeldBytes\": 100000");
    ASSERT_EQ(Announce("t", "f", 200000).status, 200);
    ASSERT_EQ(Open("t", "f", 200000), kDone);
    EXPECT_EQ(PostFile(Slice("t", "f", 0, 59999, 200000), std::string(60000, 'a')).body.substr(0, 27), kDone);
    // 60,000 held and 50,000 more would pass the bound: refused before a byte is stored.
    EXPECT_EQ(PostFile(Slice("t", "f", 60000, 109999, 200000), std::string(50000, 'b')).status, 500);
    EXPECT_EQ(Listing(held + "/t"), "./f\n./f.59999\n");
    // Once the downloader has the first slice, the second fits.
    EXPECT_EQ(Get("?t=t&fileName=f&_StartOffset=0&_EndOffset=59999").body, std::string(60000, 'a'));
    Post({{"_action", "downloadFileSliceCompleted"},
          {"_transferId", "t"},
          {"_fileName", "f"},
          {"_end_offset", "59999"}});
    EXPECT_EQ(PostFile(Slice("t", "f", 60000, 109999, 200000), std::string(50000, 'b')).body.substr(0, 27), kDone);
    EXPECT_EQ(Listing(held + "/t"), "./f\n./f.109999\n");
}

// An attachFile under way counts its bytes once: what it has stored is held, and only the
// rest of its slice stays set aside.
TEST_F(RelayPeerTest, AnAttachFileUnderWayCountsItsStoredBytesOnce)
{
    Start("\"relayHeldBytes\": 1200000");
    ASSERT_EQ(Announce("t", "f", 2000000).status, 200);
    ASSERT_EQ(Open("t", "f", 2000000), kDone);
    // 600,000 bytes, the last 500 and the closing delimiter held back.
    const std::string request = Request("POST /viatransfer HTTP/1.1\r\n",
                                        FileBody(Slice("t", "f", 0, 599999, 2000000), std::string(600000, 'a')));
    const std::string closing = std::string("\r\n--") + kBoundary + "--\r\n";
    const std::string::size_type tail = request.size() - closing.size() - 500;
    std::vector<int> first = m_peer->Connect(38080, 1, {PeerMachine::kPeerAddress});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(testutil::SendAll(first[0], request.substr(0, tail)));
    const std::string slice = held + "/t/f.599999";
    struct stat info {};
    ASSERT_TRUE(testutil::Eventually([&] { return ::stat(slice.c_str(), &info) == 0 && info.st_size >= 500000; }))
        << info.st_size;
    // 500,000 or more held and at most 100,000 still set aside: 300,000 more fit the bound
    // (counted twice, the first slice's bytes would leave less than 200,000).
    EXPECT_EQ(PostFile(Slice("t", "f", 600000, 899999, 2000000), std::string(300000, 'b')).body.substr(0, 27), kDone);
    ASSERT_TRUE(testutil::SendAll(first[0], request.substr(tail)));
    const std::string raw = testutil::ReadAnswer(first[0], 20000);
    EXPECT_EQ(testutil::ParseHttpAnswer(raw).body.substr(0, 27), kDone) << raw;
    PeerMachine::CloseAll(first);
    EXPECT_EQ(Listing(held + "/t"), "./f\n./f.599999\n./f.899999\n");
}

TEST_F(RelayPeerTest, ByDefaultOnePercentOfTheFileSystemStaysFree)
{
    // A file system of 32 MiB for the destination folder, filled up to 1 MiB more than the
    // 1 % the relay leaves free.
    ASSERT_EQ(mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=32m,mode=0755"), 0);
    m_mounted = true;
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dest.c_str(), &fs), 0);
    const uint64_t total = uint64_t(fs.f_blocks) * fs.f_frsize;
    const uint64_t keep = (total + 99) / 100;
    const uint64_t filler = (uint64_t(fs.f_bavail) * fs.f_frsize - keep - (1 << 20)) / 4096 * 4096;
    const int fd = open((dest + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(filler)), 0);
    close(fd);
    Start();
    const uint64_t size = 2 * 1024 * 1024;
    ASSERT_EQ(Announce("t", "f", size).status, 200);
    ASSERT_EQ(Open("t", "f", size), kDone);
    // 768 KiB fit: 1 % and 256 KiB stay free.
    const uint64_t first = 768 * 1024;
    EXPECT_EQ(PostFile(Slice("t", "f", 0, first - 1, size), std::string(first, 'a')).body.substr(0, 27), kDone);
    // Another 512 KiB would leave less than 1 %.
    EXPECT_EQ(PostFile(Slice("t", "f", first, first + 524287, size), std::string(524288, 'b')).status, 500);
    EXPECT_EQ(Listing(held + "/t"), "./f\n./f." + std::to_string(first - 1) + "\n");
    EXPECT_EQ(PostFile(Slice("t", "f", first, first + 131071, size), std::string(131072, 'c')).body.substr(0, 27),
              kDone);
}

// The default share: 1 % of the file system, at most 1 GiB.
TEST(RelayFreeSpace, OnePercentAtMostOneGibibyte)
{
    const uint64_t gib = uint64_t(1) << 30;
    struct Case {
        uint64_t fileSystem;
        uint64_t kept;
    };
    for (const Case& c : {Case{0, 0}, Case{60 << 20, 629146}, Case{100 * gib, gib}, Case{100 * gib - 100, gib - 1},
                          Case{1000000000000, gib}, Case{UINT64_MAX, gib}}) {
        EXPECT_EQ(CViaTransferInfoList::KeptFree(c.fileSystem), c.kept) << c.fileSystem;
    }
}

}  // namespace
