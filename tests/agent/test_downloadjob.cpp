// The agent's download job through the real job manager against the loopback transfer
// fixture: result reports, store rows, file modes, partial and numbered names, the
// duplicate-name rules and the path rule for names from the request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include <boost/filesystem.hpp>

#include <rapidjson/document.h>

#include "agent/jobs/CActivateDownloadTransferThread.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "tests/agent/TransferJobTest.h"
#include "tests/support/TestUtil.h"

using jobtest::DecodeEight;
using jobtest::MemberNames;
using jobtest::Received;
using jobtest::WaitUntil;
using testutil::JsonString;

namespace {

int Mode(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

class DownloadJobTest : public jobtest::TransferJobTest {
protected:
    void SetUp() override
    {
        jobtest::TransferJobTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteProperty();
        m_target.reset(new testutil::TempDir());
    }

    // One `files` element of a fixture file.
    std::string Element(const std::string& remote, const std::string& name, size_t size,
                        const std::string& extra = std::string())
    {
        return "{\"downloadUrl\": " + JsonString(m_fixture->Url("/" + remote)) +
               ", \"printFileName\": " + JsonString(name) + ", \"fileSize\": " + std::to_string(size) +
               ", \"rowID\": \"r-" + name + "\"" + (extra.empty() ? "" : ", " + extra) + "}";
    }

    boost::shared_ptr<CTransferDownloadInfo> Record(const std::string& id, const std::vector<std::string>& elements,
                                                    const std::string& extra = std::string())
    {
        std::string list;
        for (const std::string& e : elements)
            list += (list.empty() ? "" : ",") + e;
        std::string params = "{\"rootpath\": " + JsonString(m_target->path()) +
                             ", \"callbackURL\": \"cb\", \"files\": [" + list + "]" +
                             (extra.empty() ? "" : ", " + extra) + "}";
        boost::shared_ptr<CTransferDownloadInfo> record = boost::make_shared<CTransferDownloadInfo>(id);
        record->SetRequestParams(Utf8ToWide(params));
        EXPECT_TRUE(record->LoadFromParams()) << params;
        return record;
    }

    void Serve(const std::string& remote, const std::string& content)
    {
        testutil::WriteFile(m_fixture->StoragePath(remote), content);
    }

    // The result reports that reached the destination callback base, decoded.
    std::vector<std::string> Reports()
    {
        std::vector<std::string> out;
        for (const Received& r : Received_("/dest/cb"))
            out.push_back(DecodeEight(r.body));
        return out;
    }

    bool WaitForEnd(const std::string& word)
    {
        return WaitUntil([&] {
            for (const std::string& r : Reports())
                if (r.find("\"transferResult\":\"" + word + "\"") != std::string::npos)
                    return true;
            return false;
        });
    }

    // The file objects of the last report with this result word.
    rapidjson::Document EndReport(const std::string& word)
    {
        rapidjson::Document doc;
        for (const std::string& r : Reports())
            if (r.find("\"transferResult\":\"" + word + "\"") != std::string::npos)
                doc.Parse(r.c_str());
        return doc;
    }

    std::string Target(const std::string& name) const { return m_target->file(name); }

    void StartAndWait(const boost::shared_ptr<CTransferDownloadInfo>& record, const std::string& word)
    {
        CIotConfig::Instance()->SetDestinationCallbackUrl(Utf8ToWide(m_receiver->Url("/dest")));
        m_manager->PushStartActivateDownloadTransfer(record);
        ASSERT_TRUE(WaitForEnd(word)) << Reports().size();
        ASSERT_TRUE(WaitUntil([&] { return !m_manager->HasActivateDownloadTransferId(record->GetTransferId()); }));
    }

    std::unique_ptr<testutil::TempDir> m_target;
};

TEST_F(DownloadJobTest, CompletedDownloadReportsItsFilesAndLeavesNoRows)
{
    const std::string a(200000, 'a'), b = "bee";
    Serve("a.bin", a);
    Serve("b.txt", b);
    auto record = Record("dl-1", {Element("a.bin", "a.bin", a.size()), Element("b.txt", "b.txt", b.size())},
                         "\"callbackRequestBody\": \"{\\\"k\\\":1}\"");
    StartAndWait(record, "transferCompleted");
    EXPECT_EQ(testutil::ReadFile(Target("a.bin")), a);
    EXPECT_EQ(testutil::ReadFile(Target("b.txt")), b);
    EXPECT_EQ(Mode(Target("a.bin")), 0644);
    EXPECT_FALSE(boost::filesystem::exists(Target("a.bin.cvn")));

    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    rapidjson::Document start;
    start.Parse(reports[0].c_str());
    EXPECT_EQ(MemberNames(start), (std::vector<std::string>{"k", "transferResult", "transferId"}));
    rapidjson::Document done = EndReport("transferCompleted");
    ASSERT_TRUE(done.HasMember("files"));
    ASSERT_EQ(done["files"].Size(), 2u);
    const rapidjson::Value& first = done["files"][0];
    EXPECT_EQ(MemberNames(first),
              (std::vector<std::string>{"rowID", "fileId", "controlId", "filePath", "fileName", "saveFileSize",
                                        "origFileSize", "fileURL", "fileState", "isFolder"}));
    EXPECT_EQ(std::string(first["fileState"].GetString()), "complete");
    EXPECT_EQ(first["saveFileSize"].GetUint64(), a.size());
    EXPECT_EQ(first["origFileSize"].GetUint64(), a.size());
    EXPECT_EQ(std::string(done["files"][1]["fileName"].GetString()), "b.txt");
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("dl-1"));
    EXPECT_EQ(Received_("/dest/cb")[0].headers.at("content-type"), "application/json");
}

TEST_F(DownloadJobTest, NameBuildersSkipTakenNames)
{
    testutil::WriteFile(Target("a.txt"), "old");
    testutil::WriteFile(Target("a.txt.cvn"), "part");
    testutil::WriteFile(Target("a(1).txt.cvn"), "part");
    const std::wstring folder = Utf8ToWide(m_target->path());
    EXPECT_EQ(CActivateDownloadTransferThread::GetAutoFileName(folder, L"a.txt"), L"a(2).txt");
    EXPECT_EQ(CActivateDownloadTransferThread::GetCvnFileName(folder, L"a.txt"), L"a.txt.cvn1");
    EXPECT_EQ(CActivateDownloadTransferThread::GetAutoFileName(folder, L"free.txt"), L"free.txt");
    testutil::WriteFile(Target("README"), "x");
    testutil::WriteFile(Target(".profile"), "x");
    testutil::WriteFile(Target("archive.tar.gz"), "x");
    EXPECT_EQ(CActivateDownloadTransferThread::GetAutoFileName(folder, L"README"), L"README(1)");
    EXPECT_EQ(CActivateDownloadTransferThread::GetAutoFileName(folder, L".profile"), L"(1).profile");
    EXPECT_EQ(CActivateDownloadTransferThread::GetAutoFileName(folder, L"archive.tar.gz"), L"archive.tar(1).gz");
}

struct RuleCase {
    const char* rule;
    const char* landsIn;    // where the new bytes end up
    const char* fileState;  // of a.txt in the completed report
    bool fetched;           // the fixture served a.txt
};

TEST_F(DownloadJobTest, DuplicateRulesOnAFolderWithTakenNames)
{
    const RuleCase cases[] = {
        {"numbering", "a(2).txt", "complete", true},
        {"overwrite", "a.txt", "complete", true},
        {"nosend", "a.txt", "cancel", false},
    };
    int n = 0;
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.rule);
        m_target.reset(new testutil::TempDir());
        testutil::WriteFile(Target("a.txt"), "old");
        testutil::WriteFile(Target("a.txt.cvn"), "part");
        testutil::WriteFile(Target("a(1).txt.cvn"), "part");
        Serve("a.txt", "new content");
        Serve("other.txt", "other");
        m_fixture->ClearLog();
        m_receiver.reset(new testutil::RawHttpServer());
        m_receiver->SetDefaultResponse(testutil::RawHttpServer::Response(200, "ok"));
        const std::string id = "dup-" + std::to_string(n++);
        StartAndWait(Record(id, {Element("a.txt", "a.txt", 11), Element("other.txt", "other.txt", 5)},
                            std::string("\"target-action\": \"") + c.rule + "\""),
                     "transferCompleted");
        if (c.fetched)
            EXPECT_EQ(testutil::ReadFile(Target(c.landsIn)), "new content");
        else
            EXPECT_EQ(testutil::ReadFile(Target("a.txt")), "old");
        EXPECT_EQ(testutil::ReadFile(Target("other.txt")), "other");
        // The unfinished downloads of earlier transfers stay untouched.
        EXPECT_EQ(testutil::ReadFile(Target("a.txt.cvn")), "part");
        bool served = false;
        for (const auto& request : m_fixture->Requests())
            served = served || request.path == "/a.txt";
        EXPECT_EQ(served, c.fetched);
        rapidjson::Document done = EndReport("transferCompleted");
        ASSERT_TRUE(done.HasMember("files"));
        EXPECT_EQ(std::string(done["files"][0]["fileState"].GetString()), c.fileState);
    }
}

