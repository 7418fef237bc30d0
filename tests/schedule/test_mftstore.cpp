#include "shared/store/CMFTDBManager.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/core/CPropertyDataBase.h"
#include "common/datamodel/CMFTFileInfo.h"
#include "common/datamodel/CMFTServerInfo.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "tests/schedule/StoreTestDb.h"
#include "tests/support/TestUtil.h"

namespace {

// A report whose JSON text the test chooses.
class TextReport : public CMFTTransferInfo {
public:
    TextReport(const std::string& transferId, eMFTTRANSFER_ACTION action, const std::wstring& text)
    {
        SetTransferId(transferId);
        SetAction(action);
        SetString(text);
    }
};

CMFTTransferInfoPtr Report(const std::string& transferId, eMFTTRANSFER_ACTION action, const std::wstring& text = L"{}")
{
    return CMFTTransferInfoPtr(new TextReport(transferId, action, text));
}

CMFTTransferInfoPtr FileReport(const std::string& transferId, eMFTTRANSFER_ACTION action, const std::string& fileId)
{
    boost::shared_ptr<CTransferFileInfo> file(new CTransferFileInfo());
    file->SetUniqueId(fileId);
    if (action == MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO) {
        boost::shared_ptr<CMFTServerInfo> report(new CMFTServerInfo());
        report->SetAction(action);
        report->SetTransferId(transferId);
        report->SetTransferFileInfo(file);
        report->CreateString();
        return report;
    }
    boost::shared_ptr<CMFTFileInfo> report(new CMFTFileInfo());
    report->SetAction(action);
    report->SetTransferId(transferId);
    report->SetFileInfo(file);
    report->CreateString();
    return report;
}

const auto START = MFTTRANSFER_ACTION_START_TRANSFER;
const auto UP_START = MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO;
const auto DOWN_START = MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO;
const auto DOWN_DONE = MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO;
const auto STATUS = MFTTRANSFER_ACTION_TRANSFER_STATUS;
const auto SERVER = MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO;
const auto FILELIST = MFTTRANSFER_ACTION_TRANSFER_FILELIST_INFO;
const auto UP_DONE = MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO;
const auto COMPLETE = MFTTRANSFER_ACTION_TRANSFER_COMPLETE;
const auto CANCEL = MFTTRANSFER_ACTION_TRANSFER_CANCEL;
const auto FAILED = MFTTRANSFER_ACTION_TRANSFER_ERROR;
const auto PAUSE = MFTTRANSFER_ACTION_TRANSFER_PAUSE;

class MftStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_agent.CreateMftTable(m_dir.path()));
        ASSERT_TRUE(m_agent.CreatePropertyDataTable(m_dir.path()));
        ASSERT_TRUE(m_tray.CreateMftTable(m_dir.path()));
        m_db.reset(new StoreTestDb(MftPath()));
    }
    std::string MftPath() const { return m_dir.path() + "/mftInfo/mftInfo"; }
    // "action:isEnableSend" of every row of the transfer, in idx order.
    std::vector<std::string> Rows(const std::string& transferId = "t")
    {
        return m_db->Column("SELECT action || ':' || ifnull(isEnableSend,'NULL') FROM mft_main_table WHERE "
                            "transferId='" +
                            transferId + "' ORDER BY idx");
    }
    int Idx(int nth, const std::string& transferId = "t")
    {
        return std::stoi(
            m_db->Column("SELECT idx FROM mft_main_table WHERE transferId='" + transferId + "' ORDER BY idx")[nth]);
    }

    testutil::TempDir m_dir;
    CMFTDBManager m_agent;  // the reporter's connection
    CMFTDBManager m_tray;   // the other program's connection to the same file
    std::unique_ptr<StoreTestDb> m_db;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(MftStoreTest, FilesAreCreatedPrivateAndReopenKeepsOneTable)
{
    EXPECT_EQ(testutil::FileMode(m_dir.path() + "/mftInfo"), 0700);
    EXPECT_EQ(testutil::FileMode(MftPath()), 0600);
    EXPECT_EQ(testutil::FileMode(m_dir.path() + "/mftInfo/propertyDataInfo"), 0600);
    EXPECT_EQ(m_db->One("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(m_agent.CreateMftTable(m_dir.path()));
    EXPECT_EQ(m_db->Column("SELECT name FROM pragma_table_info('mft_main_table')"),
              (Texts{"idx", "transferId", "action", "contents", "fileId", "isEnableSend"}));
}

TEST(MftStoreOpen, EveryOperationFailsWhileClosed)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("mftInfo"), "a file, not a folder");
    CMFTDBManager store;
    EXPECT_FALSE(store.CreateMftTable(dir.path()));
    EXPECT_FALSE(store.CreatePropertyDataTable(dir.path()));
    EXPECT_FALSE(store.InsertMftInfo(Report("t", START)));
    EXPECT_FALSE(store.InsertMftInfo("t", START, L"{}"));
    EXPECT_FALSE(store.UpdateEnableSend("t", "f", true));
    EXPECT_FALSE(store.UpdateTransferStatus("t", true));
    EXPECT_TRUE(store.GetMftInfo("t", "", 10).empty());
    EXPECT_FALSE(store.GetFirstMftInfo("t", ""));
    EXPECT_EQ(store.GetMftInfoCount("t", ""), 0);
    EXPECT_FALSE(store.ExistStartTransfer("t"));
    EXPECT_FALSE(store.RemoveMftInfo(1));
    EXPECT_FALSE(store.RemoveMftInfo(std::string("t")));
    EXPECT_FALSE(store.DeleteMftTable());
    EXPECT_FALSE(store.DropMftTable());
    EXPECT_FALSE(store.InsertPropertyData("t", std::make_shared<CPropertyDataBase>(), false));
    EXPECT_FALSE(store.GetPropertyData("t"));
    EXPECT_FALSE(store.RemovePropertyData("t"));
    EXPECT_FALSE(store.DeletePropertyDataTable());
    EXPECT_FALSE(store.DropPropertyDataTable());
    EXPECT_TRUE(store.GetTransferIds().empty());
    EXPECT_FALSE(store.InsertTransferError("t", true));
    EXPECT_FALSE(store.IsTransferId("t"));
}

