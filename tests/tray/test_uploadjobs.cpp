// The tray's upload jobs in the tray's job manager, against the fixture server and
// recorders: plain and encrypted uploads with their reports, the daily backup, sends, scheduled uploads,
// web-page pause and resume, and cancel-all during start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tests/support/DownloadTestJob.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayTestClock.h"
#include "tests/upload/UploadTestSupport.h"
#include "tray/app/TrayJobKinds.h"
#include "tray/jobs/TrayJobClock.h"
#include "tray/server/CTransferManager.h"
#include "tray/shell/CTraySettings.h"
#include "tray/webpage/CWebpageUploadThread.h"

namespace {

using testutil::FixtureServer;
using testutil::RawHttpServer;
using testutil::TempDir;

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

// A multipart field of a recorded request.
std::string Field(const std::string& request, const std::string& name)
{
    const std::string head = "name=\"" + name + "\"\r\n\r\n";
    const std::string::size_type at = request.find(head);
    if (at == std::string::npos)
        return "";
    const std::string::size_type start = at + head.size();
    return request.substr(start, request.find("\r\n--", start) - start);
}

std::string Body(const std::string& request)
{
    const std::size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

struct UploadJobs : ::testing::Test {
    TempDir root;
    RawHttpServer agent;
    FixtureServer fixture;
    std::shared_ptr<CTransferManager> manager;
    testutil::TrayTestClock clock;

    void SetUp() override
    {
        agent.SetDefaultResponse(RawHttpServer::Response(200));
        boost::filesystem::create_directories(root.file("agent"));
        boost::filesystem::create_directories(root.file("db"));
        boost::filesystem::create_directories(root.file("logs"));
        testutil::WriteFile(root.file("agent/property.conf"),
                            "{\"debugLog\":true,\"connectTimeoutSecond\":5,\"uploadSliceSize\":65536,"
                            "\"uploadSessionCount\":3,\"transferStatusDelay\":200}");
        CCorvLog::SetLogPath(root.file("logs"));
        CTraySettings::Get().Set(Utf8ToWide(root.file("agent")), Utf8ToWide(root.file("db")), agent.Port(), 0);
        CTransferInfoDBManager::Instance()->CreateTable(root.file("db"));
        RegisterTrayUploadJobs();
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
        manager->CreateSceduleDB(root.file("db"));
        clock.Install();
    }
    void TearDown() override
    {
        manager.reset();
        CTransferManager::FreeInstance();
        clock.Remove();
        CTransferInfoDBManager::FreeInstance();
    }
    bool Start(int kind, const std::string& id, const std::string& param, int retryCount = 0)
    {
        return manager->StartTransfer(kind, id, Utf8ToWide(param), retryCount > 0, retryCount);
    }
    std::string DebugLog() { return testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_DEBUG))); }
    bool WaitForJobCount(std::size_t count, int timeoutMs = 30000)
    {
        return Eventually([&]() { return manager->JobCount() == count; }, timeoutMs);
    }
    std::string Poll(const std::string& id)
    {
        std::string answer;
        manager->GetWebpageUploadTransferState(id, answer);
        return answer;
    }
    // Source files: a file and a folder with two files.
    void MakeSources(TempDir& src, const std::string& seed)
    {
        testutil::WriteFile(src.file("single.bin"), testutil::PatternBytes(150000, 1) + seed);
        boost::filesystem::create_directories(src.file("tree/sub"));
        testutil::WriteFile(src.file("tree/a.txt"), "alpha" + seed);
        testutil::WriteFile(src.file("tree/sub/b.bin"), testutil::PatternBytes(70000, 2) + seed);
    }
    // The stored copy under a server folder, or "<missing>".
    std::string Stored(const std::string& relative)
    {
        const std::string path = fixture.StoragePath(relative);
        return boost::filesystem::exists(path) ? testutil::ReadFile(path) : "<missing " + relative + ">";
    }
};