TEST_F(DownloadJobTest, NamesFromTheRequestStayUnderTheDownloadFolder)
{
    Serve("x.txt", "x");
    Serve("ok.txt", "fine");
    auto record = Record(
        "path-1", {Element("x.txt", "../evil.txt", 1), Element("x.txt", "sub.txt", 1, "\"subFolder\": \"../up\""),
                   Element("ok.txt", "ok.txt", 4, "\"subFolder\": \"in/side\"")});
    // The refused files fail the job; the others are downloaded all the same.
    StartAndWait(record, "transferError");
    EXPECT_FALSE(boost::filesystem::exists(m_target->path() + "/../evil.txt"));
    EXPECT_FALSE(boost::filesystem::exists(m_target->path() + "/../up"));
    EXPECT_EQ(testutil::ReadFile(Target("in/side/ok.txt")), "fine");
    rapidjson::Document done = EndReport("transferError");
    ASSERT_EQ(done["files"].Size(), 3u);
    std::map<std::string, std::string> states;
    for (const auto& file : done["files"].GetArray())
        states[file["fileName"].GetString()] = file["fileState"].GetString();
    EXPECT_EQ(states["../evil.txt"], "error");
    EXPECT_EQ(states["sub.txt"], "error");
    EXPECT_EQ(states["ok.txt"], "complete");
    EXPECT_NE(ErrorLog().find("bad file name"), std::string::npos);
    EXPECT_NE(ErrorLog().find("bad sub-folder"), std::string::npos);
}

