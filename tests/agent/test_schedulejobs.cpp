// The scheduled, daily-backup, scheduled-download and sender jobs in-process with the
// real job manager, the fixture transfer server, a scripted receiver for callback,
// file-list, message and receiver-command posts, the stand-in tray and real SQLite files.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/schedule/CDailyBackupManager.h"
#include "agent/schedule/CDailyBackupTransferThread.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "agent/schedule/CScheduleManagerThread.h"
#include "agent/app/AgentJobClasses.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/schedule/CFileData.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "shared/store/CScheduleDBManager.h"
#include "shared/schedule/ScheduleClock.h"
#include "tests/support/DispatchFixture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayLibraryTest.h"

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// Guards g_now, which the test thread sets while manager and job threads read it through the
// schedule clock. Both are globals, so the clock function captures nothing and does not depend on
// the life of a fixture.
std::mutex g_clockMutex;
ptime g_now;

// Changes the time and wakes nobody: a test follows it with Notify() on the manager that should
// look at its schedules again.
void SetNow(ptime now)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_now = now;
}

// Polls every 50 ms on the test's own thread and tries the predicate before the deadline, so one
// that already holds returns at once. Time is taken from the steady clock, as the schedule clock
// moves by hand.
template <class Predicate>
bool WaitUntil(Predicate predicate, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Member names of a JSON object text, in order.
std::vector<std::string> MemberNames(const std::string& json)
{
    // A text that is not a JSON object gives an empty list, so the comparison in the test fails
    // with a readable message. Repeated members are listed as often as they occur, which lets a
    // test see a duplicate.
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> names;
    if (document.IsObject())
        for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it)
            names.push_back(it->name.GetString());
    return names;
}

class ScheduleJobsTest : public testutil::TrayLibraryTest {
protected:
    void SetUp() override
    {
        TrayLibraryTest::SetUp();
        // Returning from the base SetUp does not end this one, so a skip or a fatal failure there
        // is checked before anything is built on it.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The time is fixed before the schedule manager is created, so that no schedule is judged
        // by the real date.
        SetNow(time_from_string("2026-03-05 10:00:00"));
        SetScheduleClock([]() {
            std::lock_guard<std::mutex> lock(g_clockMutex);
            return g_now;
        });
        // The transfer store and the schedule manager get the same folder.
        CTransferInfoDBManager::Instance()->CreateTable("/opt/corvane-agent");
        RegisterScheduleJobClasses();
        CScheduleManagerThread::Instance("/opt/corvane-agent");
        m_receiver.reset(new testutil::DispatchFixture());
    }
    void TearDown() override
    {
        // Prints the error log and the received posts first, while the receiver that holds them
        // still exists. Bodies are cut at 400 characters.
        if (HasFailure()) {
            std::cerr << "error log:\n" << testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)));
            for (const auto& request : m_receiver->Requests())
                std::cerr << request.path << " " << request.action << " " << request.body.substr(0, 400) << "\n";
        }
        // The backup and schedule managers start jobs, so they go before the job manager that runs
        // them. The clock is taken out after all three, because their threads read it.
        CDailyBackupManager::FreeInstance();
        CScheduleManagerThread::FreeInstance();
        CActivateTransferManagerThread::FreeInstance();
        SetScheduleClock(nullptr);
        TrayLibraryTest::TearDown();
        // Released last, so that a report sent while the managers shut down still finds its
        // server.
        m_receiver.reset();
    }
    std::vector<testutil::ScriptedRequest> Posts(const std::string& path) { return m_receiver->Requests(path); }
    // A schedule whose last job is still listed skips its next run: a next run waits until
    // the job manager has dropped the last one.
    static bool WaitUntilNoScheduleJobListed()
    {
        // The transferCompleted report can arrive while the job is still listed, so tests wait for
        // this count and not just for the report.
        return WaitUntil([]() { return CActivateTransferManagerThread::Instance()->GetScheduleJobCount() == 0; },
                         30000);
    }
    // The JSON bodies posted to path (url-encoded bodies as they came).
    std::vector<std::string> Bodies(const std::string& path)
    {
        std::vector<std::string> out;
        for (const auto& request : Posts(path))
            out.push_back(request.body);
        return out;
    }

    std::unique_ptr<testutil::DispatchFixture> m_receiver;
};

