// The tray program's download jobs as the agent starts them (/trayTransferCommand) and as
// a page polls them: a restore with its notifications and hand-back, a web-page download
// whose conflicts the user answers in the ask-resume dialog under Xvfb, and a download cut
// by SIGKILL of the tray that the retry resumes from the tray's own rows; and downloads
// against what a hostile request, server or neighbour in a shared folder hands them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/StoreRows.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"

using testutil::FolderListing;

namespace {

using testutil::NginxOptions;
using testutil::NginxServer;
using testutil::RawHttpServer;
using testutil::TempDir;
using testutil::TrayDesktop;
using testutil::TrayOptions;
using testutil::TrayProcess;

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

// The partial files below a folder with their modes.
std::vector<int> PartialModes(const std::string& folder)
{
    std::vector<int> modes;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().string().find(".cvn") != std::string::npos)
            modes.push_back(testutil::FileMode(it->path().string()));
    return modes;
}

struct DownloadProgram : ::testing::Test {
    RawHttpServer agent;
    TrayDesktop desktop;
    std::unique_ptr<TrayProcess> tray;
    TempDir site;
    TempDir target;

    void SetUp() override
    {
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        TrayOptions options;
        options.agentHttpPort = agent.Port();
        tray.reset(new TrayProcess(desktop, options));
        ASSERT_TRUE(tray->Start()) << tray->Output();
        testutil::WriteFile(tray->AgentDirectory() + "/property.conf",
                            "{\"downloadSliceSize\":65536,\"downloadSessionCount\":3,\"transferStatusDelay\":200}");
        ASSERT_EQ(tray->Curl("/command", {"_action=setLoginId", "_loginId=user1", "_serviceName=Svc", "_stringTable="}),
                  "true");
    }
    std::string Start(int kind, const std::string& id, const std::string& param, int retryCount = 0)
    {
        return tray->Curl("/trayTransferCommand",
                          {"_action=transferStart", "_transferType=" + std::to_string(kind), "_transferId=" + id,
                           std::string("_retryTransfer=") + (retryCount > 0 ? "true" : "false"),
                           "_retryTransferCount=" + std::to_string(retryCount), "_param=" + param});
    }
    std::string Poll(const std::string& id)
    {
        return tray->Curl("/trayTransferCommand", {"_action=downloadState", "_transferId=" + id});
    }
    // Starts a plain download job reporting to callback; files holds the file members.
    void StartPlain(const std::string& id, const std::string& folder, const RawHttpServer& callback,
                    const std::string& files)
    {
        EXPECT_EQ(Start(6, id,
                        "{\"rootpath\":\"" + folder + "\",\"retryCount\":0,\"callbackURL\":\"" + callback.Url("/cb") +
                            "\",\"files\":[" + files + "]}"),
                  "");
    }
    // The job's end report to callback: "transferCompleted" or "transferError" ("" on time-out).
    static std::string End(const RawHttpServer& callback, const std::string& id)
    {
        std::string end;
        Eventually([&]() {
            for (const std::string& request : callback.Requests())
                if (request.find("\"transferId\":\"" + id + "\"") != std::string::npos)
                    for (const char* kind : {"transferError", "transferCompleted"})
                        if (request.find(std::string("\"transferResult\":\"") + kind + "\"") != std::string::npos)
                            end = kind;
            return !end.empty();
        });
        return end;
    }
};

TEST_F(DownloadProgram, RestoreHandedOverDownloadsNotifiesAndIsHandedBack)
{
    const std::vector<std::pair<std::string, std::string>> files = {{"zero.bin", ""},
                                                                    {"one.bin", "1"},
                                                                    {"slice.bin", testutil::PatternBytes(50000, 1)},
                                                                    {"many.bin", testutil::PatternBytes(900000, 2)}};
    std::string list;
    for (const auto& f : files) {
        testutil::WriteFile(site.file(f.first), f.second);
        list += std::string(list.empty() ? "" : ",") + "{\"printFileName\":\"" + f.first +
                "\",\"fileSize\":" + std::to_string(f.second.size()) + ",\"downloadUrl\":\"URL/" + f.first + "\"}";
    }
    NginxOptions options;
    options.root = site.path();
    options.limitRate = 150000;
    NginxServer nginx(options);
    for (std::size_t at = list.find("URL"); at != std::string::npos; at = list.find("URL"))
        list.replace(at, 3, nginx.BaseUrl());
    const std::string param = "{\"rootpath\":\"" + target.path() + "\",\"userId\":\"user1\",\"files\":[" + list + "]}";
    EXPECT_EQ(Start(12, "RST1", param), "");
    // Meanwhile only private partial files exist.
    std::vector<int> seen;
    Eventually([&]() {
        seen = PartialModes(target.path());
        return !seen.empty();
    });
    for (int mode : seen)
        EXPECT_EQ(mode, 0600);
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }, 60000))
        << tray->Output();
    const std::string erase = agent.RequestsWith("eraseTransferThread")[0];
    EXPECT_NE(erase.find("name=\"_transferType\"\r\n\r\n12\r\n"), std::string::npos);
    EXPECT_NE(erase.find("name=\"_transferId\"\r\n\r\nRST1\r\n"), std::string::npos);
    for (const auto& f : files) {
        EXPECT_EQ(testutil::ReadFile(target.file(f.first)), f.second) << f.first;
        EXPECT_EQ(testutil::FileMode(target.file(f.first)), 0644) << f.first;
    }
    EXPECT_TRUE(PartialModes(target.path()).empty());
    // Login, restore started, restore completed.
    ASSERT_TRUE(Eventually([&]() { return desktop.Notifications().size() >= 3; }));
    const auto notes = desktop.Notifications();
    EXPECT_NE(notes[1].find("\"summary\": \"user1\""), std::string::npos) << notes[1];
    EXPECT_NE(notes[2].find("\"summary\": \"user1\""), std::string::npos) << notes[2];
    EXPECT_TRUE(agent.RequestsWith("resultError").empty());
}

