#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "shared/requests/CTransferBaseInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "tests/support/TestUtil.h"

namespace {

// The indexes a fresh store makes beside the keys: the look-ups of large jobs need them.
const char* const kKeptFileIndexes =
    "transferDownloadFileInfo_table_corvaneFilePath,transferDownloadFileInfo_table_downloadFullPath,"
    "transferDownloadFileInfo_table_url,transferFileInfo_table_filePath";
const char* const kKeptSliceIndexes =
    "transferDownloadFileSlice_table_corvaneFilePath,transferDownloadFileSlice_table_uniqueId,"
    "transferFileSlice_table_uniqueId";

class RawDb {
public:
    explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &m_db); }
    ~RawDb() { sqlite3_close(m_db); }
    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    std::string Value(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        std::string out = "<error>";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                out = text ? reinterpret_cast<const char*>(text) : "<null>";
            } else {
                out = "<none>";
            }
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::vector<std::string> Columns(const std::string& table)
    {
        std::vector<std::string> names;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        }
        sqlite3_finalize(stmt);
        return names;
    }

private:
    sqlite3* m_db = nullptr;
};

// Files as an older version made them: only the columns of the create step.
void WriteOldStore(const std::string& dir)
{
    ASSERT_EQ(testutil::Shell("mkdir -p '" + dir + "/transferInfo'"), 0);
    {
        RawDb db(dir + "/transferInfo/transferInfo");
        ASSERT_TRUE(db.Exec(
            "CREATE TABLE transferBaseInfo_table (transferId TEXT PRIMARY KEY, requestParams TEXT, "
            "transferInfoType INTEGER, firstTransferTime TEXT, lastTransferTime TEXT, retryTransferCount INTEGER, "
            "action TEXT, transferServer TEXT, monitorServer TEXT, responseServer TEXT, rootPath TEXT, savePath TEXT, "
            "dataSubDir TEXT, monitoringPath TEXT, userId TEXT, userPart TEXT, serverHost TEXT, serverId TEXT, "
            "serverGroupId TEXT, duplicationFile INTEGER, targetSubMode TEXT, inputDir TEXT, specificFile INTEGER, "
            "regularExpression TEXT, ignoreCase INTEGER, security INTEGER, integritySlice TEXT, integrityFile TEXT, "
            "callbackUrl TEXT, callbackExecute TEXT, callbackRequestBody TEXT, mftExtraData TEXT, isUpload INTEGER, "
            "isStream INTEGER, product TEXT);"
            "CREATE TABLE transferInfo_table (transferId TEXT PRIMARY KEY, jsonRequestParams TEXT);"
            "CREATE TABLE sendTransferInfo_table (transferId TEXT PRIMARY KEY, senderId TEXT, receiverId TEXT, "
            "receiverCommandUrl TEXT, jsonRequestParams TEXT, fileCount INTEGER, totalFileSize TEXT);"
            "INSERT INTO transferBaseInfo_table (transferId, transferInfoType, firstTransferTime, lastTransferTime, "
            "retryTransferCount, action, duplicationFile, specificFile, ignoreCase, security, isUpload, isStream) "
            "VALUES ('old-send', 5, '2020-Jan-02 03:04:05', '2020-01-02 03:04:06', 2, 'send', 0, 0, 0, 0, 1, 0);"
            "INSERT INTO sendTransferInfo_table VALUES ('old-send', 's', 'r', 'http://127.0.0.1/c', '{}', 1, '10');"));
    }
    {
        RawDb db(dir + "/transferInfo/transferFileInfo");
        ASSERT_TRUE(db.Exec(
            "CREATE TABLE transferFileInfo_table (uniqueId TEXT PRIMARY KEY, transferId TEXT, controlId TEXT, "
            "rowId TEXT, url TEXT, fileName TEXT, filePath TEXT, fileSize TEXT, integrity TEXT, isFolder INTEGER, "
            "isCompress INTEGER, isCrypt INTEGER, postData TEXT, newFileName TEXT, sliceSize TEXT, "
            "transferBytes TEXT, serverHost TEXT, serverId TEXT, serverGroupId TEXT, serverLatitude TEXT, "
            "serverLongitude TEXT, isTransferStart INTEGER, isTransferCompleted INTEGER, isTransferCancel INTEGER, "
            "isTransferError INTEGER, isSendMFTCompletedFile INTEGER, isSignalAttachFileCompleted INTEGER, "
            "folderName TEXT, dropId TEXT, serverFilePath TEXT, rootFolderName TEXT, customValue TEXT);"
            "CREATE TABLE transferDownloadFileInfo_table (uniqueId TEXT PRIMARY KEY, transferId TEXT, "
            "controlId TEXT, rowId TEXT, url TEXT, fileName TEXT, filePath TEXT, fileSize TEXT, integrity TEXT, "
            "isFolder INTEGER, isCompress INTEGER, isCrypt INTEGER, postData TEXT, newFileName TEXT, folderName TEXT, "
            "sliceSize TEXT, transferBytes TEXT, serverHost TEXT, serverId TEXT, serverGroupId TEXT, "
            "serverLatitude TEXT, serverLongitude TEXT, isTransferStart INTEGER, isTransferCompleted INTEGER, "
            "isTransferCancel INTEGER, isTransferError INTEGER, isSendMFTCompletedFile INTEGER, execute INTEGER, "
            "firstSchedule INTEGER, createdSliceSize TEXT, downloadPath TEXT, downloadFullPath TEXT, "
            "corvaneFileName TEXT, corvaneFilePath TEXT);"
            "INSERT INTO transferFileInfo_table (uniqueId, transferId) VALUES ('up-old', 'old-send');"
            "INSERT INTO transferDownloadFileInfo_table (uniqueId, transferId) VALUES ('down-old', 'x');"));
    }
    {
        RawDb db(dir + "/transferInfo/transferFileSlice");
        ASSERT_TRUE(db.Exec(
            "CREATE TABLE transferFileSlice_table (fileSliceId TEXT PRIMARY KEY, transferId TEXT, uniqueId TEXT, "
            "transferStartOffset TEXT, transferEndOffset TEXT, totalTransferBytes TEXT, transferBytes TEXT, "
            "isTransferCompleted INTEGER, startOffset TEXT, endOffset TEXT, beginning TEXT, last TEXT);"));
    }
    {
        RawDb db(dir + "/transferInfo/domain");
        ASSERT_TRUE(db.Exec("CREATE TABLE domain_table (domain TEXT PRIMARY KEY, transferId TEXT, fileInfo TEXT);"
                            "INSERT INTO domain_table VALUES ('old.test', 'old-up', '[]');"));
    }
}