// ---- Scheduled upload -------------------------------------------------------------------

TEST_F(ScheduleJobsTest, ScheduledUploadRunsOnceAndTheNewRuleSkipsWhatWasSent)
{
    testutil::FixtureServer transfer;
    testutil::TempDir local;
    testutil::WriteFile(local.file("one.txt"), "first file");
    ASSERT_EQ(::mkdir(local.file("empty").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(local.file("full").c_str(), 0700), 0);
    testutil::WriteFile(local.file("full/x.txt"), "xx");
    testutil::WriteFile(local.file("full/y.txt"), "yyy");
    // The three paths cover a single file, an empty folder and a folder with two files. The
    // callback body is JSON text inside a JSON string and brings two transferId members with wrong
    // values, which must not reach the receiver.
    const std::string schedule =
        R"({"schedule-id":"up1","rule-mode":"min","rule-mode-val1":60,"send-filetype":"new","target-url":")" +
        transfer.Url("/upload") + R"(","send-addr":[")" + local.file("one.txt") + R"(",")" + local.file("empty") +
        R"(",")" + local.file("full") + R"("],"callbackURL":")" + m_receiver->Url("/cb") +
        R"(","callbackRequestBody":"{\"a\":1,\"transferId\":\"bogus\",\"b\":2,\"transferId\":\"again\",\"c\":3}",)"
        R"("fileListUrl":")" +
        m_receiver->Url("/list") + R"("})";
    WDocument document;
    ParseWideJson(document, Utf8ToWide(schedule));
    std::shared_ptr<CScheduleBaseInfo> info = CScheduleManagerThread::MakeScheduleInfoFromJson(document);
    ASSERT_TRUE(info);
    // Inserted before Run(), so the first run belongs to the time set in SetUp, 10:00.
    ASSERT_TRUE(CScheduleManagerThread::Instance()->InsertSchedule(info));
    ASSERT_TRUE(CScheduleManagerThread::Instance()->Run());

    // Counts over the whole test, so the second run is recognised by the number reaching 2.
    auto completedReports = [this]() {
        size_t n = 0;
        for (const std::string& body : Bodies("/cb"))
            n += body.find("\"transferResult\":\"transferCompleted\"") != std::string::npos ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&]() { return completedReports() >= 1; }, 60000)) << testutil::ReadFile(LogFolder());
    // The empty folder is completed like a file, which makes four and not three.
    EXPECT_EQ(transfer.Requests("attachFileCompleted").size(), 4u);  // one.txt, empty, x.txt, y.txt
    EXPECT_EQ(testutil::ReadFile(transfer.StoragePath("one.txt")), "first file");

    std::vector<std::string> bodies = Bodies("/cb");
    // At least one report before the final one is needed, as the first and the last are compared
    // below. The first has no files member; the last one, sent on completion, has it.
    ASSERT_GE(bodies.size(), 2u);
    // The body's own members keep their order; every member named like an appended one gives way.
    EXPECT_EQ(MemberNames(bodies.front()),
              (std::vector<std::string>{"a", "b", "c", "transferResult", "scheduleId", "transferId"}));
    EXPECT_EQ(MemberNames(bodies.back()),
              (std::vector<std::string>{"a", "b", "c", "transferResult", "scheduleId", "transferId", "files"}));
    EXPECT_EQ(bodies.back().find("bogus"), std::string::npos);
    EXPECT_EQ(bodies.back().find("again"), std::string::npos);
    EXPECT_NE(bodies.back().find("\"scheduleId\":\"up1\""), std::string::npos);
    // the file list once, url-encoded, with the schedule id
    std::vector<testutil::ScriptedRequest> lists = Posts("/list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(MemberNames(lists[0].body), (std::vector<std::string>{"transferId", "scheduleId", "files"}));

    // every finished file has its schedule-store row
    CFileData data;
    // A row is found by schedule id, target address and local path together. The "new" rule of the
    // second run depends on these rows.
    const std::shared_ptr<CScheduleDBManager> store = CScheduleManagerThread::Instance()->GetScheduleDBManager();
    EXPECT_TRUE(
        store->SelectFileData(L"up1", Utf8ToWide(transfer.Url("/upload")), Utf8ToWide(local.file("full/x.txt")), data));

    // the next run: everything was sent, the "new" rule leaves it all out
    ASSERT_TRUE(WaitUntilNoScheduleJobListed());
    // The rule is 60 minutes and the first run was at 10:00, so 11:00 is the moment the second run
    // falls due.
    SetNow(time_from_string("2026-03-05 11:00:00"));
    CScheduleManagerThread::Instance()->Notify();
    ASSERT_TRUE(WaitUntil([&]() { return completedReports() >= 2; }, 60000));
    // The server keeps counting over both runs. A second completed report with the count still at
    // 4 means that the second run sent no file.
    EXPECT_EQ(transfer.Requests("attachFileCompleted").size(), 4u);
}