TEST_F(UploadJobs, PlainUploadArrivesWithReportsFileListAndExecute)
{
    TempDir src;
    MakeSources(src, "p");
    RawHttpServer callback, response, list;
    for (RawHttpServer* server : {&callback, &response, &list})
        server->SetDefaultResponse(RawHttpServer::Response(200));
    const std::string param =
        "{\"transferServer\":\"" + fixture.Url("/upload") +
        "\",\"savepath\":\"plain\","
        "\"callbackURL\":\"" +
        callback.Url("/cb") + "\",\"responseServer\":\"" + response.Url("/resp") + "\",\"fileListUrl\":\"" +
        list.Url("/list") + "\",\"targetDeviceId\":\"dev-1\",\"callbackExecute\":\"run.sh\",\"files\":[\"" +
        src.file("single.bin") + "\",{\"filePath\":\"" + src.file("tree") + "\",\"rowID\":\"r2\"}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_UPLOAD, "up-1", param));
    ASSERT_TRUE(WaitForJobCount(0));
    // A listed folder's content goes below the save path (no parent folder).
    EXPECT_TRUE(Stored("plain/single.bin") == testutil::ReadFile(src.file("single.bin")));
    EXPECT_EQ(Stored("plain/a.txt"), "alphap");
    EXPECT_TRUE(Stored("plain/sub/b.bin") == testutil::ReadFile(src.file("tree/sub/b.bin")));
    ASSERT_EQ(callback.RequestsWith("transferStart").size(), 1u);
    const auto done = callback.RequestsWith("transferCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(Body(done[0]).find("\"clientFileName\":\"single.bin\""), std::string::npos) << Body(done[0]);
    EXPECT_EQ(Body(done[0]).find("encryptFileSize"), std::string::npos);
    EXPECT_EQ(response.RequestsWith("fileTransferCompleted").size(), 3u);
    // The file list once, with every record.
    ASSERT_EQ(list.Requests().size(), 1u);
    const std::string sent = Body(list.Requests()[0]);
    EXPECT_EQ(sent.find("{\"transferId\":\"up-1\",\"targetDeviceId\":\"dev-1\",\"files\":["), 0u) << sent;
    EXPECT_NE(sent.find("\"subFolder\":\"sub\""), std::string::npos) << sent;
    EXPECT_EQ(list.Requests()[0].find("Content-Type: application/json"), std::string::npos);
    // The execute request after the upload.
    const auto executes = fixture.Requests("execute");
    ASSERT_EQ(executes.size(), 1u);
    EXPECT_EQ(executes[0].Field("_filepath"), "run.sh");
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }));
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("up-1"));
}

// "security" sends every file AES-encrypted with the settings' job key and IV (none set:
// zeros): what the server stores decrypts to the source, a short last block padded.
TEST_F(UploadJobs, SecureUploadStoresFilesThatDecryptToTheSources)
{
    TempDir src;
    MakeSources(src, "e");
    testutil::WriteFile(src.file("empty.bin"), "");
    const std::string param = "{\"transferServer\":\"" + fixture.Url("/upload") +
                              "\",\"savepath\":\"secure\",\"advanced\":{\"security\":true},\"files\":[\"" +
                              src.file("single.bin") + "\",\"" + src.file("empty.bin") + "\",\"" + src.file("tree") +
                              "\"]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_UPLOAD, "up-secure", param));
    ASSERT_TRUE(WaitForJobCount(0));
    const unsigned char zeros[32] = {};
    for (const auto& copy :
         {std::make_pair("secure/single.bin", "single.bin"), std::make_pair("secure/a.txt", "tree/a.txt"),
          std::make_pair("secure/sub/b.bin", "tree/sub/b.bin")}) {
        SCOPED_TRACE(copy.first);
        const std::string stored = Stored(copy.first);
        const std::string source = testutil::ReadFile(src.file(copy.second));
        EXPECT_EQ(stored.size(), source.size() / 16 * 16 + 16);
        EXPECT_TRUE(uploadtest::DecryptCbc(stored, zeros, zeros) == source);
    }
    EXPECT_EQ(Stored("secure/empty.bin"), "");
    const auto completions = fixture.Requests("attachFileCompleted");
    EXPECT_EQ(completions.size(), 4u);
    for (const auto& request : completions)
        EXPECT_EQ(request.Field("_encrypt"), "1");
}

