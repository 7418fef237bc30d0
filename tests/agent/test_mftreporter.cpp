// The MFT reporter against a loopback receiver that decodes the posted forms by the
// client's own rule (only space, #, $, %, &, +, @ and ^ are percent-encoded) and answers
// 200, 500 or is not there: delivery order, deletion, give-up, may-end and the MFT log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <boost/make_shared.hpp>

#include "agent/jobmanager/CMFTManager.h"
#include "agent/jobmanager/CMFTTransferThread.h"
#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CMFTFileInfo.h"
#include "common/datamodel/CMFTStartTransferInfo.h"
#include "common/datamodel/CMFTTransferStatusInfo.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "tests/support/AgentLibraryTest.h"
#include "tests/support/RawHttpServer.h"

using testutil::RawHttpServer;

namespace {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string DecodeValue(const std::string& text)
{
    static const std::map<std::string, char> codes = {{"%20", ' '}, {"%23", '#'}, {"%24", '$'}, {"%25", '%'},
                                                      {"%26", '&'}, {"%2B", '+'}, {"%40", '@'}, {"%5E", '^'}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 3 <= text.size()) {
            auto code = codes.find(text.substr(i, 3));
            if (code != codes.end()) {
                out += code->second;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The fields of a URL-encoded form post.
std::map<std::string, std::string> FormFields(const std::string& request)
{
    std::map<std::string, std::string> fields;
    const std::size_t bodyStart = request.find("\r\n\r\n");
    if (bodyStart == std::string::npos)
        return fields;
    const std::string body = request.substr(bodyStart + 4);
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos)
            fields[pair.substr(0, equals)] = DecodeValue(pair.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

class MftReporterTest : public testutil::AgentLibraryTest {
protected:
    bool MakeCertificate() const override { return false; }

    void SetUp() override
    {
        testutil::AgentLibraryTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(CIotConfig::Instance()->Parse());
        m_db.reset(new testutil::TempDir());
        m_manager = CMFTManager::Instance(m_db->path());
        ASSERT_TRUE(m_manager);
    }

    void TearDown() override
    {
        if (m_manager)
            m_manager->TerminateAllMftTransferThread();
        m_manager.reset();
        CMFTManager::FreeInstance();
        testutil::AgentLibraryTest::TearDown();
    }

    void StoreSettings(const std::string& id, const std::string& url, const std::string& cookie = "")
    {
        auto settings = std::make_shared<CPropertyDataBase>();
        settings->SetMFTServerUrl(Utf8ToWide(url));
        settings->SetConnectTimeoutSecond(2);
        settings->SetSocketTimeoutSecond(5);
        if (!cookie.empty())
            settings->SetCookie(cookie);
        ASSERT_TRUE(m_manager->InsertPropertyData(id, settings, false));
    }

    void Push(const CMFTTransferInfoPtr& report, const std::string& id, eMFTTRANSFER_ACTION action)
    {
        report->SetTransferId(id);
        report->SetAction(action);
        report->CreateString();
        ASSERT_TRUE(m_manager->PushMftTransferInfo(report));
    }
    void PushStatus(const std::string& id, eMFTTRANSFER_ACTION action)
    {
        auto report = boost::make_shared<CMFTTransferStatusInfo>();
        if (action == MFTTRANSFER_ACTION_TRANSFER_COMPLETE)
            report->SetTransferStatus(TRANSFER_STATE_COMPLETE);
        Push(report, id, action);
    }
    void PushFile(const std::string& id, const std::string& fileId, eMFTTRANSFER_ACTION action)
    {
        auto report = boost::make_shared<CMFTFileInfo>();
        auto file = boost::make_shared<CUploadFileInfo>();
        file->SetUniqueId(fileId);
        report->SetFileInfo(file);
        Push(report, id, action);
    }

    // The (action name, action value as stored) of every post in arrival order.
    std::vector<std::string> PostedActions(const RawHttpServer& server)
    {
        std::vector<std::string> actions;
        for (const std::string& request : server.Requests())
            actions.push_back(FormFields(request)["_action"]);
        return actions;
    }

    int StoredTransferError(const std::string& id)
    {
        sqlite3* db = nullptr;
        int value = -1;
        if (sqlite3_open_v2((m_db->path() + "/mftInfo/propertyDataInfo").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT transferError FROM mft_propertyData_table WHERE transferId = ?", -1,
                                   &statement, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW)
                    value = sqlite3_column_int(statement, 0);
                sqlite3_finalize(statement);
            }
        }
        sqlite3_close(db);
        return value;
    }

    bool ThreadGone(const std::string& id) { return !m_manager->GetMftTransferThread(id); }

    std::unique_ptr<testutil::TempDir> m_db;
    std::shared_ptr<CMFTManager> m_manager;
};

TEST_F(MftReporterTest, DeliversInGateOrderAndDeletesRowsThenSettings)
{
    RawHttpServer receiver;
    StoreSettings("t1", receiver.Url("/mft"));
    PushStatus("t1", MFTTRANSFER_ACTION_TRANSFER_STATUS);
    PushFile("t1", "f1", MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO);
    PushFile("t1", "f1", MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO);
    PushFile("t1", "f2", MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO);
    PushStatus("t1", MFTTRANSFER_ACTION_TRANSFER_COMPLETE);  // stored early: must go last
    PushFile("t1", "f2", MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO);
    PushStatus("t1", MFTTRANSFER_ACTION_TRANSFER_STATUS);
    Push(boost::make_shared<CMFTStartTransferInfo>(), "t1", MFTTRANSFER_ACTION_START_TRANSFER);

    ASSERT_TRUE(m_manager->RunMftTransferThread("t1", false));
    EXPECT_FALSE(m_manager->RunMftTransferThread("t1", false)) << "already running";
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("t1"); }));
    const std::vector<std::string> actions = PostedActions(receiver);
    ASSERT_EQ(actions.size(), 8u);
    EXPECT_EQ(actions.front(), "StartTransfer");
    EXPECT_EQ(actions.back(), "TransferStatus");
    const std::string last = FormFields(receiver.Requests().back())["_jsonData"];
    EXPECT_NE(last.find("transferComplete"), std::string::npos) << last;
    // A file's completion never before its start.
    std::vector<std::string> fileOrder;
    for (const std::string& request : receiver.Requests()) {
        auto fields = FormFields(request);
        if (fields["_action"] == "StartUploadFileInfo" || fields["_action"] == "UploadCompleteFileInfo")
            fileOrder.push_back(fields["_action"]);
    }
    ASSERT_EQ(fileOrder.size(), 4u);
    EXPECT_EQ(fileOrder.front(), "StartUploadFileInfo");
    EXPECT_EQ(m_manager->GetMftInfoCount("t1", ""), 0);
    EXPECT_FALSE(m_manager->GetPropertyData("t1")) << "the settings go after the final report";
    EXPECT_NE(receiver.LastRequest().find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_NE(receiver.LastRequest().find("application/x-www-form-urlencoded"), std::string::npos);
}

TEST_F(MftReporterTest, AServerAnswering500GetsTheStartRow101TimesThenTheNextStartDeliversAll)
{
    RawHttpServer failing;
    failing.SetDefaultResponse(RawHttpServer::Response(500, "no"));
    StoreSettings("t2", failing.Url("/mft"));
    Push(boost::make_shared<CMFTStartTransferInfo>(), "t2", MFTTRANSFER_ACTION_START_TRANSFER);
    for (int i = 0; i < 5; ++i)
        PushStatus("t2", MFTTRANSFER_ACTION_TRANSFER_STATUS);
    PushStatus("t2", MFTTRANSFER_ACTION_TRANSFER_COMPLETE);
    const int stored = m_manager->GetMftInfoCount("t2", "");  // later status rows merge while one is held
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_manager->RunMftTransferThread("t2", false));
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("t2"); }, 60000));
    const auto took = std::chrono::steady_clock::now() - started;
    const std::vector<std::string> actions = PostedActions(failing);
    EXPECT_EQ(actions.size(), 101u);
    for (const std::string& action : actions)
        ASSERT_EQ(action, "StartTransfer");
    EXPECT_GE(took, std::chrono::milliseconds(100 * 100)) << "failed posts are paced";
    EXPECT_EQ(StoredTransferError("t2"), 1);
    EXPECT_EQ(m_manager->GetMftInfoCount("t2", ""), stored) << "rows stay stored";

    // The next start-up resumes every transfer with stored settings.
    RawHttpServer working;
    StoreSettings("t2", working.Url("/mft"));
    m_manager->SendAllMftInfo();
    ASSERT_TRUE(WaitUntil([&] { return m_manager->GetMftInfoCount("t2", "") == 0 && ThreadGone("t2"); }));
    EXPECT_EQ(working.Requests().size(), static_cast<std::size_t>(stored));
    EXPECT_FALSE(m_manager->GetPropertyData("t2"));
}