// The file list goes once; only a 2xx marks it sent in the store, so a retry sends it again.
TEST_F(ScheduleJobsTest, FileListIsMarkedSentOnlyAfterA2xx)
{
    testutil::FixtureServer transfer;
    transfer.SetScript(R"({"upload_rate": 100000})");  // the jobs still run while the store is read
    testutil::TempDir local;
    testutil::WriteFile(local.file("slow.bin"), std::string(400000, 'z'));
    // The rule covers just the one path; the other schedule's list gets the server's normal
    // answer.
    m_receiver->SetScript(R"({"rules": [{"path": "/list500", "status": 500}]})");
    // The two schedules send the same file and differ in their id and in where their file list
    // goes, so a difference in the store comes from the answer to the list.
    for (const char* id : {"l500", "l200"}) {
        const std::string schedule =
            R"({"schedule-id":")" + std::string(id) + R"(","rule-mode":"min","rule-mode-val1":60,"target-url":")" +
            transfer.Url("/upload") + R"(","send-addr":[")" + local.file("slow.bin") + R"("],"fileListUrl":")" +
            m_receiver->Url(id == std::string("l500") ? "/list500" : "/list200") + R"("})";
        WDocument document;
        ParseWideJson(document, Utf8ToWide(schedule));
        ASSERT_TRUE(CScheduleManagerThread::Instance()->InsertSchedule(
            CScheduleManagerThread::MakeScheduleInfoFromJson(document)));
    }
    ASSERT_TRUE(CScheduleManagerThread::Instance()->Run());
    ASSERT_TRUE(m_receiver->WaitForRequests("/list500", 1, 60000));
    ASSERT_TRUE(m_receiver->WaitForRequests("/list200", 1, 60000));
    // The transfer id is made by the run, so the test learns it from the posted list. A missing or
    // non-text id gives an empty string, which the checks below catch. The path must have a
    // request already, as the first one is taken without a test.
    auto transferId = [this](const std::string& path) {
        WDocument document;
        ParseWideJson(document, Utf8ToWide(Posts(path)[0].body));
        return document.IsObject() && document.HasMember(L"transferId") && document[L"transferId"].IsString()
                   ? WideToUtf8(document[L"transferId"].GetString())
                   : std::string();
    };
    const std::string failed = transferId("/list500");
    const std::string sent = transferId("/list200");
    ASSERT_FALSE(failed.empty());
    ASSERT_FALSE(sent.empty());
    // The mark follows the answer, so it has to be waited for. Once the accepted list is marked,
    // the refused one is checked.
    ASSERT_TRUE(WaitUntil([&]() { return CTransferInfoDBManager::Instance()->IsSentFileInfoList(sent); }, 60000));
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->IsSentFileInfoList(failed));
    EXPECT_EQ(Posts("/list500").size(), 1u);  // one try
}

// ---- Daily backup ---------------------------------------------------------------------