TEST_F(DownloadProgram, WebpageConflictsAreAskedInTheDialogFilePerFile)
{
    testutil::WriteFile(site.file("a.txt"), "new a");
    testutil::WriteFile(site.file("b.txt"), "new b");
    testutil::WriteFile(target.file("a.txt"), "old a");
    testutil::WriteFile(target.file("b.txt"), "old b");
    NginxOptions options;
    options.root = site.path();
    NginxServer nginx(options);
    const std::string resource = "{\\\"ID_ASK_TITLE\\\":\\\"Ask title\\\"}";
    const std::string param = "{\"downloadPath\":\"" + target.path() +
                              "\",\"target-action\":\"confirm\","
                              "\"language\":\"en\",\"resource\":\"" +
                              resource +
                              "\",\"files\":["
                              "{\"downloadUrl\":\"" +
                              nginx.Url("/a.txt") +
                              "\",\"printFileName\":\"a.txt\",\"fileSize\":5},"
                              "{\"downloadUrl\":\"" +
                              nginx.Url("/b.txt") + "\",\"printFileName\":\"b.txt\",\"fileSize\":5}]}";
    EXPECT_EQ(Start(9, "PG1", param), "");
    // The shown dialog's window; each ask is a new one. An answered dialog stays listed until the
    // GUI thread has closed it, so a dialog counts once, by its window.
    auto shownDialog = [&]() {
        std::string window = desktop.Run("xdotool search --onlyvisible --name '^Ask title$' 2>/dev/null | tail -1");
        window.erase(window.find_last_not_of(" \n") + 1);
        return window;
    };
    std::string window;
    ASSERT_TRUE(Eventually([&]() { return !(window = shownDialog()).empty(); })) << tray->Output();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(Eventually([&]() {
        std::sscanf(desktop.WindowGeometry("Ask title").c_str(), "%d %d %d %d", &x, &y, &w, &h);
        return w == 460 && h == 350 && desktop.Colours(x, y, w, h).size() > 3u;
    })) << w
        << "x" << h;
    EXPECT_TRUE(desktop.Screenshot(tray->Root() + "/ask.png", x, y, w, h));
    // Overwrite (the focused first button), without apply-to-all: the second conflict asks again.
    std::set<std::string> answered;
    auto answer = [&](const std::string& dialog) {
        answered.insert(dialog);
        desktop.Run("xdotool windowactivate --sync " + dialog + " 2>/dev/null; xdotool windowfocus --sync " + dialog +
                    " 2>/dev/null; xdotool key Return");
    };
    answer(window);
    std::string finalState;
    ASSERT_TRUE(Eventually([&]() {
        const std::string dialog = shownDialog();
        if (!dialog.empty() && answered.count(dialog) == 0 && answered.size() < 3)
            answer(dialog);
        finalState = Poll("PG1");
        return finalState.find("\"webpageTransferState\":2") != std::string::npos;
    })) << finalState;
    EXPECT_EQ(answered.size(), 2u);
    EXPECT_EQ(testutil::ReadFile(target.file("a.txt")), "new a");
    EXPECT_EQ(testutil::ReadFile(target.file("b.txt")), "new b") << finalState;
    EXPECT_FALSE(boost::filesystem::exists(target.file("a(1).txt")));
    // The page's final poll hands the job back to the agent.
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }));
    EXPECT_NE(agent.RequestsWith("eraseTransferThread")[0].find("\r\n\r\n9\r\n"), std::string::npos);
}