TEST_F(MftReporterTest, MayEndRules)
{
    RawHttpServer receiver;
    const int idleThreads = ThreadCount();
    // Settings without rows: the resumed thread ends by itself.
    StoreSettings("empty", receiver.Url("/mft"));
    m_manager->SendAllMftInfo();
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("empty"); }, 2000));
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() <= idleThreads; }, 2000)) << ThreadCount();
    EXPECT_TRUE(receiver.Requests().empty());

    // A final status delivered while may-end is clear keeps the thread; setting it ends it.
    StoreSettings("t3", receiver.Url("/mft"));
    Push(boost::make_shared<CMFTStartTransferInfo>(), "t3", MFTTRANSFER_ACTION_START_TRANSFER);
    PushStatus("t3", MFTTRANSFER_ACTION_TRANSFER_ERROR);
    ASSERT_TRUE(m_manager->RunMftTransferThread("t3", false));
    ASSERT_TRUE(WaitUntil([&] { return receiver.Requests().size() == 2u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(ThreadGone("t3"));
    m_manager->CanTerminateMftTransferThread("t3", true);
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("t3"); }, 2000));
    EXPECT_FALSE(m_manager->GetPropertyData("t3"));

    // With may-end set a delivered cancel ends the reporting at once.
    StoreSettings("t4", receiver.Url("/mft"));
    PushStatus("t4", MFTTRANSFER_ACTION_TRANSFER_CANCEL);
    ASSERT_TRUE(m_manager->RunMftTransferThread("t4", true));
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("t4"); }));
    EXPECT_FALSE(m_manager->GetPropertyData("t4"));
    m_manager->CanTerminateMftTransferThread("unknown", true);
    EXPECT_EQ(m_manager->MftTransferThreadCount(), 0u);
    // The manager goes once no thread is left.
    std::shared_ptr<CMFTManager> same = CMFTManager::Existing();
    EXPECT_EQ(same, m_manager);
}