TEST_F(ScheduleJobsTest, DailyBackupIsHandedToTheTrayAndARefusalLetsTheNextDayRun)
{
    ASSERT_TRUE(StartTray());
    // The first transferStart is refused with status 500; the rule does not apply to the second
    // one, so the next day's request is accepted.
    StandIn().SetScript(R"({"rules": [{"path": "/trayTransferCommand", "action": "transferStart", "request": 1,
                                      "status": 500, "quit": false}]})");
    std::shared_ptr<CDailyBackupManager> backups = CDailyBackupManager::Instance();
    ASSERT_TRUE(backups->Run());
    WDocument document;
    // The backup is set for 11:00 while the clock says 10:00, so the insert alone starts nothing.
    ParseWideJson(document, L"{\"backupId\":\"b1\",\"userId\":\"u\",\"uploadUrl\":\"http://127.0.0.2:1/u\","
                            L"\"backupPath\":\"/tmp\",\"backupHour\":11,\"backupMin\":0}");
    ASSERT_TRUE(backups->InsertSchedule(document));

    // refused on the first day: the job ends, so the next day starts a new one
    SetNow(time_from_string("2026-03-05 11:00:00"));
    backups->Notify();
    ASSERT_TRUE(StandIn().WaitForRequests("transferStart", 1, 60000));
    // The refused job has to leave the manager first: while it is still listed, the backup of the
    // next day would be skipped.
    ASSERT_TRUE(WaitUntilNoScheduleJobListed());
    SetNow(time_from_string("2026-03-06 11:00:00"));
    backups->Notify();
    // Counts both days together, so 2 means one request for each day. The checks below look at the
    // second one.
    ASSERT_TRUE(StandIn().WaitForRequests("transferStart", 2, 60000));
    std::vector<testutil::ScriptedRequest> starts = StandIn().Requests("transferStart");
    const testutil::ScriptedRequest& start = starts[1];
    EXPECT_EQ(start.path, "/trayTransferCommand");
    std::vector<std::string> names;
    for (const auto& field : start.fields)
        names.push_back(field.first);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "_action");
    bool kind11 = false;
    for (const auto& field : start.fields)
        kind11 = kind11 || field.second == "11";
    EXPECT_TRUE(kind11);

    // a stop asks the tray to pause or cancel the backup of its schedule id
    boost::shared_ptr<CDailyBackupTransferInfo> record(new CDailyBackupTransferInfo(L"b2", "t-b2"));
    // Made directly and not given to the manager, so Terminate() runs on a job that was not
    // started and still has to tell the tray.
    CDailyBackupTransferThread job(record);
    job.Terminate(true);
    job.Terminate(false);
    ASSERT_TRUE(StandIn().WaitForRequests("transferCancel", 1, 60000));
    ASSERT_TRUE(StandIn().WaitForRequests("transferPause", 1, 60000));
    // The requests are looked up by action, so it does not matter in which order they arrive.
    for (const char* action : {"transferPause", "transferCancel"}) {
        std::string id;
        const std::vector<testutil::ScriptedRequest> requests = StandIn().Requests(action);
        for (const auto& field : requests[0].fields)
            if (field.first == "_transferId")
                id = field.second;
        // The field is called _transferId but carries the schedule id, b2.
        EXPECT_EQ(id, "b2") << action;
    }
}

// ---- Scheduled download ---------------------------------------------------------------

