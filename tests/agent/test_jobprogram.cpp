// The job manager's parts in the running agent program: MFT reports stored in the
// shared store are delivered at start-up (against a receiver answering 200, then 500),
// "stop" ends the daemon in bounded time, an upload and a download cut by "stop" or
// SIGKILL are resumed as retries at the next start, a capped download killed before
// or after its first write goes on under the names it reserved, and a download whose
// folder vanished ends with its error.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <boost/make_shared.hpp>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CMFTStartTransferInfo.h"
#include "common/datamodel/CMFTTransferStatusInfo.h"
#include "shared/store/CMFTDBManager.h"
#include "shared/schedule/CMFTInfo.h"
#include "tests/support/AgentNamespaces.h"
#include "tests/support/AgentProcess.h"
#include "tests/support/AgentProgramTest.h"
#include "tests/support/CallbackReports.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/StoreRows.h"
#include "tests/support/TestUtil.h"

using testutil::AgentProcess;
using testutil::FixtureServer;
using testutil::JsonString;
using testutil::RawHttpServer;
using testutil::ResultReports;
using testutil::SeededBytes;

namespace {

// Polls every 10 ms: the states waited for may pass quickly.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return testutil::Eventually(condition, timeoutMs, 10);
}

std::string ActionOf(const std::string& request)
{
    const std::size_t at = request.find("_action=");
    if (at == std::string::npos)
        return "";
    const std::size_t end = request.find('&', at);
    return request.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

int TaskCount(pid_t pid)
{
    int count = 0;
    if (DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

using testutil::DoneSliceStarts;
using testutil::kUnreadable;
using testutil::RowCount;

class JobProgramTest : public testutil::AgentProgramTest {
protected:
    void SetUp() override
    {
        testutil::AgentProgramTest::SetUp();
        if (IsSkipped())
            return;
        m_agent.reset(new AgentProcess(*m_ns));
    }

    // Writes a transfer's sending settings and rows into the agent folder's MFT store, as
    // a tray job does.
    void StoreSettings(const std::string& id, const std::string& url)
    {
        CMFTDBManager store;
        ASSERT_TRUE(store.CreatePropertyDataTable(m_agent->Folder()));
        auto settings = std::make_shared<CPropertyDataBase>();
        settings->SetMFTServerUrl(Utf8ToWide(url));
        settings->SetConnectTimeoutSecond(2);
        settings->SetSocketTimeoutSecond(5);
        settings->SetCookie("SESSION=mft-cookie-secret");
        ASSERT_TRUE(store.InsertPropertyData(id, settings, false));
    }
    void StoreReports(const std::string& id, const std::string& url, int statusRows, bool final)
    {
        StoreSettings(id, url);
        CMFTDBManager store;
        ASSERT_TRUE(store.CreateMftTable(m_agent->Folder()));
        auto push = [&](const CMFTTransferInfoPtr& report, eMFTTRANSFER_ACTION action) {
            report->SetTransferId(id);
            report->SetAction(action);
            report->CreateString();
            ASSERT_TRUE(store.InsertMftInfo(report));
        };
        push(boost::make_shared<CMFTStartTransferInfo>(), MFTTRANSFER_ACTION_START_TRANSFER);
        for (int i = 0; i < statusRows; ++i)
            push(boost::make_shared<CMFTTransferStatusInfo>(), MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO);
        if (final) {
            auto complete = boost::make_shared<CMFTTransferStatusInfo>();
            complete->SetTransferStatus(TRANSFER_STATE_COMPLETE);
            push(complete, MFTTRANSFER_ACTION_TRANSFER_COMPLETE);
        }
    }

    int StoredRows(const std::string& id)
    {
        CMFTDBManager store;
        store.CreateMftTable(m_agent->Folder());
        return store.GetMftInfoCount(id, "");
    }
    bool SettingsStored(const std::string& id)
    {
        CMFTDBManager store;
        store.CreatePropertyDataTable(m_agent->Folder());
        return store.IsTransferId(id);
    }
};

TEST_F(JobProgramTest, StartUpDeliversStoredMftReportsAndStopIsBounded)
{
    RawHttpServer receiver;
    StoreReports("tray-1", receiver.Url("/mft"), 20, true);
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(WaitUntil([&] { return !SettingsStored("tray-1"); }, 60000)) << receiver.Requests().size();
    const std::vector<std::string> requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 22u);
    EXPECT_EQ(ActionOf(requests.front()), "StartTransfer");
    EXPECT_NE(requests.back().find("transferComplete"), std::string::npos) << requests.back();
    EXPECT_EQ(StoredRows("tray-1"), 0);
    EXPECT_EQ(m_agent->ErrorLog().find("mft-cookie-secret"), std::string::npos);
    const long stopped = m_agent->Stop();
    EXPECT_GE(stopped, 0);
    EXPECT_LT(stopped, 30000);
}

TEST_F(JobProgramTest, AFailingReceiverKeepsTheRowsForTheNextStart)
{
    RawHttpServer failing;
    failing.SetDefaultResponse(RawHttpServer::Response(500, "no"));
    StoreReports("tray-2", failing.Url("/mft"), 5, true);
    StoreSettings("idle", failing.Url("/mft"));
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(WaitUntil([&] { return failing.Requests().size() >= 101u; }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::vector<std::string> requests = failing.Requests();
    EXPECT_EQ(requests.size(), 101u);
    for (const std::string& request : requests)
        ASSERT_EQ(ActionOf(request), "StartTransfer");
    EXPECT_EQ(StoredRows("tray-2"), 7);
    // Both report threads have ended: the agent is back at its idle thread count.
    const int afterGiveUp = TaskCount(m_agent->Pid());
    EXPECT_GT(afterGiveUp, 0);
    ASSERT_GE(m_agent->Stop(), 0);

    RawHttpServer working;
    StoreSettings("tray-2", working.Url("/mft"));  // the settings now name a working server
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(WaitUntil([&] { return !SettingsStored("tray-2"); }, 60000));
    EXPECT_EQ(working.Requests().size(), 7u);
    EXPECT_EQ(ActionOf(working.Requests().front()), "StartTransfer");
    // The settings row without rows ends its thread.
    EXPECT_TRUE(WaitUntil([&] { return TaskCount(m_agent->Pid()) <= afterGiveUp; }, 60000));
    EXPECT_GE(m_agent->Stop(), 0);
}

// Report servers whose answers nobody reads, answering 2 MiB of HTML (past the 1 MiB an
// answer's body may hold): the status judges. A 2xx is delivered at the first post (the
// callback's "transferStart" and "transferCompleted" once; each MFT report once, in
// order); a 500 is a failure, tried again as many times as a failed post is.
TEST_F(JobProgramTest, ReportAnswersAreJudgedByTheirStatus)
{
    const std::string html = "<html><body>" + std::string(2 * 1024 * 1024, 'x') + "</body></html>";
    struct Case {
        const char* name;
        bool mft;
        int status;
        int posts;  // of each report
    } cases[] = {
        {"callback 200", false, 200, 1},
        {"callback 500", false, 500, 5},
        {"MFT 200", true, 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.SetDefaultResponse(RawHttpServer::Response(c.status, html, {"Content-Type: text/html"}));
        m_agent.reset(new AgentProcess(*m_ns));
        if (c.mft) {
            StoreReports("mft-big", server.Url("/mft"), 2, true);
            ASSERT_TRUE(m_agent->Start());
            ASSERT_TRUE(WaitUntil([&] { return !SettingsStored("mft-big"); }, 60000)) << server.Requests().size();
            const std::vector<std::string> requests = server.Requests();
            ASSERT_EQ(requests.size(), 4u);
            EXPECT_EQ(ActionOf(requests.front()), "StartTransfer");
            EXPECT_NE(requests.back().find("transferComplete"), std::string::npos);
            EXPECT_EQ(StoredRows("mft-big"), 0);
        } else {
            testutil::TempDir files;
            FixtureServer fixture;
            testutil::WriteFile(fixture.StoragePath("small.bin"), SeededBytes(5000, 3));
            ASSERT_TRUE(m_agent->Start());
            const std::string download =
                "{\"action\": \"download\", \"transferID\": \"cb-big\", \"retryCount\": 0, \"rootpath\": " +
                JsonString(files.path()) + ", \"callbackURL\": " + JsonString(server.Url("/cb")) +
                ", \"files\": [{\"downloadUrl\": " + JsonString(fixture.Url("/small.bin")) +
                ", \"printFileName\": \"small.bin\", \"fileSize\": 5000}]}";
            const testutil::HttpAnswer answer = testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/command",
                                                                       {{"_action", "download"}, {"_param", download}});
            ASSERT_EQ(answer.status, 200) << answer.raw;
            // The start's tries all come before the transfer, the completion's before the
            // job ends, which the stop waits for.
            ASSERT_TRUE(WaitUntil([&] { return ResultReports(server, "cb-big", "transferCompleted") > 0; }, 60000))
                << m_agent->ErrorLog();
            EXPECT_EQ(ResultReports(server, "cb-big", "transferStart"), c.posts);
            ASSERT_GE(m_agent->Stop(), 0);
            EXPECT_EQ(ResultReports(server, "cb-big", "transferCompleted"), c.posts);
            EXPECT_EQ(testutil::ReadFile(files.file("small.bin")), SeededBytes(5000, 3));
        }
        EXPECT_EQ(m_agent->ErrorLog().find("The answer is too large"), std::string::npos) << m_agent->ErrorLog();
        m_agent->Stop();
    }
}

// A page upload that names an MFT server is paused and cancelled while the server fails
// every report: the pause and cancel reports stay stored across a stop, and the next start
// delivers each of them once.
TEST_F(JobProgramTest, APausedPageUploadsCancelIsReportedOnceAfterARestart)
{
    testutil::TempDir files;
    testutil::WriteFile(files.file("slow.bin"), SeededBytes(1500000, 21));
    FixtureServer fixture;
    // Slice answers wait: the upload cannot end before the pause. The file is one slice at the
    // default slice size, so no slice is answered.
    fixture.SetScript(R"({"rules": [{"action": "attachFile", "hold": true}]})");
    RawHttpServer mft;
    mft.SetDefaultResponse(RawHttpServer::Response(500, "no"));
    ASSERT_TRUE(m_agent->Start());
    const std::string id = "page-mft-1";
    auto post = [&](const std::string& action, const std::string& members) {
        return testutil::HttpPostForm(
            "127.0.0.1", AgentProcess::kPort, "/webpage",
            {{"_action", action},
             {"_param", "{\"action\": " + JsonString(action) + ", \"transferID\": " + JsonString(id) + members + "}"}});
    };
    const testutil::HttpAnswer started =
        post("upload", ", \"domain\": \"page.test\", \"transferServer\": " + JsonString(fixture.Url("/upload")) +
                           ", \"monitorServer\": " + JsonString(mft.Url("/mft")) + ", \"files\": [{\"filePath\": " +
                           JsonString(files.file("slow.bin")) + ", \"fileSize\": 1500000}]");
    ASSERT_EQ(started.status, 200) << started.raw;
    auto state = [&]() { return post("uploadState", "").body; };
    // What the agent and the fixture were doing when a wait ran out.
    auto diagnose = [&]() {
        const testutil::HttpAnswer answer = post("uploadState", "");
        std::string text = "state " + std::to_string(answer.status) + " " + answer.raw +
                           "\nagent running: " + (m_agent->IsRunning() ? "yes" : "no") + "\nfixture:";
        for (const testutil::FixtureRequest& request : fixture.Requests())
            text += " " + request.action + "#" + std::to_string(request.actionCount) + " " +
                    std::to_string(request.status) + ";";
        return text + "\nerror log:\n" + m_agent->ErrorLog() + "\n" + m_agent->SanitizerReports();
    };
    ASSERT_TRUE(
        WaitUntil([&] { return state().find("\"transferState\":\"Transferring\"") != std::string::npos; }, 60000))
        << diagnose();
    ASSERT_EQ(post("uploadPause", "").status, 200);
    ASSERT_TRUE(WaitUntil([&] { return state().find("\"transferState\":\"Pause\"") != std::string::npos; }, 60000))
        << diagnose();
    ASSERT_EQ(post("uploadCancel", "").status, 200);
    // Both final reports are stored; none has gone out (the start report fails first).
    auto stored = [&](const wchar_t* word) {
        CMFTDBManager store;
        store.CreateMftTable(m_agent->Folder());
        int count = 0;
        for (const CMFTInfoPtr& row : store.GetMftInfo(id, "", 1000))
            count += row->GetContents().find(word) != std::wstring::npos;
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return stored(L"transferPause") == 1 && stored(L"transferCancel") == 1; }, 60000))
        << m_agent->ErrorLog();
    ASSERT_GE(m_agent->Stop(), 0);
    EXPECT_EQ(stored(L"transferCancel"), 1);
    ASSERT_TRUE(SettingsStored(id));
    // Reports the server took, from the restart on.
    const size_t failed = mft.Requests().size();
    EXPECT_GT(failed, 0u);
    auto delivered = [&](const std::string& word) {
        const std::vector<std::string> requests = mft.Requests();
        int count = 0;
        for (size_t i = failed; i < requests.size(); ++i)
            count += requests[i].find(word) != std::string::npos;
        return count;
    };

    mft.SetDefaultResponse(RawHttpServer::Response(200, "ok"));
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(WaitUntil([&] { return !SettingsStored(id); }, 60000)) << m_agent->ErrorLog();
    EXPECT_EQ(delivered("transferPause"), 1);
    EXPECT_EQ(delivered("transferCancel"), 1);
    EXPECT_EQ(StoredRows(id), 0);
    EXPECT_GE(m_agent->Stop(), 0);
}

// The transfer store, the fixture and the result reports of /command transfers.
class CommandTransferTest : public JobProgramTest {
protected:
    std::string SliceStore() const { return m_agent->Path("transferInfo/transferFileSlice"); }
    std::string InfoStore() const { return m_agent->Path("transferInfo/transferInfo"); }

    std::string Diagnose(const FixtureServer& fixture, const RawHttpServer& callback)
    {
        std::string text =
            "upload slices done " + std::to_string(DoneSliceStarts(SliceStore(), "transferFileSlice_table").size()) +
            ", download slices done " +
            std::to_string(DoneSliceStarts(SliceStore(), "transferDownloadFileSlice_table").size()) + "\nfixture:";
        for (const testutil::FixtureRequest& request : fixture.Requests())
            text += " " + request.method + " " + request.path + " " + request.action + " " +
                    request.Field("_start_offset") + "+" + std::to_string(request.fileLength) + " " +
                    std::to_string(request.status) + ";";
        text += "\ncallback:";
        for (const std::string& request : callback.Requests())
            text += "\n" + request.substr(request.find("\r\n\r\n") + 4, 300);
        return text + "\nerror log:\n" + m_agent->ErrorLog();
    }

    int Completed(const RawHttpServer& callback, const std::string& id)
    {
        return ResultReports(callback, id, "transferCompleted");
    }
};

// An upload to the fixture and a download from it, started through /command and cut
// mid-way by "stop" or by SIGKILL, are resumed as retries at the next start: no slice
// stored as done moves again, the files end byte-identical, one "transferCompleted" each,
// and no rows are left.
class JobRestartTest : public CommandTransferTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JobRestartTest, CutTransfersResumeAsRetriesWithoutMovingDoneSlices)
{
    const bool kill = GetParam();
    testutil::TempDir files;
    const std::string up = SeededBytes(2 * 1024 * 1024 + 333, 11), down = SeededBytes(2 * 1024 * 1024 + 77, 12);
    testutil::WriteFile(files.file("up.bin"), up);
    ASSERT_EQ(::mkdir(files.file("target").c_str(), 0755), 0);
    FixtureServer fixture;
    testutil::WriteFile(fixture.StoragePath("down.bin"), down);
    // Slice answers after the sixth of each kind wait until the script is replaced: the cut
    // always meets both transfers under way.
    fixture.SetScript(R"({"rules": [{"action": "attachFile", "from": 7, "hold": true},
                                    {"action": "download", "from": 7, "hold": true}]})");
    RawHttpServer callback;
    testutil::WriteFile(m_agent->Path("property.conf"),
                        "{\"uploadSliceSize\": 65536, \"downloadSliceSize\": 65536, \"uploadSessionCount\": 2, "
                        "\"downloadSessionCount\": 2}");
    ASSERT_TRUE(m_agent->Start());

    const std::string upload =
        "{\"action\": \"upload\", \"transferID\": \"up-1\", \"transferServer\": " + JsonString(fixture.Url("/upload")) +
        ", \"callbackURL\": " + JsonString(callback.Url("/cb")) + ", \"files\": [" + JsonString(files.file("up.bin")) +
        "]}";
    const std::string download =
        "{\"action\": \"download\", \"transferID\": \"down-1\", \"rootpath\": " + JsonString(files.file("target")) +
        ", \"callbackURL\": " + JsonString(callback.Url("/cb")) +
        ", \"files\": [{\"downloadUrl\": " + JsonString(fixture.Url("/down.bin")) +
        ", \"printFileName\": \"down.bin\", \"fileSize\": " + std::to_string(down.size()) + "}]}";
    for (const auto& command : {std::make_pair("upload", upload), std::make_pair("download", download)}) {
        const testutil::HttpAnswer answer = testutil::HttpPostForm(
            "127.0.0.1", AgentProcess::kPort, "/command", {{"_action", command.first}, {"_param", command.second}});
        ASSERT_EQ(answer.status, 200) << answer.raw;
    }
    // Mid-way: both hold finished slices in the store.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::set<unsigned long long> up = DoneSliceStarts(SliceStore(), "transferFileSlice_table");
            const std::set<unsigned long long> down = DoneSliceStarts(SliceStore(), "transferDownloadFileSlice_table");
            return up.size() >= 4 && !up.count(kUnreadable) && down.size() >= 4 && !down.count(kUnreadable);
        },
        60000))
        << Diagnose(fixture, callback);
    if (kill) {
        m_agent->Signal(SIGKILL);
        ASSERT_TRUE(m_agent->WaitForExit(60000));
    } else {
        ASSERT_GE(m_agent->Stop(), 0);
    }
    const std::set<unsigned long long> upDone = DoneSliceStarts(SliceStore(), "transferFileSlice_table");
    const std::set<unsigned long long> downDone = DoneSliceStarts(SliceStore(), "transferDownloadFileSlice_table");
    ASSERT_EQ(upDone.count(kUnreadable) + downDone.count(kUnreadable), 0u);
    ASSERT_GE(upDone.size(), 4u) << Diagnose(fixture, callback);
    ASSERT_GE(downDone.size(), 4u) << Diagnose(fixture, callback);
    ASSERT_EQ(Completed(callback, "up-1") + Completed(callback, "down-1"), 0);

    fixture.SetScript("{}");
    fixture.ClearLog();
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(
        WaitUntil([&] { return Completed(callback, "up-1") >= 1 && Completed(callback, "down-1") >= 1; }, 60000))
        << Diagnose(fixture, callback);
    EXPECT_TRUE(testutil::ReadFile(fixture.StoragePath("up.bin")) == up);
    EXPECT_TRUE(testutil::ReadFile(files.file("target/down.bin")) == down);

    unsigned long long sent = 0;
    for (const testutil::FixtureRequest& request : fixture.Requests("attachFile")) {
        const unsigned long long start = std::stoull(request.Field("_start_offset"));
        EXPECT_EQ(upDone.count(start), 0u) << "slice at " << start << " sent again";
        sent += static_cast<unsigned long long>(std::max(0LL, request.fileLength));
    }
    EXPECT_GT(sent, 0u);
    // The cut agent's held slices (one per session) can reach the log after it was cleared.
    EXPECT_LE(sent, up.size() - upDone.size() * 65536 + 2 * 65536);
    const unsigned long long fetched = testutil::RangeBytesAsked(fixture.Requests("download"), downDone);
    EXPECT_GT(fetched, 0u);
    // The cut agent's held ranges (one per session) reach the log once the script is replaced.
    EXPECT_LE(fetched, down.size() - downDone.size() * 65536 + 2 * 65536);

    // One end report each, and the rows are gone.
    EXPECT_TRUE(
        WaitUntil([&] { return Completed(callback, "up-1") >= 1 && Completed(callback, "down-1") >= 1; }, 30000));
    EXPECT_EQ(Completed(callback, "up-1"), 1);
    EXPECT_EQ(Completed(callback, "down-1"), 1);
    EXPECT_TRUE(WaitUntil([&] { return RowCount(InfoStore(), "transferInfo_table") == 0; }, 60000));
    EXPECT_EQ(RowCount(SliceStore(), "transferFileSlice_table"), 0);
    EXPECT_EQ(RowCount(SliceStore(), "transferDownloadFileSlice_table"), 0);
    EXPECT_GE(m_agent->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(StopOrKill, JobRestartTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Kill" : "Stop"; });

// A capped /command download killed by SIGKILL while its slice rows are stored, with nothing
// written yet (the server holds every slice) or with some slices written: the restarted
// agent goes on into the names it reserved, leaves only the finished file, and fetches
// nothing the rows hold as done.
class KilledDownloadTest : public JobRestartTest {};

TEST_P(KilledDownloadTest, ResumesIntoItsOwnReservedNames)
{
    const bool written = GetParam();
    const unsigned long long slice = 65536;
    const int served = written ? 6 : 0;  // slice answers served before the rest wait
    testutil::TempDir files;
    const std::string data = SeededBytes(16 * slice + 501, 31);
    ASSERT_EQ(::mkdir(files.file("target").c_str(), 0755), 0);
    FixtureServer fixture;
    testutil::WriteFile(fixture.StoragePath("dl.bin"), data);
    fixture.SetScript(R"({"rules": [{"action": "download", "from": )" + std::to_string(served + 1) +
                      R"(, "hold": true}]})");
    RawHttpServer callback;
    testutil::WriteFile(m_agent->Path("property.conf"), "{\"downloadSliceSize\": 65536, \"downloadSessionCount\": 2}");
    ASSERT_TRUE(m_agent->Start());
    const std::string download =
        "{\"action\": \"download\", \"transferID\": \"dl-1\", \"limitRate\": 1500, \"rootpath\": " +
        JsonString(files.file("target")) + ", \"callbackURL\": " + JsonString(callback.Url("/cb")) +
        ", \"files\": [{\"downloadUrl\": " + JsonString(fixture.Url("/dl.bin")) +
        ", \"printFileName\": \"dl.bin\", \"fileSize\": " + std::to_string(data.size()) + "}]}";
    const testutil::HttpAnswer answer = testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/command",
                                                               {{"_action", "download"}, {"_param", download}});
    ASSERT_EQ(answer.status, 200) << answer.raw;
    // Every served slice is stored as done, and the rows of the next ones (held) are stored.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::set<unsigned long long> done = DoneSliceStarts(SliceStore(), "transferDownloadFileSlice_table");
            return !done.count(kUnreadable) && static_cast<int>(done.size()) == served &&
                   RowCount(SliceStore(), "transferDownloadFileSlice_table") >= served + 2 &&
                   fixture.Requests("download").size() == static_cast<size_t>(served);
        },
        60000))
        << Diagnose(fixture, callback);
    ASSERT_EQ(testutil::FolderEntries(files.file("target")), (std::set<std::string>{"dl.bin", "dl.bin.cvn"}));
    m_agent->Signal(SIGKILL);
    ASSERT_TRUE(m_agent->WaitForExit(60000));
    const std::set<unsigned long long> done = DoneSliceStarts(SliceStore(), "transferDownloadFileSlice_table");
    ASSERT_EQ(static_cast<int>(done.size()), served);
    fixture.SetScript("{}");
    fixture.ClearLog();

    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(WaitUntil([&] { return Completed(callback, "dl-1") >= 1; }, 60000)) << Diagnose(fixture, callback);
    EXPECT_TRUE(testutil::ReadFile(files.file("target/dl.bin")) == data);
    EXPECT_EQ(testutil::FolderEntries(files.file("target")), std::set<std::string>{"dl.bin"});
    // What the rows do not hold as done, and the held ranges of the killed agent (one per
    // session), which reach the log once the script is replaced.
    const unsigned long long fetched = testutil::RangeBytesAsked(fixture.Requests("download"), done);
    EXPECT_GE(fetched, data.size() - done.size() * slice);
    EXPECT_LE(fetched, data.size() - done.size() * slice + 2 * slice);
    EXPECT_TRUE(WaitUntil([&] { return RowCount(InfoStore(), "transferInfo_table") == 0; }, 60000));
    EXPECT_EQ(RowCount(SliceStore(), "transferDownloadFileSlice_table"), 0);
    EXPECT_GE(m_agent->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(NothingOrPartWritten, KilledDownloadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PartWritten" : "NothingWritten";
                         });