TEST_F(UploadJobs, DailyBackupUploadsUnderScheduleAndDateAndReportsInParams)
{
    TempDir src;
    MakeSources(src, "d");
    RawHttpServer callback;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    // The run's date comes from the job clock: 5 March 2024.
    const boost::posix_time::ptime day(boost::gregorian::date(2024, 3, 5), boost::posix_time::hours(12));
    clock.SetOffsetSeconds((day - boost::posix_time::microsec_clock::local_time()).total_seconds());
    const std::string param = "{\"scheduleId\":\"SCH11\",\"userid\":\"\",\"transferServer\":\"" +
                              fixture.Url("/upload") + "\",\"callbackURL\":\"" + callback.Url("/backup") +
                              "\",\"files\":[\"" + src.file("single.bin") + "\",\"" + src.file("tree") + "\"]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_DAILY_BACKUP, "db-run-1", param));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_TRUE(Stored("SCH11/20240305/single.bin") == testutil::ReadFile(src.file("single.bin")));
    EXPECT_EQ(Stored("SCH11/20240305/a.txt"), "alphad");
    EXPECT_TRUE(Stored("SCH11/20240305/sub/b.bin") == testutil::ReadFile(src.file("tree/sub/b.bin")));
    ASSERT_EQ(callback.Requests().size(), 2u);
    // Multipart with a boundary, `_params` read by a multipart parser.
    EXPECT_NE(callback.Requests()[0].find("Content-Type: multipart/form-data; boundary="), std::string::npos);
    const std::string start = Field(callback.Requests()[0], "_params");
    EXPECT_EQ(start.find("{\"status\":\"start\",\"userId\":\"\",\"backupId\":\"SCH11\",\"time\":"), 0u) << start;
    const std::string end = Field(callback.Requests()[1], "_params");
    EXPECT_EQ(end.find("{\"status\":\"end\",\"userId\":\"\",\"backupId\":\"SCH11\",\"fileCount\":3,\"folderCount\":0,"),
              0u)
        << end;
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("eraseTransferThread").empty(); }));
    const std::string erase = agent.RequestsWith("eraseTransferThread")[0];
    EXPECT_EQ(Field(erase, "_transferType"), "11");
    EXPECT_EQ(Field(erase, "_transferId"), "SCH11");

    // A run for another user: nothing is sent, the agent hears of it under the schedule id.
    const std::string other = "{\"scheduleId\":\"SCH12\",\"userid\":\"someone\",\"transferServer\":\"" +
                              fixture.Url("/upload") + "\",\"callbackURL\":\"" + callback.Url("/backup") +
                              "\",\"files\":[\"" + src.file("single.bin") + "\"]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_DAILY_BACKUP, "db-run-2", other));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_EQ(callback.Requests().size(), 2u);
    ASSERT_TRUE(Eventually([&]() { return !agent.RequestsWith("resultError").empty(); }));
    EXPECT_EQ(Field(agent.RequestsWith("resultError")[0], "_transferId"), "SCH12");
    EXPECT_EQ(Stored("SCH12/20240305/single.bin"), "<missing SCH12/20240305/single.bin>");
}

TEST_F(UploadJobs, SendRefusedByTheReceiverTakesTheRefusedPath)
{
    TempDir src;
    MakeSources(src, "s");
    for (const char* answer : {"false", "true\n"}) {
        RawHttpServer receiver, message, callback;
        receiver.SetDefaultResponse(RawHttpServer::Response(200, answer));
        message.SetDefaultResponse(RawHttpServer::Response(200));
        callback.SetDefaultResponse(RawHttpServer::Response(200));
        const std::string id = std::string("send-") + (answer[0] == 'f' ? "f" : "t");
        const std::string param = "{\"senderID\":\"\",\"receiverID\":\"bob\",\"transferServer\":\"" +
                                  fixture.Url("/upload") + "\",\"receiverCommandUrl\":\"" + receiver.Url("/cmd") +
                                  "\",\"messageUrl\":\"" + message.Url("/msg") + "\",\"callbackURL\":\"" +
                                  callback.Url("/cb") + "\",\"fileCount\":1,\"totalFileSize\":5,\"files\":[\"" +
                                  src.file("tree/a.txt") + "\"]}";
        ASSERT_TRUE(Start(TRANSFER_INFO_SEND, id, param));
        ASSERT_TRUE(WaitForJobCount(0)) << answer;
        ASSERT_TRUE(message.WaitForRequests(2)) << answer;
        ASSERT_TRUE(receiver.WaitForRequests(2)) << answer;
        ASSERT_EQ(message.Requests().size(), 2u) << answer;
        EXPECT_EQ(Field(message.Requests()[0], "_status"), "error");
        EXPECT_EQ(Field(message.Requests()[1], "_status"), "cancel");
        ASSERT_EQ(receiver.Requests().size(), 2u) << answer;
        EXPECT_EQ(Field(receiver.Requests()[0], "_action"), "sendTransferStart");
        EXPECT_EQ(Field(receiver.Requests()[0], "_param"),
                  "{\"action\":\"sendTransferStart\",\"receiverId\":\"bob\",\"transferId\":\"" + id + "\"}");
        EXPECT_EQ(Field(receiver.Requests()[1], "_action"), "sendTransferEnd");
        EXPECT_TRUE(callback.Requests().empty());
        EXPECT_EQ(Stored("a.txt"), "<missing a.txt>");
        EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo(id));
    }
}