TEST_F(DownloadJobTest, SizeProbeReadsContentLengthAndAFailedProbeEndsItsFileAsError)
{
    Serve("sized.bin", std::string(1048576, 'z'));
    testutil::RawHttpServer noLength;
    noLength.SetDefaultResponse("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    int closedPort = 0;
    {
        testutil::RawHttpServer gone;
        closedPort = gone.Port();
    }
    auto element = [](const std::string& url, const std::string& name, const std::string& extra = "") {
        return "{\"downloadUrl\": " + JsonString(url) + ", \"printFileName\": " + JsonString(name) + extra + "}";
    };
    auto record =
        Record("probe-1",
               {element(m_fixture->Url("/sized.bin"), "sized.bin"), element(m_fixture->Url("/missing.bin"), "m.bin"),
                element(noLength.Url("/x.bin"), "nolength.bin"),
                element("http://127.0.0.1:" + std::to_string(closedPort) + "/x.bin", "refused.bin"),
                element(m_fixture->Url("/missing-folder"), "dir", ", \"isFolder\": true")},
               "\"cookie\": \"sid=TOPSECRETVALUE\"");
    // Files without a size from the server fail the job.
    StartAndWait(record, "transferError");
    rapidjson::Document done = EndReport("transferError");
    ASSERT_EQ(done["files"].Size(), 5u);
    std::map<std::string, std::string> states;
    std::map<std::string, uint64_t> sizes;
    for (const auto& file : done["files"].GetArray()) {
        states[file["fileName"].GetString()] = file["fileState"].GetString();
        sizes[file["fileName"].GetString()] = file["saveFileSize"].GetUint64();
    }
    const std::string log = DebugLog();
    EXPECT_EQ(states["sized.bin"], "complete");
    EXPECT_EQ(sizes["sized.bin"], 1048576u) << log;
    EXPECT_EQ(testutil::ReadFile(Target("sized.bin")), std::string(1048576, 'z'));
    // A probe that gives no size (404, no Content-Length, no connection) never makes an
    // empty file: the record ends as "error" with a line in the error log.
    for (const char* failed : {"m.bin", "nolength.bin", "refused.bin"}) {
        SCOPED_TRACE(failed);
        EXPECT_EQ(states[failed], "error");
        EXPECT_EQ(sizes[failed], 0u);
        EXPECT_FALSE(boost::filesystem::exists(Target(failed)));
        EXPECT_FALSE(boost::filesystem::exists(Target(std::string(failed) + ".cvn")));
    }
    EXPECT_NE(ErrorLog().find("no file size from the server\trefused.bin"), std::string::npos) << ErrorLog();
    // A folder has no bytes to fetch: its probe does not matter.
    EXPECT_EQ(states["dir"], "complete");
    EXPECT_TRUE(boost::filesystem::is_directory(Target("dir")));
    EXPECT_NE(log.find("GetFileSizeFromUrl"), std::string::npos);
    EXPECT_EQ(log.find("TOPSECRETVALUE"), std::string::npos);
}

// A folder record has no bytes: a "fileSize" that is not a number (null, empty text) is 0
// for it, and the folder is made.
TEST_F(DownloadJobTest, FoldersWithoutASizeAreMade)
{
    Serve("f.txt", "file");
    auto folder = [this](const std::string& name, const std::string& size) {
        return "{\"downloadUrl\": " + JsonString(m_fixture->Url("/" + name)) +
               ", \"printFileName\": " + JsonString(name) + ", \"isFolder\": true, \"fileSize\": " + size + "}";
    };
    auto record =
        Record("folders-1", {folder("nullsize", "null"), folder("emptysize", "\"\""), Element("f.txt", "f.txt", 4)});
    StartAndWait(record, "transferCompleted");
    EXPECT_TRUE(boost::filesystem::is_directory(Target("nullsize")));
    EXPECT_TRUE(boost::filesystem::is_directory(Target("emptysize")));
    EXPECT_EQ(testutil::ReadFile(Target("f.txt")), "file");
    EXPECT_EQ(ErrorLog().find("bad file size"), std::string::npos) << ErrorLog();
}

TEST_F(DownloadJobTest, RelayTakesUpAStoppedTransfersDownloadFetchingOnlyTheMissingRanges)
{
    std::string big(2 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + (i * 7) % 26);
    Serve("big.bin", big);
    // Two sessions, and slice answers after the sixth wait until the script is replaced: the
    // stop always meets a download under way, and at most the two held ranges of the cut run
    // can reach the log after it is cleared.
    WriteProperty("\"downloadSessionCount\": 2");
    m_fixture->SetScript(R"({"rules": [{"action": "download", "from": 7, "hold": true}]})");
    CIotConfig::Instance()->SetDestinationCallbackUrl(Utf8ToWide(m_receiver->Url("/dest")));
    auto first = Record("relay-a", {Element("big.bin", "big.bin", big.size())});
    m_manager->PushStartActivateDownloadTransfer(first);
    // Served ranges are not yet written ones: wait until the store holds finished slices.
    ASSERT_TRUE(WaitUntil([&] { return CompletedSliceRows() >= 2; }, 60000)) << CompletedSliceRows();
    m_manager->PushTerminateActivateDownloadTransfer(first);
    ASSERT_TRUE(WaitForEnd("transferCancel"));
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->HasActivateDownloadTransferId("relay-a"); }));
    ASSERT_TRUE(boost::filesystem::exists(Target("big.bin.cvn")));

    m_fixture->SetScript("{}");
    m_fixture->ClearLog();
    auto second = Record("relay-b", {Element("big.bin", "big.bin", big.size())}, "\"target-action\": \"relay\"");
    m_manager->PushStartActivateDownloadTransfer(second);
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& r : Reports())
            if (r.find("relay-b") != std::string::npos && r.find("transferCompleted") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(testutil::ReadFile(Target("big.bin")), big);
    const size_t fetched = m_fixture->Requests("download").size();
    uint64_t servedBytes = 0;
    for (const auto& request : m_fixture->Requests("download")) {
        const std::string range = request.Header("range");
        const size_t dash = range.find('-');
        if (range.compare(0, 6, "bytes=") == 0 && dash != std::string::npos)
            servedBytes += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(6, dash - 6)) + 1;
    }
    EXPECT_GT(fetched, 0u);
    EXPECT_LT(servedBytes, big.size());
}

}  // namespace