// A capped download of the tray killed while its slice rows are stored, with nothing
// written yet (every slice held) or with some slices written: the retry after the restart
// goes on into the names the run reserved, leaves only the finished file, and fetches
// nothing the tray's rows hold as done.
struct KilledTrayDownload : DownloadProgram, ::testing::WithParamInterface<bool> {};

TEST_P(KilledTrayDownload, RetryResumesIntoItsOwnReservedNames)
{
    const bool written = GetParam();
    const unsigned long long slice = 65536;
    const size_t served = written ? 6 : 0;  // slice answers served before the rest wait
    const size_t sessions = 3;
    const std::string data = testutil::PatternBytes(16 * slice + 501, 41);
    testutil::FixtureServer fixture;
    testutil::WriteFile(fixture.StoragePath("dl.bin"), data);
    fixture.SetScript(R"({"rules": [{"action": "download", "from": )" + std::to_string(served + 1) +
                      R"(, "hold": true}]})");
    const std::string store = tray->DatabaseDirectory() + "/transferInfo/transferFileSlice";
    const std::string table = "transferDownloadFileSlice_table";
    const std::string param = "{\"rootpath\":\"" + target.path() +
                              "\",\"limitRate\":1500,\"files\":[{\"downloadUrl\":\"" + fixture.Url("/dl.bin") +
                              "\",\"printFileName\":\"dl.bin\",\"fileSize\":" + std::to_string(data.size()) + "}]}";
    EXPECT_EQ(Start(6, "TK1", param), "");
    ASSERT_TRUE(Eventually([&]() {
        const std::set<unsigned long long> done = testutil::DoneSliceStarts(store, table);
        return !done.count(testutil::kUnreadable) && done.size() == served &&
               testutil::RowCount(store, table) >= static_cast<int>(served + sessions) &&
               fixture.Requests("download").size() == served;
    })) << tray->Output();
    ASSERT_EQ(testutil::FolderEntries(target.path()), (std::set<std::string>{"dl.bin", "dl.bin.cvn"}));
    ASSERT_EQ(kill(tray->Pid(), SIGKILL), 0);
    ASSERT_NE(tray->WaitExit(60000), -1);
    const std::set<unsigned long long> done = testutil::DoneSliceStarts(store, table);
    ASSERT_EQ(done.size(), served);
    fixture.SetScript("{}");
    fixture.ClearLog();

    ASSERT_TRUE(tray->Start()) << tray->Output();
    EXPECT_EQ(Start(6, "TK1", param, 1), "");
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); })) << tray->Output();
    EXPECT_TRUE(testutil::ReadFile(target.file("dl.bin")) == data);
    EXPECT_EQ(testutil::FolderEntries(target.path()), std::set<std::string>{"dl.bin"});
    // What the rows do not hold as done, and the held ranges of the killed run (one per
    // session), which reach the log once the script is replaced.
    const unsigned long long fetched = testutil::RangeBytesAsked(fixture.Requests("download"), done);
    EXPECT_GE(fetched, data.size() - done.size() * slice);
    EXPECT_LE(fetched, data.size() - done.size() * slice + sessions * slice);
}

INSTANTIATE_TEST_SUITE_P(NothingOrPartWritten, KilledTrayDownload, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PartWritten" : "NothingWritten";
                         });

// A neighbour with write access to the download folder plants a dangling link where the
// download will write: at its partial name or at its final name. Nothing is written
// outside the folder; the file completes under another name (a regular file) or the job
// fails, and the link is left as it was.
struct PlantedLink : DownloadProgram, ::testing::WithParamInterface<const char*> {};

TEST_P(PlantedLink, NothingIsWrittenOutsideTheFolder)
{
    const std::string planted = GetParam();
    const std::string folder = target.file("shared");
    const std::string outside = target.file("outside");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../outside/new.bin", (folder + "/" + planted).c_str()), 0);
    const std::string data = testutil::PatternBytes(5 * 65536 + 11, 7);
    testutil::WriteFile(site.file("f.bin"), data);
    NginxOptions options;
    options.root = site.path();
    NginxServer nginx(options);
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    StartPlain("LNK", folder, callback,
               "{\"downloadUrl\":\"" + nginx.Url("/f.bin") +
                   "\",\"printFileName\":\"f.bin\",\"fileSize\":" + std::to_string(data.size()) + "}");
    const std::string end = End(callback, "LNK");
    ASSERT_NE(end, "") << tray->Output();
    EXPECT_EQ(FolderListing(outside), "");
    if (end == "transferCompleted") {
        bool found = false;
        for (const std::string& name : testutil::FolderEntries(folder)) {
            struct stat info {};
            const std::string path = folder + "/" + name;
            found |= ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && testutil::ReadFile(path) == data;
        }
        EXPECT_TRUE(found) << FolderListing(folder);
    }
    char link[256] = {};
    ASSERT_GT(::readlink((folder + "/" + planted).c_str(), link, sizeof link - 1), 0) << FolderListing(folder);
    EXPECT_STREQ(link, "../outside/new.bin");
}