TEST_F(UploadJobs, AcceptedSendUploadsAndDescribesTheSend)
{
    TempDir src;
    MakeSources(src, "a");
    RawHttpServer receiver, message, callback;
    receiver.SetDefaultResponse(RawHttpServer::Response(200, "true"));
    message.SetDefaultResponse(RawHttpServer::Response(200));
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    const std::string param =
        "{\"senderID\":\"\",\"receiverID\":\"bob\",\"transferServer\":\"" + fixture.Url("/upload") +
        "\",\"savepath\":\"sent\",\"receiverCommandUrl\":\"" + receiver.Url("/cmd") + "\",\"messageUrl\":\"" +
        message.Url("/msg") + "\",\"callbackURL\":\"" + callback.Url("/cb") +
        "\",\"recipientList\":[\"bob\"],\"optionalMessage\":\"hi\",\"isNotifyTransferStart\":false,"
        "\"isNotifyTransferCompleted\":true,\"fileCount\":1,\"totalFileSize\":6,"
        "\"files\":[\"" +
        src.file("tree/a.txt") + "\"]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_SEND, "send-ok", param));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_EQ(Stored("sent/a.txt"), "alphaa");
    ASSERT_EQ(message.Requests().size(), 2u);
    EXPECT_EQ(Field(message.Requests()[0], "_status"), "start");
    EXPECT_EQ(Field(message.Requests()[1], "_status"), "completed");
    ASSERT_EQ(receiver.Requests().size(), 3u);
    EXPECT_EQ(Field(receiver.Requests()[0], "_action"), "sendTransferStart");
    EXPECT_EQ(Field(receiver.Requests()[1], "_action"), "sendTransferEnd");
    const std::string note = Field(receiver.Requests()[2], "_param");
    EXPECT_EQ(note.find("{\"action\":\"message\",\"receiverID\":\"bob\",\"senderID\":\"\",\"messageType\":"
                        "\"receiver_transfer_completed\",\"content\":\"Transfer Completed\",\"fileCount\":\"1\","
                        "\"totalFileSize\":\"6\",\"folderPath\":"),
              0u)
        << note;
    // The description replaces the completed result.
    EXPECT_EQ(callback.RequestsWith("transferStart").size(), 1u);
    const auto described = callback.RequestsWith("name=\"_param\"");
    ASSERT_EQ(described.size(), 1u);
    const std::string description = Field(described[0], "_param");
    EXPECT_NE(description.find("\"transferState\":\"completed\",\"transferId\":\"send-ok\",\"recipientList\":[\"bob\"],"
                               "\"optionalMessage\":\"hi\",\"loginId\":\"\"}"),
              std::string::npos)
        << description;
    EXPECT_TRUE(callback.RequestsWith("transferCompleted").empty());
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("send-ok"));
}

TEST_F(UploadJobs, ScheduledUploadSendsScheduleIdAndSkipsSentFiles)
{
    TempDir src;
    MakeSources(src, "c");
    RawHttpServer callback, list;
    callback.SetDefaultResponse(RawHttpServer::Response(200));
    list.SetDefaultResponse(RawHttpServer::Response(200));
    const std::string param = "{\"scheduleId\":\"SCH2\",\"transferServer\":\"" + fixture.Url("/upload") +
                              "\",\"savepath\":\"sched\",\"send-filetype\":\"new\",\"postData\":{\"own\":\"x\"},"
                              "\"callbackURL\":\"" +
                              callback.Url("/cb") + "\",\"fileListUrl\":\"" + list.Url("/l") +
                              "\",\"targetDeviceId\":\"dev\",\"files\":[\"" + src.file("single.bin") + "\"]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_SCHEDULE, "sch-up-1", param));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_TRUE(Stored("sched/single.bin") == testutil::ReadFile(src.file("single.bin")));
    const auto infos = fixture.Requests("getFileInfo");
    ASSERT_FALSE(infos.empty());
    const auto& order = infos[0].fieldOrder;
    const auto schedule = std::find(order.begin(), order.end(), "_scheduleId");
    const auto own = std::find(order.begin(), order.end(), "own");
    ASSERT_NE(schedule, order.end());
    ASSERT_NE(own, order.end());
    EXPECT_LT(schedule - order.begin(), own - order.begin());
    const auto done = callback.RequestsWith("transferCompleted");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(Body(done[0]).find("{\"transferResult\":\"transferCompleted\",\"scheduleId\":\"SCH2\",\"transferId\":"),
              std::string::npos);
    ASSERT_EQ(list.Requests().size(), 1u);
    EXPECT_EQ(Body(list.Requests()[0]).find("{\"transferId\":\"sch-up-1\",\"scheduleId\":\"SCH2\",\"files\":"), 0u);
    EXPECT_EQ(Body(list.Requests()[0]).find("targetDeviceId"), std::string::npos);
    // Rule "new": the second run sends nothing.
    fixture.ClearLog();
    ASSERT_TRUE(Start(TRANSFER_INFO_SCHEDULE, "sch-up-2", param));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_TRUE(fixture.Requests("attachFile").empty());
}