TEST_F(MftStoreTest, ProgressReportsAreHeldOneAtATimeAndMerged)
{
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS, L"{\"p\":1}")));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS, L"{\"p\":2}")));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS, L"{\"p\":3}")));
    EXPECT_EQ(Rows(), (Texts{"4:1", "4:0"}));
    EXPECT_EQ(m_db->One("SELECT contents FROM mft_main_table ORDER BY idx DESC"), "{\"p\":3}");

    // After a final report a held progress row older than it is never merged into.
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", COMPLETE)));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS, L"{\"p\":4}")));
    EXPECT_EQ(Rows(), (Texts{"4:1", "4:0", "12:1", "4:0"}));
    EXPECT_EQ(m_db->One("SELECT contents FROM mft_main_table WHERE idx=" + std::to_string(Idx(1))), "{\"p\":3}");
    // Another transfer is independent.
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("u", STATUS)));
    EXPECT_EQ(Rows("u"), (Texts{"4:1"}));
}

TEST_F(MftStoreTest, KindsAndFileIdsOfStoredRows)
{
    struct Case {
        eMFTTRANSFER_ACTION action;
        bool file;
        const char* fileId;
    } cases[] = {{START, false, ""},       {FILELIST, false, ""}, {COMPLETE, false, ""},  {CANCEL, false, ""},
                 {FAILED, false, ""},      {PAUSE, false, ""},    {UP_START, true, "f1"}, {UP_START, true, "f1"},
                 {DOWN_START, true, "f2"}, {SERVER, true, "f3"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(m_tray.InsertMftInfo(c.file ? FileReport("t", c.action, c.fileId) : Report("t", c.action)));
    }
    EXPECT_EQ(m_db->Column("SELECT action || ':' || fileId || ':' || isEnableSend FROM mft_main_table ORDER BY idx"),
              (Texts{"0::1", "6::1", "12::1", "13::1", "14::1", "15::1", "1:f1:1", "1:f1:1", "2:f2:1", "5:f3:1"}));
    EXPECT_TRUE(m_agent.ExistStartTransfer("t"));
    EXPECT_FALSE(m_agent.ExistStartTransfer("other"));

    // The plain forms store sendable rows without a file id.
    ASSERT_TRUE(m_tray.InsertMftInfo("p", UP_DONE, L"{\"\u00e9\":1}"));
    CMFTInfoPtr info(new CMFTInfo());
    info->SetTransferId("p");
    info->SetMftAction(STATUS);
    info->SetIndex(999);
    ASSERT_TRUE(m_tray.InsertMftInfo(info));
    EXPECT_EQ(Rows("p"), (Texts{"10:1", "4:1"}));
    EXPECT_EQ(m_db->One("SELECT ifnull(fileId,'NULL') FROM mft_main_table WHERE transferId='p'"), "NULL");
    auto rows = m_agent.GetMftInfo("p", "", 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->GetContents(), L"{\"\u00e9\":1}");
    EXPECT_NE(rows[1]->GetIndex(), 999);
}

TEST_F(MftStoreTest, CompletionWaitsForItsStartAndIsReleasedWhenTheStartIsGone)
{
    for (auto pair : {std::make_pair(UP_START, UP_DONE), std::make_pair(DOWN_START, DOWN_DONE)}) {
        SCOPED_TRACE(pair.first);
        ASSERT_TRUE(m_agent.RemoveMftInfo(std::string("t")));
        ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", pair.first, "f")));
        ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", pair.second, "f")));
        ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", pair.second, "g")));  // no start stored
        EXPECT_EQ(Rows(), (Texts{std::to_string(pair.first) + ":1", std::to_string(pair.second) + ":0",
                                 std::to_string(pair.second) + ":1"}));
        EXPECT_EQ(m_agent.GetMftInfo("t", "", 10).size(), 2u);
        ASSERT_TRUE(m_agent.RemoveMftInfo(Idx(0)));  // the start was delivered
        EXPECT_EQ(Rows(), (Texts{std::to_string(pair.second) + ":1", std::to_string(pair.second) + ":1"}));
    }
    // With two start rows of one file, the completion waits for both.
    ASSERT_TRUE(m_agent.RemoveMftInfo(std::string("t")));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_START, "f")));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_START, "f")));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_DONE, "f")));
    ASSERT_TRUE(m_agent.RemoveMftInfo(Idx(0)));
    EXPECT_EQ(Rows(), (Texts{"1:1", "10:0"}));
    // The reporter's explicit release still works.
    ASSERT_TRUE(m_agent.UpdateEnableSend("t", "f", true));
    EXPECT_EQ(Rows(), (Texts{"1:1", "10:1"}));
}

