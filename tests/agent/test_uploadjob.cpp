// The agent's upload job through the real job manager against the loopback transfer
// fixture: callback, response-server and file-list reports as they arrive (raw bodies),
// store rows, the name rule, retry rounds, and the tray hand-over.
#include <gtest/gtest.h>

#include <atomic>

#include <rapidjson/document.h>

#include "agent/jobs/CActivateTransferThread.h"
#include "common/core/CTransferError.h"
#include "shared/requests/CTransferInfo.h"
#include "tests/agent/TransferJobTest.h"
#include "tests/support/TestUtil.h"

using jobtest::DecodeEight;
using jobtest::MemberNames;
using jobtest::Received;
using jobtest::WaitUntil;
using testutil::JsonString;

namespace {

boost::shared_ptr<CTransferInfo> UploadRecord(const std::string& id, const std::string& params)
{
    boost::shared_ptr<CTransferInfo> record = boost::make_shared<CTransferInfo>(id);
    record->SetRequestParams(Utf8ToWide(params));
    EXPECT_TRUE(record->LoadFromParams()) << params;
    return record;
}

std::string JoinForTest(const std::string& url, const std::string& base)
{
    return WideToUtf8(CJobBase::JoinCallbackUrl(Utf8ToWide(url), Utf8ToWide(base)));
}

class UploadJobTest : public jobtest::TransferJobTest {
protected:
    // The request text of an upload of the given files to the fixture.
    std::string Params(const std::vector<std::string>& files, const std::string& extra = std::string())
    {
        std::string list;
        for (const std::string& file : files)
            list += (list.empty() ? "" : ",") + JsonString(file);
        std::string text = "{\"transferServer\": " + JsonString(m_fixture->Url("/upload")) +
                           ", \"callbackURL\": " + JsonString(m_receiver->Url("/callback")) +
                           ", \"responseServer\": " + JsonString(m_receiver->Url("/response")) +
                           ", \"fileListUrl\": " + JsonString(m_receiver->Url("/list")) +
                           ", \"callbackRequestBody\": \"{\\\"order\\\":7,\\\"transferResult\\\":\\\"mine\\\"}\"" +
                           ", \"files\": [" + list + "]";
        if (!extra.empty())
            text += ", " + extra;
        return text + "}";
    }

    // Waits until the callback server has a report with this result word.
    bool WaitForResult(const std::string& word, size_t count = 1)
    {
        return WaitUntil([&] { return Results(word).size() >= count; });
    }