TEST_F(ScheduleJobsTest, ScheduledDownloadAsksForItsListAndKeepsBadNamesInside)
{
    testutil::FixtureServer transfer;
    testutil::WriteFile(transfer.StoragePath("dl.bin"), std::string(100000, 'a'));
    testutil::TempDir target;
    // Three entries: a plain one, one whose name climbs out of the target folder, and a 7 that is
    // no object. The last two must not stop the first from being downloaded.
    const std::string list = R"([{"downloadUrl":")" + transfer.Url("/dl.bin") +
                             R"(","printFileName":"a.bin","fileSize":100000},)"
                             R"({"downloadUrl":")" +
                             transfer.Url("/dl.bin") + R"(","printFileName":"../escape.bin","fileSize":100000},7])";
    // The list goes into the script as a JSON string, so each quote in it needs a backslash. The
    // loop handles quotes alone, which is enough because the list has no backslashes.
    m_receiver->SetScript(R"({"rules": [{"path": "/list", "body": ")" + [&]() {
        std::string escaped;
        for (char c : list) {
            if (c == '"')
                escaped += '\\';
            escaped += c;
        }
        return escaped;
    }() + R"("}]})");
    // With isUpload false, target-url is where the list of files is asked for, send-addr holds the
    // path to ask with, and target-addr is the local folder for the files.
    const std::string schedule = R"({"schedule-id":"d1","rule-mode":"min","rule-mode-val1":60,"isUpload":false,)"
                                 R"("target-url":")" +
                                 m_receiver->Url("/list") +
                                 R"(","send-addr":["/first/path","/second"],"target-addr":")" + target.path() +
                                 R"(","callbackURL":")" + m_receiver->Url("/cb") + R"("})";
    WDocument document;
    ParseWideJson(document, Utf8ToWide(schedule));
    ASSERT_TRUE(
        CScheduleManagerThread::Instance()->InsertSchedule(CScheduleManagerThread::MakeScheduleInfoFromJson(document)));
    ASSERT_TRUE(CScheduleManagerThread::Instance()->Run());

    // Either final word will do: the list holds bad entries, and the test is about the files that
    // arrive, not about how the job sums them up.
    auto ended = [this]() {
        for (const std::string& body : Bodies("/cb"))
            if (body.find("transferCompleted") != std::string::npos || body.find("transferError") != std::string::npos)
                return true;
        return false;
    };
    const bool done = WaitUntil(ended, 60000);
    // Printed before the ASSERT below leaves the test, as the target folder and the server's
    // request list are gone afterwards.
    if (!done) {
        for (const auto& r : transfer.Requests())
            std::cerr << "fixture " << r.method << " " << r.path << " " << r.query << " " << r.status << "\n";
        std::cerr << testutil::ShellOutput("ls -la " + target.path());
    }
    ASSERT_TRUE(done);
    std::vector<testutil::ScriptedRequest> asks = Posts("/list");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].method, "POST");
    // Two paths were given in send-addr, but the request has a single field holding the first of
    // them.
    ASSERT_EQ(asks[0].fields.size(), 1u);
    EXPECT_EQ(asks[0].fields[0], std::make_pair(std::string("_path"), std::string("/first/path")));
    EXPECT_EQ(testutil::ReadFile(target.file("a.bin")), std::string(100000, 'a'));
    struct stat status;
    // This is where the file would land if its name were simply joined to the target folder. The
    // error log is checked as well, to show that the entry was refused and not just lost.
    EXPECT_NE(::stat(target.file("../escape.bin").c_str(), &status), 0);
    EXPECT_NE(testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))).find("escape.bin"),
              std::string::npos);
    const std::string last = Bodies("/cb").back();
    EXPECT_NE(last.find("\"scheduleId\":\"d1\""), std::string::npos);
}

// ---- Sender job ----------------------------------------------------------------------