// Delivered rows removed together release what removing them one by one would.
TEST_F(MftStoreTest, RowsRemovedTogetherReleaseAsOneByOne)
{
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", START)));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_START, "f")));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_START, "f")));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_DONE, "f")));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_START, "g")));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_DONE, "g")));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS)));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS)));  // held
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("u", STATUS)));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("u", STATUS)));
    EXPECT_EQ(Rows(), (Texts{"0:1", "1:1", "1:1", "10:0", "1:1", "10:0", "4:1", "4:0"}));
    // the start, both starts of f, the first progress rows of t and u, and an index that
    // is not there
    ASSERT_TRUE(m_agent.RemoveMftInfo(std::vector<int>{Idx(0), Idx(1), Idx(2), Idx(6), Idx(0, "u"), 999999}));
    EXPECT_EQ(Rows(), (Texts{"10:1", "1:1", "10:0", "4:1"}));
    EXPECT_EQ(Rows("u"), (Texts{"4:1"}));
    ASSERT_TRUE(m_agent.RemoveMftInfo(std::vector<int>{}));
    EXPECT_EQ(Rows(), (Texts{"10:1", "1:1", "10:0", "4:1"}));
}

// The orders in which the reporter's release and the other program's write can meet.
TEST_F(MftStoreTest, NoInterleavingLeavesAReportHeld)
{
    // Release before the delivered start row is deleted, the completion written in between.
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_START, "f")));
    ASSERT_TRUE(m_agent.UpdateEnableSend("t", "f", true));
    ASSERT_TRUE(m_tray.InsertMftInfo(FileReport("t", UP_DONE, "f")));
    ASSERT_TRUE(m_agent.RemoveMftInfo(Idx(0)));
    EXPECT_EQ(Rows(), (Texts{"10:1"}));
    ASSERT_TRUE(m_agent.RemoveMftInfo(Idx(0)));

    // The same for progress: the oldest progress row's release falls before its deletion.
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS)));
    ASSERT_TRUE(m_agent.UpdateTransferStatus("t", true));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS)));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", COMPLETE)));
    ASSERT_TRUE(m_agent.RemoveMftInfo(Idx(0)));
    EXPECT_EQ(Rows(), (Texts{"4:1", "12:1"}));

    // The final report goes once everything before it is delivered.
    const int final = Idx(1);
    EXPECT_TRUE(m_agent.GetFirstMftInfo("t", std::to_string(final)));
    ASSERT_TRUE(m_agent.RemoveMftInfo(Idx(0)));
    EXPECT_FALSE(m_agent.GetFirstMftInfo("t", "'" + std::to_string(final) + "'"));
    EXPECT_TRUE(m_agent.UpdateTransferStatus("t", true));  // no progress row: nothing to do
    EXPECT_EQ(Rows(), (Texts{"12:1"}));
}