INSTANTIATE_TEST_SUITE_P(DanglingLink, PlantedLink, ::testing::Values("f.bin.cvn", "f.bin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "f.bin" ? "AtTheFinalName" : "AtThePartialName";
                         });

// Files a job refuses: sizes that are not sizes (in the request, or in the server's HEAD
// answer) and names that leave the folder. Each job ends "transferError" with the file
// "error", no file is made and nothing is fetched.
TEST_F(DownloadProgram, RefusedFilesFailTheJobAndMakeNoFile)
{
    struct Case {
        const char* id;
        const char* name;
        const char* size;  // JSON text of "fileSize"; nullptr: none, the HEAD answer decides
        const char* head;  // Content-Length of the HEAD answer
    };
    const Case cases[] = {
        {"NegativeSize", "a.bin", "-1", nullptr},
        {"HugeDouble", "b.bin", "1e30", nullptr},
        {"TextWithLetters", "c.bin", "\"9449529x\"", nullptr},
        {"NullSize", "f.bin", "null", nullptr},
        {"EmptyText", "g.bin", "\"\"", nullptr},
        {"HeadNegative", "d.bin", nullptr, "-1"},
        {"HeadWithLetters", "e.bin", nullptr, "12abc"},
        {"ParentName", "../escape.bin", "5", nullptr},
        {"AbsoluteName", "/abs.bin", "5", nullptr},
        {"DotDot", "..", "5", nullptr},
    };
    testutil::FixtureServer fixture;
    testutil::WriteFile(fixture.StoragePath("x.bin"), "12345");
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    std::vector<std::unique_ptr<RawHttpServer>> heads;
    std::set<std::string> folders;
    for (const Case& c : cases) {
        const std::string folder = target.file(c.id);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        folders.insert(c.id);
        std::string url = fixture.Url("/x.bin");
        if (c.head) {
            heads.emplace_back(new RawHttpServer());
            heads.back()->SetDefaultResponse("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(c.head) +
                                             "\r\nConnection: close\r\n\r\n");
            url = heads.back()->Url("/x.bin");
        }
        StartPlain(c.id, folder, callback,
                   "{\"downloadUrl\":\"" + url + "\",\"printFileName\":\"" + c.name + "\"" +
                       (c.size ? std::string(",\"fileSize\":") + c.size : std::string()) + "}");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(End(callback, c.id), "transferError") << tray->Output();
        EXPECT_EQ(FolderListing(target.file(c.id)), "");
        for (const std::string& request : callback.Requests()) {
            if (request.find("\"transferId\":\"" + std::string(c.id) + "\"") != std::string::npos &&
                request.find("\"transferResult\":\"transferError\"") != std::string::npos) {
                EXPECT_NE(request.find("\"fileState\":\"error\""), std::string::npos) << request;
            }
        }
    }
    EXPECT_EQ(testutil::FolderEntries(target.path()), folders);
    EXPECT_TRUE(fixture.Requests("download").empty());
}

// A folder record has no bytes: a "fileSize" that is not a number (null, empty text) is 0
// for it, the folder is made and the job completes.
TEST_F(DownloadProgram, FoldersWithoutASizeAreMade)
{
    testutil::FixtureServer fixture;
    testutil::WriteFile(fixture.StoragePath("f.txt"), "file");
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    const std::string folder = target.file("FOLDERS");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    auto record = [&](const std::string& name, const std::string& size) {
        return "{\"downloadUrl\":\"" + fixture.Url("/" + name) + "\",\"printFileName\":\"" + name +
               "\",\"isFolder\":true,\"fileSize\":" + size + "}";
    };
    StartPlain("FOLDERS", folder, callback,
               record("nullsize", "null") + "," + record("emptysize", "\"\"") + ",{\"downloadUrl\":\"" +
                   fixture.Url("/f.txt") + "\",\"printFileName\":\"f.txt\",\"fileSize\":4}");
    EXPECT_EQ(End(callback, "FOLDERS"), "transferCompleted") << tray->Output();
    struct stat info {};
    EXPECT_TRUE(::stat((folder + "/nullsize").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << FolderListing(folder);
    EXPECT_TRUE(::stat((folder + "/emptysize").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << FolderListing(folder);
    EXPECT_EQ(testutil::ReadFile(folder + "/f.txt"), "file");
}

}  // namespace
