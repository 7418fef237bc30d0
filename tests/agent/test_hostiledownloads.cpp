// /command downloads of the running agent program against what a hostile request, server or
// neighbour in a shared folder hands them: links planted in the destination are never
// followed, sizes that are not sizes and names that leave the folder fail the job with no
// file made, and the job's cookie never goes to the host a presigned URL names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/CallbackReports.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"

using testutil::AgentProcess;
using testutil::FixtureServer;
using testutil::FolderListing;
using testutil::JsonString;
using testutil::RawHttpServer;
using testutil::SeededBytes;

namespace {

class HostileDownloadTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_agent.reset(new AgentProcess(*m_ns));
        m_callback.reset(new RawHttpServer());  // in the namespace, where the agent reaches it
        m_files.reset(new testutil::TempDir());
        testutil::WriteFile(m_agent->Path("property.conf"),
                            "{\"downloadSliceSize\": 1048576, \"downloadSessionCount\": 2, \"basicLog\": true}");
    }
    void TearDown() override
    {
        if (m_agent) {
            const std::string reports = m_agent->SanitizerReports();
            EXPECT_GE(m_agent->Stop(), 0);
            m_agent.reset();
            EXPECT_EQ(reports, "");
        }
        m_callback.reset();
        testutil::AgentProgramTest::TearDown();
    }

    // Starts a /command download; extra holds more request members (", \"k\": v").
    void Download(const std::string& id, const std::string& folder, const std::string& files,
                  const std::string& extra = "")
    {
        const std::string param = "{\"action\": \"download\", \"transferID\": " + JsonString(id) +
                                  ", \"retryCount\": 0, \"rootpath\": " + JsonString(folder) +
                                  ", \"callbackURL\": " + JsonString(m_callback->Url("/cb")) + extra +
                                  ", \"files\": [" + files + "]}";
        const testutil::HttpAnswer answer = testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/command",
                                                                   {{"_action", "download"}, {"_param", param}});
        ASSERT_EQ(answer.status, 200) << answer.raw;
    }
    static std::string File(const std::string& url, const std::string& name, const std::string& size)
    {
        return "{\"downloadUrl\": " + JsonString(url) + ", \"printFileName\": " + JsonString(name) +
               (size.empty() ? std::string() : ", \"fileSize\": " + size) + "}";
    }
    int Reported(const std::string& id, const std::string& result) const
    {
        return testutil::ResultReports(*m_callback, id, result);
    }
    // Waits for the job's end report: "transferCompleted" or "transferError" ("" on time-out).
    std::string End(const std::string& id) const
    {
        std::string end;
        testutil::Eventually(
            [&] {
                end = Reported(id, "transferError")       ? "transferError"
                      : Reported(id, "transferCompleted") ? "transferCompleted"
                                                          : "";
                return !end.empty();
            },
            60000);
        return end;
    }

    std::unique_ptr<testutil::TempDir> m_files;
    std::unique_ptr<RawHttpServer> m_callback;
};

// A neighbour with write access to the download folder plants a dangling link where the
// download will write: at its partial name or at its final name. Nothing is written
// outside the folder; the file completes under another name (a regular file) or the job
// fails.
struct LinkCase {
    const char* name;
    const char* planted;  // the link's name in the folder
};

const LinkCase kLinkCases[] = {
    {"AtThePartialName", "f.bin.cvn"},
    {"AtTheFinalName", "f.bin"},
};

class PlantedLinkTest : public HostileDownloadTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlantedLinkTest, NothingIsWrittenOutsideTheFolder)
{
    const LinkCase& c = kLinkCases[GetParam()];
    const std::string folder = m_files->file("shared");
    const std::string outside = m_files->file("outside");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../outside/new.bin", (folder + "/" + c.planted).c_str()), 0);
    FixtureServer fixture;
    const std::string data = SeededBytes(3 * 1024 * 1024 + 11, 7);
    testutil::WriteFile(fixture.StoragePath("f.bin"), data);
    ASSERT_TRUE(m_agent->Start());
    Download("link-1", folder, File(fixture.Url("/f.bin"), "f.bin", std::to_string(data.size())));
    const std::string end = End("link-1");
    ASSERT_NE(end, "") << m_agent->ErrorLog();
    EXPECT_EQ(FolderListing(outside), "") << "written outside: " << testutil::ShellOutput("ls -la " + outside);
    if (end == "transferCompleted") {
        // The planted link is left as it was; the download is a regular file of its own.
        bool found = false;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string path = folder + "/" + entry->d_name;
                struct stat info {};
                if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && testutil::ReadFile(path) == data)
                    found = true;
            }
            closedir(dir);
        }
        EXPECT_TRUE(found) << FolderListing(folder);
    }
    char target[256] = {};
    ASSERT_GT(::readlink((folder + "/" + c.planted).c_str(), target, sizeof target - 1), 0) << FolderListing(folder);
    EXPECT_STREQ(target, "../outside/new.bin");
}