TEST_F(MftStoreTest, ReadsHonourHoldFlagExclusionListAndLimit)
{
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", START)));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS)));
    ASSERT_TRUE(m_tray.InsertMftInfo(Report("t", STATUS)));  // held
    // A row written before the hold flag existed.
    ASSERT_TRUE(m_db->Exec("INSERT INTO mft_main_table (transferId, action, contents) VALUES ('t', 6, 'old')"));
    const std::string a = std::to_string(Idx(0)), b = std::to_string(Idx(1)), c = std::to_string(Idx(2)),
                      d = std::to_string(Idx(3));

    auto indexes = [](const std::vector<CMFTInfoPtr>& rows) {
        std::vector<int> out;
        for (const auto& row : rows)
            out.push_back(row->GetIndex());
        return out;
    };
    EXPECT_EQ(indexes(m_agent.GetMftInfo("t", "", 384)), (std::vector<int>{Idx(0), Idx(1), Idx(3)}));
    EXPECT_EQ(indexes(m_agent.GetMftInfo("t", "", 1)), (std::vector<int>{Idx(0)}));
    EXPECT_TRUE(m_agent.GetMftInfo("t", "", 0).empty());
    EXPECT_EQ(indexes(m_agent.GetMftInfo("t", "'" + a + "','" + d + "'", 384)), (std::vector<int>{Idx(1)}));
    EXPECT_EQ(indexes(m_agent.GetMftInfo("t", a + ",", 384)), (std::vector<int>{Idx(1), Idx(3)}));
    EXPECT_EQ(m_agent.GetMftInfoCount("t", ""), 4);
    EXPECT_EQ(m_agent.GetMftInfoCount("t", b), 3);
    EXPECT_EQ(m_agent.GetMftInfoCount("t", "'" + a + "','" + b + "','" + c + "','" + d + "'"), 0);
    auto first = m_agent.GetFirstMftInfo("t", "'" + a + "','" + b + "'");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetIndex(), Idx(2));  // held rows count here
    EXPECT_EQ(first->GetMftAction(), STATUS);
    EXPECT_EQ(first->GetTransferId(), "t");

    // Anything but a list of numbers reads nothing and changes nothing.
    for (const std::string bad : {"1) OR (1=1", "'1' OR '1'='1'", "x", ",", "1,,2", "'1"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(m_agent.GetMftInfo("t", bad, 384).empty());
        EXPECT_FALSE(m_agent.GetFirstMftInfo("t", bad));
        EXPECT_EQ(m_agent.GetMftInfoCount("t", bad), 0);
    }
    EXPECT_EQ(m_agent.GetMftInfoCount("t", ""), 4);
    EXPECT_EQ(m_agent.GetMftInfoCount("t' OR '1'='1", ""), 0);

    EXPECT_TRUE(m_agent.RemoveMftInfo(std::string("t")));
    EXPECT_EQ(m_agent.GetMftInfoCount("t", ""), 0);
    EXPECT_TRUE(m_agent.DeleteMftTable());
    EXPECT_TRUE(m_agent.DropMftTable());
    EXPECT_FALSE(m_agent.DropMftTable());
    EXPECT_TRUE(m_agent.CreateMftTable(m_dir.path()));
}