class SendJobTest : public ScheduleJobsTest {
protected:
    // Makes a send record whose posts go to separate paths: receiver commands to the given
    // address, statuses to /message and state reports to /state. That lets a test count each sort
    // on its own. The texts go into the JSON unescaped, so they must hold no quotes.
    boost::shared_ptr<CSendTransferInfo> Send(const std::string& transferId, const std::string& file,
                                              const std::string& receiverCommand)
    {
        boost::shared_ptr<CSendTransferInfo> record(new CSendTransferInfo(transferId));
        const std::string json = R"({"transferServer":")" + m_transfer->Url("/upload") + R"(","files":[")" + file +
                                 R"("],"senderID":"S","receiverID":"R","receiverCommandUrl":")" + receiverCommand +
                                 R"(","messageUrl":")" + m_receiver->Url("/message") + R"(","callbackURL":")" +
                                 m_receiver->Url("/state") + R"(","fileCount":1,"totalFileSize":5,)" +
                                 R"("recipientList":["r@x"],"optionalMessage":"hi","isNotifyTransferStart":true,)" +
                                 R"("isNotifyTransferCompleted":true})";
        // LoadFromParams() reads the text set here, so the order of the two calls matters.
        record->SetRequestParams(Utf8ToWide(json));
        record->LoadFromParams();
        return record;
    }
    // The transfer-state posts (the `_param` form), not the result reports of the base.
    std::vector<testutil::ScriptedRequest> States()
    {
        std::vector<testutil::ScriptedRequest> out;
        for (const auto& request : Posts("/state"))
            if (!request.Field("_param").empty())
                out.push_back(request);
        return out;
    }
    // The statuses in the order in which they arrived, so a comparison with a list checks both
    // order and number.
    std::vector<std::string> Statuses()
    {
        std::vector<std::string> out;
        for (const auto& request : Posts("/message"))
            out.push_back(request.Field("_status"));
        return out;
    }
    void SetUp() override
    {
        ScheduleJobsTest::SetUp();
        // The base returns early on a skip or a failure, which does not stop this function.
        // Without the check m_dir might be used before it is ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_transfer.reset(new testutil::FixtureServer());
        m_file = m_dir->file("send.txt");
        // Five bytes, the same as the totalFileSize that Send() announces.
        testutil::WriteFile(m_file, "hello");
    }
    void TearDown() override
    {
        // The base ends the job manager first, so a job still sending has its transfer server
        // until then.
        ScheduleJobsTest::TearDown();
        m_transfer.reset();
    }
    std::unique_ptr<testutil::FixtureServer> m_transfer;
    std::string m_file;
};

TEST_F(SendJobTest, AcceptedSendCompletesWithItsStatusesAndState)
{
    ASSERT_TRUE(StartTray());
    // The receiver accepts by answering the text true, both to the start and to the end of the
    // send.
    m_receiver->SetScript(R"({"rules": [{"path": "/recv", "action": "sendTransferStart", "body": "true"},
                                       {"path": "/recv", "action": "sendTransferEnd", "body": "true"}]})");
    CActivateTransferManagerThread::Instance()->PushStartSendTransfer(
        Send("send-ok", m_file, m_receiver->Url("/recv")));
    // The state report comes after the last status, so once it is there the statuses can be
    // compared without another wait.
    ASSERT_TRUE(WaitUntil([this]() { return States().size() >= 1; }, 60000));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"start", "completed"}));
    EXPECT_EQ(testutil::ReadFile(m_transfer->StoragePath("send.txt")), "hello");
    std::vector<std::string> actions;
    for (const auto& request : Posts("/recv"))
        actions.push_back(request.action);
    // The receiver is told each status too: start command, message for "start", end command,
    // message for "completed".
    EXPECT_EQ(actions, (std::vector<std::string>{"sendTransferStart", "message", "sendTransferEnd", "message"}));
    const std::string param = Posts("/recv")[0].Field("_param");
    // Compared as a whole text, so the order of the members and the lack of spaces count as well.
    EXPECT_EQ(param, "{\"action\":\"sendTransferStart\",\"receiverId\":\"R\",\"transferId\":\"send-ok\"}");
    const std::string state = States()[0].Field("_param");
    EXPECT_EQ(MemberNames(state), (std::vector<std::string>{"files", "transferState", "transferId", "recipientList",
                                                            "optionalMessage", "loginId"}));
    EXPECT_EQ(state.find("fileId"), std::string::npos);
    // The tray is told separately from the receiver, so its requests may still be on their way and
    // are waited for.
    EXPECT_TRUE(StandIn().WaitForRequests("transferStart", 1, 5000));
    EXPECT_TRUE(StandIn().WaitForRequests("transferEnd", 1, 5000));
}

TEST_F(SendJobTest, RefusedSendPostsOneFinalCancelAndUploadsNothing)
{
    // With the tray up, as a send runs: its watch would end the send as an error otherwise.
    ASSERT_TRUE(StartTray());
    m_receiver->SetScript(R"({"rules": [{"path": "/recv", "action": "sendTransferStart", "body": "false"}]})");
    CActivateTransferManagerThread::Instance()->PushStartSendTransfer(
        Send("send-no", m_file, m_receiver->Url("/recv")));
    ASSERT_TRUE(WaitUntil([this]() { return States().size() >= 1; }, 120000));
    // Leaves time for a second status or state report that should not come, so the exact
    // comparison below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"cancel"}));
    // The receiver is asked before any slice goes out, so a refusal leaves the transfer server
    // untouched.
    EXPECT_TRUE(m_transfer->Requests("attachFile").empty());
    EXPECT_NE(States()[0].Field("_param").find("\"transferState\":\"cancel\""), std::string::npos);
}