// A /command download of small files killed at its third file: just after that file's row
// is stored, just after its partial file is made, or just after the finished file took its
// final name; or with its rows stored as they are (the slice done, the file not finished)
// just after its slice was written whole, or just after it took its final name: the
// restarted agent finishes the job with each file once, whole, and nothing
// else in the folder (no partial file left behind, no file under a second name), and the
// store files are sound.
class KilledAtAFileTest : public CommandTransferTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledAtAFileTest, LeavesNoPartialFileBehind)
{
    testutil::TempDir files;
    ASSERT_EQ(::mkdir(files.file("target").c_str(), 0755), 0);
    FixtureServer fixture;
    std::map<std::string, std::string> contents;
    std::string list;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        contents[name] = SeededBytes(700 + 300 * i, 40 + i);
        testutil::WriteFile(fixture.StoragePath(name), contents[name]);
        list += std::string(i ? ", " : "") + "{\"downloadUrl\": " + JsonString(fixture.Url("/" + name)) +
                ", \"printFileName\": \"" + name + "\", \"fileSize\": " + std::to_string(contents[name].size()) + "}";
    }
    RawHttpServer callback;
    testutil::WriteFile(m_agent->Path("property.conf"), "{\"downloadSessionCount\": 2}");
    m_agent->SetEnvironment("CORVANE_TEST_KILL_AT", std::string(GetParam()) + ":3");
    ASSERT_TRUE(m_agent->Start());
    const std::string download =
        "{\"action\": \"download\", \"transferID\": \"prep-1\", \"rootpath\": " + JsonString(files.file("target")) +
        ", \"callbackURL\": " + JsonString(callback.Url("/cb")) + ", \"files\": [" + list + "]}";
    const testutil::HttpAnswer answer = testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/command",
                                                               {{"_action", "download"}, {"_param", download}});
    ASSERT_EQ(answer.status, 200) << answer.raw;
    // The agent kills itself at the chosen point.
    ASSERT_TRUE(m_agent->WaitForExit(60000)) << Diagnose(fixture, callback);
    ASSERT_EQ(Completed(callback, "prep-1"), 0);

    m_agent->SetEnvironment("CORVANE_TEST_KILL_AT", "");
    ASSERT_TRUE(m_agent->Start());
    ASSERT_TRUE(WaitUntil([&] { return Completed(callback, "prep-1") >= 1; }, 60000)) << Diagnose(fixture, callback);
    std::set<std::string> names;
    for (const auto& one : contents) {
        names.insert(one.first);
        EXPECT_TRUE(testutil::ReadFile(files.file("target/" + one.first)) == one.second) << one.first;
    }
    EXPECT_EQ(testutil::FolderEntries(files.file("target")), names);
    EXPECT_TRUE(WaitUntil([&] { return RowCount(InfoStore(), "transferInfo_table") == 0; }, 60000));
    EXPECT_GE(m_agent->Stop(), 0);
    EXPECT_EQ(Completed(callback, "prep-1"), 1);
    for (const char* store : {"transferInfo", "transferFileInfo", "transferFileSlice"})
        EXPECT_EQ(testutil::IntegrityCheck(m_agent->Path(std::string("transferInfo/") + store)), "ok") << store;
}