TEST(MftInfo, ActionNamesAndRowColumns)
{
    const std::map<int, std::wstring> names = {{0, L"StartTransfer"},         {1, L"StartUploadFileInfo"},
                                               {2, L"StartDownloadFileInfo"}, {3, L"DownloadCompleteFileInfo"},
                                               {4, L"TransferStatus"},        {5, L"TransferServerInfo"},
                                               {6, L"TransferFileListInfo"},  {10, L"UploadCompleteFileInfo"},
                                               {12, L"TransferStatus"},       {13, L"TransferStatus"},
                                               {14, L"TransferStatus"},       {15, L"TransferStatus"}};
    for (int code = -2; code <= 17; ++code) {
        auto it = names.find(code);
        EXPECT_EQ(CMFTInfo::GetMftActionToString(code), it == names.end() ? L"" : it->second) << code;
    }
    CMFTInfo info;
    EXPECT_EQ(info.GetIndex(), 0);
    EXPECT_EQ(info.GetRetryCount(), 0);
    info.SetValue("idx", "17");
    info.SetValue("action", "10");
    info.SetValue("contents", "{\"a\":\"\xC3\xA9\"}");
    info.SetValue("isEnableSend", "0");
    info.SetValue("idx", "1x");   // damaged: kept
    info.SetValue("action", "");  // damaged: kept
    EXPECT_EQ(info.GetIndex(), 17);
    EXPECT_EQ(info.GetMftAction(), UP_DONE);
    EXPECT_EQ(info.GetContents(), L"{\"a\":\"\u00e9\"}");
    info.IncRetryCount();
    EXPECT_EQ(info.GetRetryCount(), 1);
}

TEST_F(MftStoreTest, SendSettingsRoundTripAndErrorFlag)
{
    auto settings = std::make_shared<CPropertyDataBase>();
    const CPropertyDataBase defaults;
    settings->SetMFTServerUrl(L"https://mft.example/r?a='1';b=\u00e9");
    settings->SetBrowserInfo("browser; 'x'");
    settings->SetConnectTimeoutSecond(defaults.GetConnectTimeoutSecond() + 7);
    settings->SetSocketTimeoutSecond(defaults.GetSocketTimeoutSecond() + 9);
    settings->SetCharset("euc-kr");
    settings->SetUserAgent("agent/1.0 'quoted'");
    settings->SetCookie("a=b; c='d'");
    settings->SetJSessionId("SESSION1");
    settings->SetMFTTransferLog(!defaults.GetMFTTransferLog());
    ASSERT_TRUE(m_agent.InsertPropertyData("t1", settings, false));
    EXPECT_FALSE(m_agent.InsertPropertyData("t2", nullptr, false));

    auto loaded = m_agent.GetPropertyData("t1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetMFTServerUrl(), settings->GetMFTServerUrl());
    EXPECT_EQ(loaded->GetBrowserInfo(), settings->GetBrowserInfo());
    EXPECT_EQ(loaded->GetConnectTimeoutSecond(), settings->GetConnectTimeoutSecond());
    EXPECT_EQ(loaded->GetSocketTimeoutSecond(), settings->GetSocketTimeoutSecond());
    EXPECT_EQ(loaded->GetCharset(), "euc-kr");
    EXPECT_EQ(loaded->GetUserAgent(), settings->GetUserAgent());
    EXPECT_EQ(loaded->GetCookie(), settings->GetCookie());
    EXPECT_EQ(loaded->GetJSessionId(), "SESSION1");
    EXPECT_EQ(loaded->GetMFTTransferLog(), settings->GetMFTTransferLog());
    EXPECT_EQ(loaded->GetUploadSliceSize(), defaults.GetUploadSliceSize());
    EXPECT_FALSE(m_agent.GetPropertyData("unknown"));

    EXPECT_TRUE(m_agent.IsTransferId("t1"));
    ASSERT_TRUE(m_agent.InsertTransferError("t1", true));
    EXPECT_FALSE(m_agent.IsTransferId("t1"));
    ASSERT_TRUE(m_agent.InsertPropertyData("t1", settings, false));
    EXPECT_TRUE(m_agent.IsTransferId("t1"));

    // Damaged cells: the log is on only for "1"; a bad time-out keeps its default.
    StoreTestDb db(m_dir.path() + "/mftInfo/propertyDataInfo");
    ASSERT_TRUE(
        db.Exec("INSERT INTO mft_propertyData_table (transferId, log, connectTimeout) VALUES ('d', 'word', 'x')"));
    ASSERT_TRUE(db.Exec("INSERT INTO mft_propertyData_table (transferId, log) VALUES ('', '1')"));
    ASSERT_TRUE(db.Exec("INSERT INTO mft_propertyData_table (transferId, log) VALUES (NULL, '2')"));
    auto damaged = m_agent.GetPropertyData("d");
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->GetMFTTransferLog());
    EXPECT_EQ(damaged->GetConnectTimeoutSecond(), defaults.GetConnectTimeoutSecond());
    EXPECT_EQ(m_agent.GetTransferIds(), (std::set<std::string>{"d", "t1"}));

    EXPECT_TRUE(m_agent.RemovePropertyData("t1"));
    EXPECT_TRUE(m_agent.RemovePropertyData("t1"));
    EXPECT_FALSE(m_agent.GetPropertyData("t1"));
    EXPECT_TRUE(m_agent.DeletePropertyDataTable());
    EXPECT_TRUE(m_agent.GetTransferIds().empty());
    EXPECT_TRUE(m_agent.DropPropertyDataTable());
    EXPECT_FALSE(m_agent.DropPropertyDataTable());
}