TEST_F(SendJobTest, UnreachableReceiverIsAnErrorWithoutEndNotices)
{
    ASSERT_TRUE(StartTray());
    CActivateTransferManagerThread::Instance()->PushStartSendTransfer(
        Send("send-down", m_file, "http://127.0.0.2:1/recv"));
    ASSERT_TRUE(WaitUntil([this]() { return States().size() >= 1; }, 120000));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"error"}));
    EXPECT_TRUE(m_transfer->Requests("attachFile").empty());
    EXPECT_NE(States()[0].Field("_param").find("\"transferState\":\"error\""), std::string::npos);
}

// A tray that vanished (not by its Exit) stops the send as an error: no cancel, and the
// receiver is not told the send ended.
// The tray watch looks for any tray process: the test program's own PID namespace keeps
// other tests' stand-in trays out of its sight.
TEST_F(SendJobTest, VanishedTrayStopsTheSendAsAnError)
{
    ASSERT_TRUE(StartTray());
    // Slice answers after the first wait until the script is replaced: the send still runs
    // when the tray goes.
    m_transfer->SetScript(R"({"rules": [{"action": "attachFile", "from": 2, "hold": true}]})");
    // Replaces the five bytes from SetUp with 4 MiB, so the file needs more than one slice and the
    // hold from the second answer on takes effect.
    testutil::WriteFile(m_file, std::string(4 * 1024 * 1024, 'v'));
    m_receiver->SetScript(R"({"rules": [{"path": "/recv", "action": "sendTransferStart", "body": "true"},
                                       {"path": "/recv", "action": "sendTransferEnd", "body": "true"}]})");
    CActivateTransferManagerThread::Instance()->PushStartSendTransfer(
        Send("send-lost", m_file, m_receiver->Url("/recv")));
    // The first status shows that the receiver accepted and the send is running. Ending the tray
    // sooner would test a send that had not begun.
    ASSERT_TRUE(WaitUntil([this]() { return !Statuses().empty(); }, 60000));
    StandIn().KillAll();
    // The script is not replaced, so the held answers do not come: the second status has to come
    // from the tray watch and not from the upload finishing.
    ASSERT_TRUE(WaitUntil([this]() { return Statuses().size() >= 2; }, 60000));
    ASSERT_TRUE(WaitUntil([this]() { return !States().empty(); }, 60000));
    // Gives a late end notice the chance to arrive before the posts to the receiver are checked
    // for one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"start", "error"}));
    EXPECT_NE(States()[0].Field("_param").find("\"transferState\":\"error\""), std::string::npos);
    for (const auto& request : Posts("/recv"))
        EXPECT_NE(request.action, "sendTransferEnd");
    EXPECT_TRUE(m_transfer->Requests("attachFileCompleted").empty());
}

// Callback reports go up to 5 times at once; a status post goes once.
TEST_F(SendJobTest, StateReportTriesFiveTimesAtOnceAndStatusOnce)
{
    // With the tray up, as a send runs: its watch would end the send as an error otherwise.
    ASSERT_TRUE(StartTray());
    // A refused send ends quickly and still makes one status post and one state report. Both get a
    // 500 here, so the number of tries for each shows.
    m_receiver->SetScript(R"({"rules": [{"path": "/recv", "action": "sendTransferStart", "body": "false"},
                                       {"path": "/state", "status": 500}, {"path": "/message", "status": 500}]})");
    CActivateTransferManagerThread::Instance()->PushStartSendTransfer(
        Send("send-500", m_file, m_receiver->Url("/recv")));
    ASSERT_TRUE(WaitUntil([this]() { return States().size() >= 5; }, 60000));
    // Time for a sixth report or a second status post, neither of which should come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<testutil::ScriptedRequest> states = States();
    // Fatal, because the first and the last entry are used right after it.
    ASSERT_EQ(states.size(), 5u);
    // no pause between tries (a pause of a second would take 4 s)
    EXPECT_LT(states.back().timeMs - states.front().timeMs, 4000);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"cancel"}));
}