TEST_F(UploadJobs, WebpageUploadPauseResumeSendsOnlyMissingSlices)
{
    TempDir src;
    const std::string data = testutil::PatternBytes(700000, 9);
    testutil::WriteFile(src.file("w.bin"), data);
    // Slice answers after the first wait until the resume: the upload cannot end before the pause.
    fixture.SetScript(R"({"rules":[{"action":"attachFile","from":2,"hold":true}]})");
    const std::string param = "{\"transferServer\":\"" + fixture.Url("/upload") +
                              "\",\"savepath\":\"page\","
                              "\"domain\":\"up.test\",\"resume\":true,\"files\":[{\"filePath\":\"" +
                              src.file("w.bin") + "\",\"rowID\":\"r1\"}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE, "wp-1", param));
    ASSERT_TRUE(Eventually([&]() {
        return Poll("wp-1").find("Transferring") != std::string::npos && !fixture.Requests("attachFile").empty();
    }));
    ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_WEBPAGE, "wp-1"));
    ASSERT_TRUE(Eventually([&]() {
        return Poll("wp-1").find("\\\"transferState\\\":\\\"Pause\\\"") != std::string::npos;
    })) << Poll("wp-1");
    EXPECT_NE(Poll("wp-1").find("\\\"fileState\\\":\\\"pause\\\""), std::string::npos) << Poll("wp-1");
    const std::size_t before = fixture.Requests("attachFile").size();
    fixture.SetScript("{}");
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE, "wp-1", param));
    ASSERT_TRUE(Eventually([&]() { return Poll("wp-1").find("\"webpageTransferState\":2") != std::string::npos; }))
        << Poll("wp-1");
    EXPECT_TRUE(Stored("page/w.bin") == data);
    // 11 slices of 64 KiB in all: the resumed run sent only those not yet acknowledged.
    EXPECT_LE(fixture.Requests("attachFile").size(), 11u + 3u);
    EXPECT_GT(before, 0u);
    ASSERT_TRUE(Eventually([&]() {
        Poll("wp-1");
        return manager->JobCount() == 0;
    }));
    std::string transfer;
    std::wstring files;
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetDomainInfo(L"up.test", transfer, files, true));
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("wp-1"));
}

TEST_F(UploadJobs, RetryResumesACancelledPlainUploadFromStoredSlices)
{
    TempDir src;
    const std::string data = testutil::PatternBytes(900000, 6);
    testutil::WriteFile(src.file("r.bin"), data);
    // Slice answers after the fifth wait until the script is replaced: the cancel always
    // meets the upload under way; the held ones (one per session) reach the log after that.
    fixture.SetScript(R"({"rules":[{"action":"attachFile","from":6,"hold":true}]})");
    const std::string param = "{\"transferServer\":\"" + fixture.Url("/upload") +
                              "\",\"savepath\":\"retry\","
                              "\"files\":[\"" +
                              src.file("r.bin") + "\"]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_UPLOAD, "retry-up", param));
    // 14 slices of 64 KiB: cancel once several are acknowledged.
    ASSERT_TRUE(Eventually([&]() {
        int done = 0;
        for (const auto& request : fixture.Requests("attachFile"))
            done += request.status == 200;
        return done >= 5;
    }));
    ASSERT_TRUE(manager->CancelTransfer(TRANSFER_INFO_UPLOAD, "retry-up"));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->GetTransferInfo("retry-up"));
    fixture.SetScript("{}");
    fixture.ClearLog();
    ASSERT_TRUE(Start(TRANSFER_INFO_UPLOAD, "retry-up", param, 1));
    ASSERT_TRUE(WaitForJobCount(0));
    EXPECT_TRUE(Stored("retry/r.bin") == data);
    // The acknowledged slices are not sent again.
    EXPECT_LE(fixture.Requests("attachFile").size(), 14u - 5u + 3u);
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->GetTransferInfo("retry-up"));
}