INSTANTIATE_TEST_SUITE_P(Point, KilledAtAFileTest, ::testing::Values("row", "partial", "slice", "final", "placed"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A /command download whose folder is removed, or replaced by a file, while the server holds
// its slice: the writes go on into the unlinked partial file, and the caller gets the job's
// error with the failed rename in the logs, never "transferCompleted".
struct VanishedFolderCase {
    const char* name;
    void (*fault)(const std::string& folder);
    const char* left;  // what stays at the folder's path: nothing, or the file put there
};

const VanishedFolderCase kVanishedFolderCases[] = {
    {"Removed", [](const std::string& folder) { testutil::Shell("rm -rf " + folder); }, nullptr},
    {"ReplacedByAFile",
     [](const std::string& folder) {
         testutil::Shell("rm -rf " + folder);
         testutil::WriteFile(folder, "the user's own file");
     },
     "the user's own file"},
};

class VanishedFolderTest : public CommandTransferTest, public ::testing::WithParamInterface<int> {};

TEST_P(VanishedFolderTest, DownloadEndsWithItsErrorAndIsNeverReportedComplete)
{
    const VanishedFolderCase& c = kVanishedFolderCases[GetParam()];
    testutil::TempDir files;
    const std::string folder = files.file("target");
    const std::string data = SeededBytes(50000, 41);  // one slice
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    FixtureServer fixture;
    testutil::WriteFile(fixture.StoragePath("dl.bin"), data);
    // The slice's answer waits after its first byte (the request is logged then).
    fixture.SetScript(R"({"rules": [{"action": "download", "hold_after": 1}]})");
    RawHttpServer callback;
    testutil::WriteFile(m_agent->Path("property.conf"),
                        "{\"downloadSliceSize\": 65536, \"downloadSessionCount\": 1, \"basicLog\": true}");
    ASSERT_TRUE(m_agent->Start());
    const std::string download =
        "{\"action\": \"download\", \"transferID\": \"gone-1\", \"retryCount\": 0, \"rootpath\": " +
        JsonString(folder) + ", \"callbackURL\": " + JsonString(callback.Url("/cb")) +
        ", \"files\": [{\"downloadUrl\": " + JsonString(fixture.Url("/dl.bin")) +
        ", \"printFileName\": \"dl.bin\", \"fileSize\": " + std::to_string(data.size()) + "}]}";
    const testutil::HttpAnswer answer = testutil::HttpPostForm("127.0.0.1", AgentProcess::kPort, "/command",
                                                               {{"_action", "download"}, {"_param", download}});
    ASSERT_EQ(answer.status, 200) << answer.raw;
    ASSERT_TRUE(WaitUntil([&] { return !fixture.Requests("download").empty(); }, 60000)) << Diagnose(fixture, callback);
    c.fault(folder);
    // The held slice goes on; a later run of the transfer (the agent retries failed ones)
    // is held in its turn.
    fixture.SetScript(R"({"rules": [{"action": "download", "hold": true}]})");
    ASSERT_TRUE(WaitUntil(
        [&] { return ResultReports(callback, "gone-1", "transferError") + Completed(callback, "gone-1") > 0; }, 60000))
        << Diagnose(fixture, callback);
    EXPECT_EQ(Completed(callback, "gone-1"), 0) << Diagnose(fixture, callback);
    EXPECT_GE(ResultReports(callback, "gone-1", "transferError"), 1);
    const std::string target = folder + "/dl.bin";
    EXPECT_NE(m_agent->Log("TRANSFERERROR").find(target + "\tFile access failed.\trename Failed"), std::string::npos)
        << m_agent->Log("TRANSFERERROR");
    EXPECT_NE(m_agent->Log("BASIC").find("FileWrite rename\t" + target + "error"), std::string::npos);
    if (c.left) {
        EXPECT_EQ(testutil::ReadFile(folder), c.left);
    }
    EXPECT_GE(m_agent->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Folder, VanishedFolderTest,
                         ::testing::Range(0, static_cast<int>(std::size(kVanishedFolderCases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return kVanishedFolderCases[info.param].name;
                         });

}  // namespace