    std::vector<Received> Results(const std::string& word)
    {
        std::vector<Received> out;
        for (const Received& r : Received_("/callback"))
            if (DecodeEight(r.body).find("\"transferResult\":\"" + word + "\"") != std::string::npos)
                out.push_back(r);
        return out;
    }
};

TEST_F(UploadJobTest, ReportsArriveInTheirFormsAndTheRowsGoAfterCompletion)
{
    WriteProperty("\"transferStatusDelay\": 50");
    // Paced so that the upload runs through several progress periods.
    m_fixture->SetScript("{\"upload_rate\": 1000000}");
    // Space # $ % & + @ ^ and a character outside the BMP in the name.
    const std::string name = "r e#$%&+@^\xF0\x9F\x98\x80.bin";
    testutil::WriteFile(m_files->file(name), std::string(300000, 'x'));
    testutil::WriteFile(m_files->file("two.txt"), "second file");
    auto record = UploadRecord(
        "up-1", Params({m_files->file(name), m_files->file("two.txt")}, "\"callbackExecute\": \"/srv/run.sh\""));
    m_manager->PushStartActivateTransfer(record);
    ASSERT_TRUE(WaitForResult("transferCompleted")) << m_receiver->Requests().size();
    ASSERT_TRUE(WaitIdle());

    ASSERT_EQ(Results("transferStart").size(), 1u);
    const Received start = Results("transferStart")[0];
    EXPECT_EQ(start.headers.at("content-type"), "application/json");
    // One nameless field: the body is the JSON text itself.
    rapidjson::Document startJson;
    startJson.Parse(DecodeEight(start.body).c_str());
    ASSERT_TRUE(startJson.IsObject()) << start.body;
    EXPECT_EQ(MemberNames(startJson),
              (std::vector<std::string>{"order", "transferResult", "transferResult", "transferId"}));
    EXPECT_FALSE(startJson.HasMember("files"));

    const Received done = Results("transferCompleted")[0];
    // Exactly the 8 characters are encoded; the rest (the 4-byte character too) goes raw.
    EXPECT_NE(done.body.find("r%20e%23%24%25%26%2B%40%5E\xF0\x9F\x98\x80.bin"), std::string::npos) << done.body;
    rapidjson::Document doneJson;
    doneJson.Parse(DecodeEight(done.body).c_str());
    ASSERT_TRUE(doneJson.IsObject()) << done.body;
    EXPECT_EQ(MemberNames(doneJson),
              (std::vector<std::string>{"order", "transferResult", "transferResult", "transferId", "files"}));
    ASSERT_EQ(doneJson["files"].Size(), 2u);
    EXPECT_EQ(MemberNames(doneJson["files"][0]),
              (std::vector<std::string>{"rowID", "fileId", "clientFilePath", "clientFileName", "rootName", "fileState",
                                        "fileSize", "serverFilePath", "serverFileName"}));
    EXPECT_EQ(std::string(doneJson["files"][0]["clientFileName"].GetString()), name);
    EXPECT_EQ(std::string(doneJson["files"][0]["fileState"].GetString()), "complete");
    EXPECT_EQ(doneJson["files"][0]["fileSize"].GetUint64(), 300000u);
    EXPECT_EQ(std::string(doneJson["files"][1]["clientFileName"].GetString()), "two.txt");

    // Response server: progress with five members, one per-file post per file.
    std::vector<Received> status, perFile;
    for (const Received& r : Received_("/response")) {
        if (r.Field("_action") == "transferStatus")
            status.push_back(r);
        if (r.Field("_action") == "fileTransferCompleted")
            perFile.push_back(r);
    }
    ASSERT_FALSE(status.empty());
    rapidjson::Document progress;
    progress.Parse(DecodeEight(status.back().Field("_param")).c_str());
    EXPECT_EQ(MemberNames(progress), (std::vector<std::string>{"transferBytes", "totalBytes", "transferSpeed",
                                                               "totalFileCount", "transferCompletedFileCount"}));
    ASSERT_EQ(perFile.size(), 2u);
    rapidjson::Document fileJson;
    fileJson.Parse(DecodeEight(perFile[0].Field("_param")).c_str());
    EXPECT_EQ(MemberNames(fileJson),
              (std::vector<std::string>{"filePath", "fileName", "fileSize", "serverFileName", "serverFilePath"}));

    // The file list, once, without a Content-Type of its own.
    const std::vector<Received> lists = Received_("/list");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].headers.count("content-type") ? lists[0].headers.at("content-type") : "",
              "application/x-www-form-urlencoded");
    rapidjson::Document listJson;
    listJson.Parse(DecodeEight(lists[0].body).c_str());
    EXPECT_EQ(MemberNames(listJson), (std::vector<std::string>{"transferId", "targetDeviceId", "files"}));
    EXPECT_EQ(MemberNames(listJson["files"][0]),
              (std::vector<std::string>{"fullPath", "fileName", "fileSize", "subFolder", "fileId", "isFolder"}));

    // The execute request reached the transfer server; the files arrived.
    const auto executes = m_fixture->Requests("execute");
    ASSERT_EQ(executes.size(), 1u);
    EXPECT_EQ(executes[0].Field("_filepath"), "/srv/run.sh");
    EXPECT_EQ(testutil::ReadFile(m_fixture->StoragePath("two.txt")), "second file");
    // The job's rows go right after the completion report.
    EXPECT_TRUE(WaitUntil([] { return !CTransferInfoDBManager::Instance()->GetTransferInfo("up-1"); }));
    // The erase item follows the completion report.
    EXPECT_TRUE(WaitUntil([&] { return !m_manager->HasActivateTransferId("up-1"); }));
}

TEST_F(UploadJobTest, ResultReportsTryFiveTimesAgainstAFailingCallbackServer)
{
    WriteProperty();
    m_receiver->SetDefaultResponse(testutil::RawHttpServer::Response(500, "no"));
    testutil::WriteFile(m_files->file("a.txt"), "abc");
    m_manager->PushStartActivateTransfer(UploadRecord("up-5", Params({m_files->file("a.txt")})));
    ASSERT_TRUE(WaitForResult("transferCompleted", 5));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Results("transferStart").size(), 5u);
    EXPECT_EQ(Results("transferCompleted").size(), 5u);
}