// A second process writes a transfer's reports while this one delivers them the way the
// reporter does; every report, the final one last, must get out.
TEST(MftStoreProcesses, ConcurrentWriterAndReporterDeliverEverything)
{
    testutil::TempDir dir;
    const int files = 60;
    {
        CMFTDBManager setup;
        ASSERT_TRUE(setup.CreateMftTable(dir.path()));
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        {
            CMFTDBManager tray;
            if (!tray.CreateMftTable(dir.path()))
                _exit(100);
            // An insert that met the reader's lock past the 500 ms busy time-out failed and
            // wrote nothing (a busy machine gets there): it is tried again, as a caller would.
            auto insert = [&tray](const CMFTTransferInfoPtr& report) {
                return testutil::Eventually([&] { return tray.InsertMftInfo(report); });
            };
            for (int i = 0; i < files; ++i) {
                const std::string fileId = "f" + std::to_string(i);
                failures += !insert(FileReport("t", UP_START, fileId));
                failures += !insert(Report("t", STATUS, L"{\"n\":" + std::to_wstring(i) + L"}"));
                failures += !insert(FileReport("t", UP_DONE, fileId));
            }
            failures += !insert(Report("t", COMPLETE));
        }
        _exit(failures > 99 ? 99 : failures);
    }

    CMFTDBManager agent;
    ASSERT_TRUE(agent.CreateMftTable(dir.path()));
    std::map<int, int> delivered;  // action -> count
    bool finalSent = false;
    bool childDone = false;
    int status = 0;
    // Rounds until the final report went, however slowly the writer gets its turns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int round = 0; !finalSent && std::chrono::steady_clock::now() < deadline; ++round) {
        if (!childDone && waitpid(child, &status, WNOHANG) == child)
            childDone = true;
        for (const auto& row : agent.GetMftInfo("t", "", 384)) {
            const auto action = row->GetMftAction();
            if (action == COMPLETE) {
                // The final report waits for every other row of the transfer.
                if (agent.GetFirstMftInfo("t", std::to_string(row->GetIndex())))
                    continue;
            }
            // A removal that met the writer's lock leaves the row for a later round.
            if (!agent.RemoveMftInfo(row->GetIndex()))
                continue;
            if (action == COMPLETE)
                finalSent = true;
            // The flags that release the rows after it, written until the lock lets them.
            testutil::Eventually([&] {
                return (action != UP_START || agent.UpdateEnableSend("t", row->GetFileId(), true)) &&
                       (action != STATUS || agent.UpdateTransferStatus("t", true));
            });
            ++delivered[action];
        }
        if (round % 50 == 0)
            usleep(1000);
    }
    if (!childDone)
        waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "inserts of the writer failed";
    EXPECT_TRUE(finalSent);
    EXPECT_EQ(delivered[UP_START], files);
    EXPECT_EQ(delivered[UP_DONE], files);
    EXPECT_GE(delivered[STATUS], 1);
    EXPECT_EQ(agent.GetMftInfoCount("t", ""), 0);
}