// The receiver call waits 30 s for an answer, not for ever: a receiver that holds it
// 120 s ends the send as an error long before.
TEST_F(SendJobTest, HeldReceiverCallTimesOut)
{
    ASSERT_TRUE(StartTray());
    m_receiver->SetScript(R"({"rules": [{"path": "/recv", "action": "sendTransferStart", "delay_ms": 120000}]})");
    const auto start = std::chrono::steady_clock::now();
    CActivateTransferManagerThread::Instance()->PushStartSendTransfer(
        Send("send-held", m_file, m_receiver->Url("/recv")));
    // Waits 100 s at most, less than the 120 s the receiver holds its answer, so a status seen
    // here cannot come from that answer.
    ASSERT_TRUE(WaitUntil([this]() { return !Statuses().empty(); }, 100000));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the send waited for the receiver and did not fail at once. The
    // wide gap above 30 s leaves room for a slow machine.
    EXPECT_GE(seconds, 25);
    EXPECT_LT(seconds, 100);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"error"}));
    EXPECT_TRUE(m_transfer->Requests("attachFile").empty());
}

// ---- Receiver job ----------------------------------------------------------------------

TEST_F(SendJobTest, ReceiverRefusesWhenAnotherUserIsSignedIn)
{
    ASSERT_TRUE(StartTray());
    testutil::WriteFile(m_transfer->StoragePath("sent.bin"), std::string(50000, 's'));
    testutil::TempDir root;
    // Starts a receiving job for one good entry and one that is plain text. The text entry is left
    // out and written to the error log, and the good file is still fetched when the right user is
    // signed in.
    auto receive = [&](const std::string& transferId, const std::string& name) {
        boost::shared_ptr<CSendDownloadTransferInfo> record(new CSendDownloadTransferInfo(transferId));
        const std::string json = R"({"files":[{"downloadUrl":")" + m_transfer->Url("/sent.bin") +
                                 R"(","printFileName":")" + name + R"(","fileSize":50000},"not an object"],)" +
                                 R"("senderID":"S","receiverID":"R","messageUrl":")" + m_receiver->Url("/message") +
                                 R"(","rootpath":")" + root.path() + R"(","fileCount":1,"totalFileSize":50000})";
        record->SetRequestParams(Utf8ToWide(json));
        record->LoadFromParams();
        CActivateTransferManagerThread::Instance()->PushStartSendDownloadTransfer(record);
    };
    // another user signed in: refused, nothing written
    Tray()->SetLoginId(L"other");
    // The record names R as its receiver while the tray has "other" signed in, so the job ends
    // with "error" and without a "start".
    receive("recv-no", "no.bin");
    ASSERT_TRUE(WaitUntil([this]() { return !Statuses().empty(); }, 60000));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"error"}));
    struct stat status;
    // The file would have this name in the root folder; a failing stat shows that the refused job
    // did not even create it.
    EXPECT_NE(::stat(root.file("no.bin").c_str(), &status), 0);

    EXPECT_NE(testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))).find("not an object"),
              std::string::npos);

    // the receiver signed in: downloaded whole, "start" then "completed"
    Tray()->SetLoginId(L"R");
    // A new id and a new file name keep this job apart from the refused one.
    receive("recv-ok", "ok.bin");
    // The "error" of the refused job is still in the list, so 3 means that one plus the two
    // statuses of this job.
    ASSERT_TRUE(WaitUntil([this]() { return Statuses().size() >= 3; }, 60000));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"error", "start", "completed"}));
    // Compared byte for byte with what the server holds, so a shortened file would fail even
    // though "completed" was posted.
    EXPECT_EQ(testutil::ReadFile(root.file("ok.bin")), std::string(50000, 's'));
}

}  // namespace