TEST_F(UploadJobs, WebpageUploadTimesOutWithoutPollsAndEndsBeforeEngineAsError)
{
    TempDir src;
    testutil::WriteFile(src.file("t.bin"), testutil::PatternBytes(2000000, 4));
    fixture.SetScript("{\"upload_rate\":20000}");
    const std::string param = "{\"transferServer\":\"" + fixture.Url("/upload") + "\",\"files\":[{\"filePath\":\"" +
                              src.file("t.bin") + "\"}]}";
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE, "wp-t", param));
    ASSERT_TRUE(Eventually([&]() { return Poll("wp-t").find("Transferring") != std::string::npos; }));
    // From here time moves only when the test moves it, and a status check has run before
    // the page's last poll.
    clock.Freeze();
    ASSERT_TRUE(clock.WaitForOtherReads(0, 1));
    // 29 seconds without a poll do not time the job out; 30 do.
    Poll("wp-t");
    clock.SetOffsetSeconds(29);
    ASSERT_TRUE(clock.WaitForOtherReads(clock.OtherReads(), 2));
    EXPECT_EQ(DebugLog().find("WebpageUpload CheckTimeout "), std::string::npos);
    clock.SetOffsetSeconds(30);
    ASSERT_TRUE(Eventually([&]() { return DebugLog().find("WebpageUpload CheckTimeout ") != std::string::npos; }))
        << DebugLog();
    // The state stays (not read as the user's cancel); the next poll after the end drops it.
    ASSERT_TRUE(Eventually([&]() {
        EXPECT_EQ(Poll("wp-t").find("\\\"transferState\\\":\\\"Cancel\\\""), std::string::npos);
        return manager->JobCount() == 0;
    }));

    // No file list: the page reads Error, and the job goes with that poll.
    ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE, "wp-e", "{\"transferServer\":\"" + fixture.Url("/upload") + "\"}"));
    ASSERT_TRUE(Eventually([&]() {
        return Poll("wp-e").find("\\\"transferState\\\":\\\"Error\\\"") != std::string::npos;
    })) << Poll("wp-e");
    ASSERT_TRUE(Eventually([&]() {
        Poll("wp-e");
        return manager->JobCount() == 0;
    }));
}

TEST(WebpageUpload, SmoothedSpeed)
{
    const std::tuple<uint64_t, uint64_t, bool, uint64_t> cases[] = {
        {899, 1000, true, 980}, {900, 1000, true, 900}, {1200, 1000, true, 1200}, {899, 1000, false, 899}};
    for (const auto& c : cases)
        EXPECT_EQ(CWebpageUploadThread::SmoothSpeed(std::get<0>(c), std::get<1>(c), std::get<2>(c)), std::get<3>(c));
}

TEST_F(UploadJobs, CancelAllDuringStartUpFreesNothingInUse)
{
    TempDir src;
    MakeSources(src, "x");
    fixture.SetScript("{\"upload_rate\":200000}");
    for (int round = 0; round < 10; ++round) {
        const std::string plain = "{\"transferServer\":\"" + fixture.Url("/upload") + "\",\"savepath\":\"c" +
                                  std::to_string(round) + "\",\"files\":[\"" + src.file("single.bin") + "\"]}";
        const std::string page = "{\"transferServer\":\"" + fixture.Url("/upload") + "\",\"files\":[{\"filePath\":\"" +
                                 src.file("tree") + "\"}]}";
        ASSERT_TRUE(Start(TRANSFER_INFO_UPLOAD, "cu-" + std::to_string(round), plain));
        ASSERT_TRUE(Start(TRANSFER_INFO_WEBPAGE, "cw-" + std::to_string(round), page));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 9));
        manager->CancelAllTransfer();
        EXPECT_EQ(manager->JobCount(), 0u);
    }
}

}  // namespace