TEST_F(UploadJobTest, CallbackBodiesThatAreNotObjectsAndRelativeUrls)
{
    WriteProperty();
    CIotConfig::Instance()->SetOriginCallbackUrl(Utf8ToWide(m_receiver->Url("/base/")));
    testutil::WriteFile(m_files->file("a.txt"), "abc");
    std::string params = Params({m_files->file("a.txt")});
    // A JSON array as callback body counts as empty; the relative URL joins the base.
    params.replace(params.find("\"callbackURL\""),
                   std::string("\"callbackURL\": ").size() + JsonString(m_receiver->Url("/callback")).size(),
                   "\"callbackURL\": \"rel\"");
    params.replace(params.find("\"callbackRequestBody\""), std::string::npos,
                   "\"callbackRequestBody\": \"[1,2]\", \"files\": [" + JsonString(m_files->file("a.txt")) + "]}");
    m_manager->PushStartActivateTransfer(UploadRecord("up-rel", params));
    ASSERT_TRUE(WaitUntil([&] { return Received_("/base/rel").size() >= 2; }));
    rapidjson::Document json;
    json.Parse(DecodeEight(Received_("/base/rel")[0].body).c_str());
    EXPECT_EQ(MemberNames(json), (std::vector<std::string>{"transferResult", "transferId"}));
    EXPECT_EQ(JoinForTest("rel", "http://h/x"), "http://h/x/rel");
    EXPECT_EQ(JoinForTest("/rel", "http://h/x"), "http://h/x/rel");
    EXPECT_EQ(JoinForTest("rel", "ftp://h/"), "rel");
    EXPECT_EQ(JoinForTest("https://o/p", "http://h/"), "https://o/p");
}