TEST(StoreUpgrade, OlderFilesGainEveryColumnAndOldRowsReadDefaults)
{
    testutil::TempDir dir;
    WriteOldStore(dir.path());
    CTransferInfoDBManager store;
    ASSERT_TRUE(store.CreateTable(dir.path()));

    RawDb requests(dir.path() + "/transferInfo/transferInfo");
    EXPECT_EQ(requests.Columns("transferBaseInfo_table").size(), 61u);
    EXPECT_EQ(requests.Columns("sendTransferInfo_table").size(), 12u);
    EXPECT_EQ(requests.Columns("DuplicationInfo_table").size(), 3u);
    EXPECT_EQ(requests.Value("SELECT retryCount||','||retryDelay||','||socketTimeoutSecond||','||isHighSpeed||','||"
                             "sliceSize||','||isStopRetry||','||(nId IS NULL) FROM transferBaseInfo_table"),
              "10,5,60,1,0,0,1");
    EXPECT_EQ(requests.Value("SELECT isNotifyTransferStart||isNotifyTransferCompleted FROM sendTransferInfo_table"),
              "11");
    RawDb files(dir.path() + "/transferInfo/transferFileInfo");
    EXPECT_EQ(files.Columns("transferFileInfo_table").size(), 43u);
    EXPECT_EQ(files.Columns("transferDownloadFileInfo_table").size(), 37u);
    EXPECT_EQ(files.Value("SELECT isFirstTransferCompleted||isShouldTransferPass FROM transferFileInfo_table"), "10");
    EXPECT_EQ(files.Value("SELECT isFirstTransferCompleted FROM transferDownloadFileInfo_table"), "1");
    RawDb slices(dir.path() + "/transferInfo/transferFileSlice");
    EXPECT_EQ(slices.Columns("transferFileSlice_table").size(), 15u);
    EXPECT_EQ(slices.Columns("transferDownloadFileSlice_table").size(), 15u);
    RawDb domains(dir.path() + "/transferInfo/domain");
    EXPECT_EQ(domains.Value("SELECT isUpload FROM domain_table"), "1");

    // The old request reloads with the defaults of the added columns.
    CTransferInfoDBManager::CTransferBaseInfoPtr info = store.GetTransferInfo("old-send");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetTransferInfoType(), 5);
    EXPECT_EQ(info->GetRetryCount(), 10);
    EXPECT_EQ(info->GetRetryDelay(), 5);
    EXPECT_EQ(info->GetSocketTimeoutSecond(), 60);
    EXPECT_TRUE(info->IsHighSpeed());
    EXPECT_EQ(info->GetRetryTransferCount(), 2);
    std::string id;
    std::wstring fileInfo;
    EXPECT_TRUE(store.GetDomainInfo(L"old.test", id, fileInfo, true));
    EXPECT_EQ(id, "old-up");

    // A second run changes nothing and still succeeds.
    ASSERT_TRUE(store.CreateTable(dir.path()));
    EXPECT_EQ(requests.Columns("transferBaseInfo_table").size(), 61u);
    EXPECT_EQ(requests.Value("SELECT COUNT(*) FROM transferBaseInfo_table"), "1");
}