INSTANTIATE_TEST_SUITE_P(DanglingLink, PlantedLinkTest, ::testing::Range(0, static_cast<int>(std::size(kLinkCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return kLinkCases[info.param].name; });

// Files a job refuses: sizes that are not sizes (in the request, or in a server's HEAD
// answer) and names that leave the folder. Each job ends "transferError" with the file
// "error", and no file is made, in the folder or beside it.
struct RefusalCase {
    const char* name;
    const char* fileName;
    const char* fileSize;  // JSON text of the member; nullptr: none (the HEAD answer decides)
    const char* head;      // Content-Length of the HEAD answer when there is no fileSize
};

const RefusalCase kRefusalCases[] = {
    {"NegativeSize", "a.bin", "-1", nullptr},
    {"HugeDouble", "b.bin", "1e30", nullptr},
    {"FractionalSize", "c.bin", "1024.5", nullptr},
    {"TextWithLetters", "d.bin", "\"9449529x\"", nullptr},
    {"NegativeText", "e.bin", "\"-1\"", nullptr},
    {"SignedText", "f.bin", "\"+5\"", nullptr},
    {"NullSize", "i.bin", "null", nullptr},
    {"EmptyText", "j.bin", "\"\"", nullptr},
    {"HeadNegative", "g.bin", nullptr, "-1"},
    {"HeadWithLetters", "h.bin", nullptr, "12abc"},
    {"ParentName", "../escape.bin", "5", nullptr},
    {"AbsoluteName", "/abs.bin", "5", nullptr},
    {"DotDot", "..", "5", nullptr},
};

TEST_F(HostileDownloadTest, RefusedFilesFailTheJobAndMakeNoFile)
{
    const std::string root = m_files->file("dl");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    FixtureServer fixture;
    testutil::WriteFile(fixture.StoragePath("x.bin"), SeededBytes(5, 3));
    std::vector<std::unique_ptr<RawHttpServer>> heads;
    ASSERT_TRUE(m_agent->Start());
    for (const RefusalCase& c : kRefusalCases) {
        const std::string folder = root + "/" + c.name;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string url = fixture.Url("/x.bin");
        if (c.head) {
            heads.emplace_back(new RawHttpServer());
            heads.back()->SetDefaultResponse("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(c.head) +
                                             "\r\nConnection: close\r\n\r\n");
            url = heads.back()->Url("/x.bin");
        }
        Download(c.name, folder, File(url, c.fileName, c.fileSize ? c.fileSize : ""));
    }
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(End(c.name), "transferError") << m_agent->ErrorLog();
        EXPECT_EQ(Reported(c.name, "transferCompleted"), 0);
        EXPECT_EQ(FolderListing(root + "/" + c.name), "");
    }
    EXPECT_EQ(FolderListing(m_files->file("")), "dl");
    EXPECT_TRUE(fixture.Requests("download").empty());
    for (const std::string& request : m_callback->Requests()) {
        if (request.find("\"transferResult\":\"transferError\"") != std::string::npos) {
            EXPECT_NE(request.find("\"fileState\":\"error\""), std::string::npos) << request;
        }
    }
}

// A presigned download whose URL names another host (the storage on 127.0.0.2) sends that
// host neither the job's cookie nor its session id; a presigned URL of the file's own host
// keeps the cookie, as every other request of the job does.
TEST_F(HostileDownloadTest, TheCookieStaysWithTheFilesOwnHost)
{
    const std::string folder = m_files->file("dl");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    FixtureServer own;
    testutil::FixtureOptions storageOptions;
    storageOptions.host = "127.0.0.2";
    FixtureServer storage(storageOptions);
    const std::string data = SeededBytes(2 * 1024 * 1024 + 5, 9);
    testutil::WriteFile(own.StoragePath("p.bin"), data);
    testutil::WriteFile(storage.StoragePath("p.bin"), data);
    ASSERT_TRUE(m_agent->Start());
    const std::string extra = ", \"isPresignedUrl\": true, \"cookie\": \"SID=topsecret\"";
    const std::string size = std::to_string(data.size());
    Download(
        "other-host", folder,
        File(own.Url("/p.bin?_presign=1&_presign_host=127.0.0.2:" + std::to_string(storage.Port())), "p.bin", size),
        extra);
    ASSERT_EQ(End("other-host"), "transferCompleted") << m_agent->ErrorLog();
    EXPECT_TRUE(testutil::ReadFile(folder + "/p.bin") == data);
    const auto slices = storage.Requests("download");
    ASSERT_FALSE(slices.empty());
    for (const testutil::FixtureRequest& slice : slices)
        EXPECT_EQ(slice.Header("cookie"), "") << slice.path;
    for (const testutil::FixtureRequest& ask : own.Requests("getPreSignedUrl"))
        EXPECT_EQ(ask.Header("cookie"), "SID=topsecret");

    Download("own-host", folder, File(own.Url("/p.bin?_presign=1"), "q.bin", size), extra);
    ASSERT_EQ(End("own-host"), "transferCompleted") << m_agent->ErrorLog();
    const auto ownSlices = own.Requests("download");
    ASSERT_FALSE(ownSlices.empty());
    for (const testutil::FixtureRequest& slice : ownSlices)
        EXPECT_EQ(slice.Header("cookie"), "SID=topsecret") << slice.path;
}

}  // namespace