TEST_F(UploadJobTest, WithoutATransferServerNothingIsReportedAndTheJobEnds)
{
    WriteProperty();
    auto record =
        UploadRecord("up-none", "{\"callbackURL\": " + JsonString(m_receiver->Url("/callback")) + ", \"files\": []}");
    m_manager->PushStartActivateTransfer(record);
    ASSERT_TRUE(WaitUntil([&] { return DebugLog().find("MakeFileList Failed") != std::string::npos; }));
    // The job's erase item follows the end of its thread, which can come after an idle queue.
    EXPECT_TRUE(WaitUntil([&] { return !m_manager->HasActivateTransferId("up-none"); }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_receiver->Requests().empty());
    EXPECT_NE(DebugLog().find("CActivateTransferThread MakeFileList Failed\r\n"), std::string::npos);
}

TEST_F(UploadJobTest, LateCallsOfAJobAfterShutDownMakeNoNewManagerOrScheduler)
{
    CActivateTransferThread job(UploadRecord("late", "{}"));
    std::shared_ptr<CRetryTransferManagerThread> retry = CRetryTransferManagerThread::Existing();
    ASSERT_TRUE(retry);
    job.PushRetryTransferEvent();
    ASSERT_TRUE(WaitUntil([&] { return retry->GetList().GetTransferInfo(L"late") || retry->GetHandOverCount() > 0; }));
    ASSERT_TRUE(WaitIdle());

    // The agent's shut-down order: the retry scheduler, then the job manager.
    retry.reset();
    CRetryTransferManagerThread::FreeInstance();
    m_manager.reset();
    CActivateTransferManagerThread::FreeInstance();
    job.PushRetryTransferEvent();
    job.PushEraseTransferThreadEvent();
    job.PushTermainteEvent();
    EXPECT_FALSE(CRetryTransferManagerThread::Existing());
    EXPECT_FALSE(CActivateTransferManagerThread::Existing());
}

// ---- Direct checks of one job object ---------------------------------------------------------

struct ExcludeCase {
    const char* expression;
    bool ignoreCase;
    const char* name;
    bool excluded;
};

TEST_F(UploadJobTest, NameRuleKeepsMatchesAndFallsBackToWildcardsOnBadExpressions)
{
    const ExcludeCase cases[] = {
        {"^a", true, "Abc.txt", false},         {"^a", true, "b.txt", true}, {"^a", false, "Abc.txt", true},
        {"*.txt;*.log", false, "x.log", false},                               // does not compile: wildcard pieces
        {"*.txt;*.log", false, "x.doc", true},  {"(", false, "x.doc", true},  // no wildcard piece: everything left out
    };
    for (const ExcludeCase& c : cases) {
        auto record = UploadRecord("ex", std::string("{\"send-filetype\": \"name\", \"send-filetype-cus\": ") +
                                             JsonString(c.expression) +
                                             ", \"ignoreCase\": " + (c.ignoreCase ? "true" : "false") + "}");
        CActivateTransferThread job(record);
        std::wstring message;
        EXPECT_EQ(job.ExcludeFile(L"", L"", Utf8ToWide(c.name), L"", 0, message), c.excluded)
            << c.expression << " " << c.name;
    }
    // An over-long expression is not compiled: its wildcard pieces decide.
    const std::string longPattern = std::string(2000, 'a') + ";*.log";
    CActivateTransferThread job(
        UploadRecord("ex", "{\"send-filetype\": \"name\", \"send-filetype-cus\": " + JsonString(longPattern) + "}"));
    std::wstring message;
    EXPECT_FALSE(job.ExcludeFile(L"", L"", L"x.log", L"", 0, message));
    // Other rules keep every file.
    CActivateTransferThread all(UploadRecord("ex", "{\"send-filetype\": \"size\", \"send-filetype-cus\": \"^a\"}"));
    EXPECT_FALSE(all.ExcludeFile(L"", L"", L"zzz", L"", 0, message));
}

TEST_F(UploadJobTest, RetryRoundsCountOncePerDelayAndABusyConfirmationWaits)
{
    boost::posix_time::ptime now = boost::posix_time::time_from_string("2026-03-05 10:00:00");
    job_clock::SetClock([&] { return now; });
    CActivateTransferThread job(UploadRecord("r", "{}"));
    auto confirm = [&](int retryCount, int delay) {
        CTransferError error(retryCount, delay);
        error.SetConfirm(true);
        return job.TransferErrorConfirm(error);
    };
    // Retry count 2, delay 5: errors at 0, 1 and 7 seconds count two rounds.
    EXPECT_TRUE(confirm(2, 5));
    now += boost::posix_time::seconds(1);
    EXPECT_TRUE(confirm(2, 5));
    EXPECT_EQ(job.GetRetryRounds(), 1);
    now += boost::posix_time::seconds(6);
    EXPECT_TRUE(confirm(2, 5));
    EXPECT_EQ(job.GetRetryRounds(), 2);
    // A confirmation while another decides gives false (the engine waits for that answer).
    ASSERT_TRUE(job.SetTransferErrorConfirm(true));
    EXPECT_FALSE(confirm(2, 5));
    job.SetTransferErrorConfirm(false);
    // Retry count 0: rounds 2 > 0 refuse, still answering true.
    EXPECT_TRUE(confirm(0, 5));
    EXPECT_EQ(job.GetRetryRounds(), 2);
}

// A job that hands its transfer to the tray program and counts its erase items.
class HandOverJob : public CActivateTransferThread {
public:
    using CActivateTransferThread::CActivateTransferThread;
    bool CheckUserPermission() override { return true; }
    void PushEraseTransferThreadEvent() override { ++erases; }
    std::atomic<int> erases{0};
};

TEST_F(UploadJobTest, AFailedHandOverWhileATrayRunsEndsTheJobAsFailedOnce)
{
    // A tray process "runs" but no tray port is known: the hand-over fails.
    CJobTrayWatch::SetTrayProbe([] { return true; });
    auto job = std::make_shared<HandOverJob>(UploadRecord("hand", "{}"));
    ASSERT_TRUE(job->Run());
    ASSERT_TRUE(WaitUntil([&] { return job->erases > 0; }));
    job->join();
    EXPECT_TRUE(job->IsTransferError());
    EXPECT_TRUE(job->IsUserPermission());
    EXPECT_FALSE(job->IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(job->erases, 1);  // one erase item, no watch
}

TEST_F(UploadJobTest, AFailedHandOverWithoutATrayEndsThroughTheWatch)
{
    CJobTrayWatch::SetPeriodMs(100);
    CJobTrayWatch::SetTrayProbe([] { return false; });
    auto job = std::make_shared<HandOverJob>(UploadRecord("hand2", "{}"));
    ASSERT_TRUE(job->Run());
    ASSERT_TRUE(WaitUntil([&] { return job->erases > 0; }, 3000));
    job->join();
    EXPECT_TRUE(job->IsTransferError());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(job->erases, 1);
    CJobTrayWatch::SetPeriodMs(1000);
}

}  // namespace