// The key columns of a table, in key order.
std::string KeyOf(RawDb& db, const std::string& table)
{
    return db.Value("SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('" + table +
                    "') WHERE pk > 0 ORDER BY pk)");
}

// Indexes made by statements (the keys' own indexes have no statement), sorted.
std::string MadeIndexes(RawDb& db)
{
    return db.Value("SELECT coalesce(group_concat(name), '') FROM (SELECT name FROM sqlite_master "
                    "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)");
}

// A fresh store keys every table by its first column alone, domain_table by the domain, and
// has only the kept indexes; a domain file of any older key is rebuilt with that key, keeping
// the row a domain wrote last; a write replaces the domain's row whatever its direction.
TEST(StoreUpgrade, DomainTableKeyedByTheDomainAlone)
{
    {
        SCOPED_TRACE("fresh store");
        testutil::TempDir dir;
        CTransferInfoDBManager store;
        ASSERT_TRUE(store.CreateTable(dir.path()));
        RawDb domains(dir.path() + "/transferInfo/domain");
        EXPECT_EQ(KeyOf(domains, "domain_table"), "domain");
        EXPECT_EQ(domains.Columns("domain_table"),
                  (std::vector<std::string>{"domain", "transferId", "fileInfo", "isUpload"}));
        RawDb requests(dir.path() + "/transferInfo/transferInfo");
        EXPECT_EQ(KeyOf(requests, "transferBaseInfo_table"), "transferId");
        RawDb files(dir.path() + "/transferInfo/transferFileInfo");
        EXPECT_EQ(KeyOf(files, "transferDownloadFileInfo_table"), "uniqueId");
        RawDb slices(dir.path() + "/transferInfo/transferFileSlice");
        EXPECT_EQ(KeyOf(slices, "transferDownloadFileSlice_table"), "fileSliceId");
        EXPECT_EQ(MadeIndexes(requests), "");
        EXPECT_EQ(MadeIndexes(files), kKeptFileIndexes);
        EXPECT_EQ(MadeIndexes(slices), kKeptSliceIndexes);
        EXPECT_EQ(MadeIndexes(domains), "");
    }

    // Rows in the order they were written: with the direction in the key a domain held an
    // upload row and a download row, and REPLACE moved a rewritten row to the end.
    const char* const twoColumnKey =
        "CREATE TABLE domain_table (domain TEXT, transferId TEXT, fileInfo TEXT, isUpload INTEGER DEFAULT 1, "
        "PRIMARY KEY (domain, isUpload));"
        "INSERT INTO domain_table VALUES ('a.test', 'up-a', '[1]', 1);"
        "INSERT INTO domain_table VALUES ('b.test', 'down-b', '[2]', 0);"
        "INSERT INTO domain_table VALUES ('a.test', 'down-a', '[3]', 0);"
        "INSERT INTO domain_table VALUES ('b.test', 'up-b', '[4]', 1);"
        "INSERT INTO domain_table VALUES ('c.test', 'down-c', '[5]', 0);"
        "REPLACE INTO domain_table VALUES ('a.test', 'up-a2', '[6]', 1);"
        "INSERT INTO domain_table VALUES ('A.test', 'up-A', '[7]', 1);";
    const struct {
        const char* name;
        const char* schema;
        std::vector<std::string> rows;  // domain|transferId|fileInfo|isUpload, by domain
    } cases[] = {
        {"domain and direction",
         twoColumnKey,
         {"A.test|up-A|[7]|1", "a.test|up-a2|[6]|1", "b.test|up-b|[4]|1", "c.test|down-c|[5]|0"}},
        {"domain alone, no direction column",
         "CREATE TABLE domain_table (domain TEXT PRIMARY KEY, transferId TEXT, fileInfo TEXT);"
         "INSERT INTO domain_table VALUES ('a.test', 'old-up', '[1]');",
         {"a.test|old-up|[1]|1"}},
        {"domain alone",
         "CREATE TABLE domain_table (domain TEXT PRIMARY KEY, transferId TEXT, fileInfo TEXT, "
         "isUpload INTEGER DEFAULT 1);"
         "INSERT INTO domain_table VALUES ('a.test', 'down-a', '[1]', 0);"
         "INSERT INTO domain_table VALUES ('b.test', 'up-b', '[2]', 1);",
         {"a.test|down-a|[1]|0", "b.test|up-b|[2]|1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir dir;
        ASSERT_EQ(testutil::Shell("mkdir -p '" + dir.path() + "/transferInfo'"), 0);
        {
            RawDb db(dir.path() + "/transferInfo/domain");
            ASSERT_TRUE(db.Exec(c.schema));
        }
        CTransferInfoDBManager store;
        ASSERT_TRUE(store.CreateTable(dir.path()));
        RawDb domains(dir.path() + "/transferInfo/domain");
        const std::string rowsSql =
            "SELECT group_concat(row, ';') FROM (SELECT domain||'|'||transferId||'|'||fileInfo||'|'||isUpload AS row "
            "FROM domain_table ORDER BY domain)";
        std::string expected;
        for (const std::string& row : c.rows)
            expected += (expected.empty() ? "" : ";") + row;
        EXPECT_EQ(domains.Value(rowsSql), expected);
        EXPECT_EQ(KeyOf(domains, "domain_table"), "domain");
        EXPECT_EQ(domains.Columns("domain_table"),
                  (std::vector<std::string>{"domain", "transferId", "fileInfo", "isUpload"}));
        EXPECT_EQ(domains.Value("SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'"), "domain_table");

        // The file is read and written with the one key; opening it again changes nothing.
        std::string id;
        std::wstring files;
        bool aUpload = false;
        for (const std::string& row : c.rows) {
            if (row.rfind("a.test|", 0) == 0)
                aUpload = row.back() == '1';
        }
        ASSERT_TRUE(store.GetDomainInfo(L"a.test", id, files, aUpload));
        EXPECT_FALSE(store.GetDomainInfo(L"a.test", id, files, !aUpload));
        ASSERT_TRUE(store.InsertDomainInfo(L"a.test", "new-down", L"[9]", false));
        EXPECT_FALSE(store.GetDomainInfo(L"a.test", id, files, true));
        ASSERT_TRUE(store.GetDomainInfo(L"a.test", id, files, false));
        EXPECT_EQ(id, "new-down");
        EXPECT_EQ(files, L"[9]");
        ASSERT_TRUE(store.InsertDomainInfo(L"a.test", "new-up", L"[10]", true));
        EXPECT_FALSE(store.GetDomainInfo(L"a.test", id, files, false));
        EXPECT_EQ(domains.Value("SELECT COUNT(*) FROM domain_table WHERE domain = 'a.test'"), "1");
        const std::string before = domains.Value(rowsSql);
        CTransferInfoDBManager again;
        ASSERT_TRUE(again.CreateTable(dir.path()));
        EXPECT_EQ(domains.Value(rowsSql), before);
        EXPECT_EQ(KeyOf(domains, "domain_table"), "domain");
    }
}

TEST(StoreUpgrade, FreshDirectoryGetsPrivateFolderAndFourFiles)
{
    testutil::TempDir dir;
    std::string base = dir.file("a/b");
    CTransferInfoDBManager store;
    ASSERT_TRUE(store.CreateTable(base));
    EXPECT_EQ(testutil::FileMode(base + "/transferInfo"), 0700);
    for (const char* name : {"transferInfo", "transferFileInfo", "transferFileSlice", "domain"}) {
        EXPECT_EQ(testutil::FileMode(base + "/transferInfo/" + name), 0600) << name;
    }
    EXPECT_EQ(testutil::FileMode(base + "/store.key"), 0600);
    RawDb db(base + "/transferInfo/transferInfo");
    EXPECT_EQ(db.Value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.Value("PRAGMA auto_vacuum"), "1");
}

TEST(StoreUpgrade, OneUnopenableFileLeavesTheOthersWorking)
{
    testutil::TempDir dir;
    ASSERT_EQ(testutil::Shell("mkdir -p '" + dir.path() + "/transferInfo/domain'"), 0);
    CTransferInfoDBManager store;
    EXPECT_FALSE(store.CreateTable(dir.path()));
    EXPECT_FALSE(store.InsertDomainInfo(L"d.test", "t", L"[]", true));
    EXPECT_TRUE(store.InsertDuplicationInfo("t", true, 1));
    EXPECT_TRUE(store.RemoveUploadFileInfo("t"));
    EXPECT_TRUE(store.DeleteFileSliceTable());
}

TEST(StoreUpgrade, TableWideOperations)
{
    testutil::TempDir dir;
    CTransferInfoDBManager store;
    ASSERT_TRUE(store.CreateTable(dir.path()));
    ASSERT_TRUE(store.InsertDuplicationInfo("t", true, 1));
    RawDb db(dir.path() + "/transferInfo/transferInfo");
    ASSERT_TRUE(db.Exec("INSERT INTO transferBaseInfo_table (transferId) VALUES ('t')"));
    EXPECT_TRUE(store.DeleteTransferInfoTable());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferBaseInfo_table"), "0");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM DuplicationInfo_table"), "1");

    EXPECT_TRUE(store.DropTransferInfoTable());
    EXPECT_FALSE(store.DropTransferInfoTable());  // the tables are gone
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM DuplicationInfo_table"), "1");
    EXPECT_TRUE(store.DropFileInfoTable());
    EXPECT_TRUE(store.DropFileSliceTable());
    EXPECT_TRUE(store.DropDomainTable());
    EXPECT_FALSE(store.DropDomainTable());
    ASSERT_TRUE(store.CreateTable(dir.path()));
    RawDb files(dir.path() + "/transferInfo/transferFileInfo");
    EXPECT_EQ(files.Columns("transferFileInfo_table").size(), 43u);
    EXPECT_TRUE(store.DeleteFileInfoTable());
    EXPECT_TRUE(store.DeleteDomainTable());
}

TEST(StoreUpgrade, ManagerAfterFreeInstanceIsClosedUntilCreated)
{
    testutil::TempDir dir;
    boost::shared_ptr<CTransferInfoDBManager> first = CTransferInfoDBManager::Instance();
    EXPECT_EQ(first, CTransferInfoDBManager::Instance());
    ASSERT_TRUE(first->CreateTable(dir.path()));
    CTransferInfoDBManager::FreeInstance();
    EXPECT_TRUE(first->InsertDuplicationInfo("kept", true, 1));  // a holder keeps it open
    boost::shared_ptr<CTransferInfoDBManager> second = CTransferInfoDBManager::Instance();
    EXPECT_NE(first, second);
    EXPECT_FALSE(second->InsertDuplicationInfo("t", true, 1));
    EXPECT_TRUE(second->GetTransferIdList().empty());
    CTransferInfoDBManager::FreeInstance();
}

}  // namespace