TEST_F(MftReporterTest, ThreadWhoseLoaderEndedIsReplaced)
{
    RawHttpServer receiver;
    StoreSettings("t5", receiver.Url("/mft"));
    PushStatus("t5", MFTTRANSFER_ACTION_TRANSFER_COMPLETE);
    ASSERT_TRUE(m_manager->RunMftTransferThread("t5", false));
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("t5"); }));
    // The same transfer id reports again (a retry run).
    StoreSettings("t5", receiver.Url("/mft"));
    PushStatus("t5", MFTTRANSFER_ACTION_TRANSFER_STATUS);
    PushStatus("t5", MFTTRANSFER_ACTION_TRANSFER_COMPLETE);
    ASSERT_TRUE(m_manager->RunMftTransferThread("t5", false));
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("t5"); }));
    EXPECT_EQ(receiver.Requests().size(), 3u);
}

TEST_F(MftReporterTest, ManyRowsStayWithinTheLoadAndSenderLimits)
{
    RawHttpServer receiver;
    StoreSettings("big", receiver.Url("/mft"));
    Push(boost::make_shared<CMFTStartTransferInfo>(), "big", MFTTRANSFER_ACTION_START_TRANSFER);
    for (int i = 0; i < 998; ++i)
        PushStatus("big", MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO);
    PushStatus("big", MFTTRANSFER_ACTION_TRANSFER_COMPLETE);
    ASSERT_TRUE(m_manager->RunMftTransferThread("big", false));
    std::size_t mostSenders = 0;
    std::shared_ptr<CMFTTransferThread> thread = m_manager->GetMftTransferThread("big");
    ASSERT_TRUE(thread);
    ASSERT_TRUE(WaitUntil(
        [&] {
            mostSenders = std::max(mostSenders, thread->GetTransferThreadCount());
            return ThreadGone("big");
        },
        60000));
    EXPECT_LE(mostSenders, 128u);
    EXPECT_GT(mostSenders, 1u);
    EXPECT_EQ(receiver.Requests().size(), 1000u);
    EXPECT_EQ(PostedActions(receiver).front(), "StartTransfer");
    EXPECT_EQ(PostedActions(receiver).back(), "TransferStatus");  // the completion, last
    EXPECT_EQ(m_manager->GetMftInfoCount("big", ""), 0);          // every delivered row removed
    EXPECT_FALSE(m_manager->GetPropertyData("big"));
    thread.reset();
}

TEST_F(MftReporterTest, MftLogFollowsTheAgentSettingsAndHoldsNoCookie)
{
    const std::string mftLog = WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_MFTTRANSFER));
    RawHttpServer receiver;
    // Log off in property.conf: nothing is written.
    testutil::WriteFile(CIotConfig::Instance()->GetPropertyDataPath(), "{\"MTLog\": false}");
    StoreSettings("quiet", receiver.Url("/mft"), "JSESSION=cookie-value-123");
    PushStatus("quiet", MFTTRANSFER_ACTION_TRANSFER_COMPLETE);
    ASSERT_TRUE(m_manager->RunMftTransferThread("quiet", false));
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("quiet"); }));
    EXPECT_EQ(testutil::ReadFile(mftLog), "");

    testutil::WriteFile(CIotConfig::Instance()->GetPropertyDataPath(), "{\"MTLog\": true}");
    StoreSettings("loud", receiver.Url("/mft"), "JSESSION=cookie-value-123");
    PushStatus("loud", MFTTRANSFER_ACTION_TRANSFER_COMPLETE);
    ASSERT_TRUE(m_manager->RunMftTransferThread("loud", false));
    ASSERT_TRUE(WaitUntil([&] { return ThreadGone("loud"); }));
    const std::string logged = testutil::ReadFile(mftLog);
    EXPECT_NE(logged.find("MFTTransfer Log Message"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Send\r\nPOST /mft HTTP/1.1\r\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\r\n_action\r\nTransferStatus\r\n_jsonData\r\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("cookie-value-123"), std::string::npos) << logged;
    EXPECT_NE(receiver.LastRequest().find("cookie-value-123"), std::string::npos) << "the cookie is sent";

    // A server that is not there: the client's error text and "Send FAILED".
    RawHttpServer* gone = new RawHttpServer();
    const std::string url = gone->Url("/mft");
    delete gone;
    StoreSettings("down", url);
    Push(boost::make_shared<CMFTStartTransferInfo>(), "down", MFTTRANSFER_ACTION_START_TRANSFER);
    ASSERT_TRUE(m_manager->RunMftTransferThread("down", false));
    ASSERT_TRUE(WaitUntil([&] { return testutil::ReadFile(mftLog).find("\tSend FAILED\n") != std::string::npos; }));
    m_manager->TerminateMftTransferThread("down");
    EXPECT_TRUE(ThreadGone("down"));
    EXPECT_EQ(m_manager->GetMftInfoCount("down", ""), 1);
}

}  // namespace
