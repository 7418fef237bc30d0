/*
 * Runs CTransferInfoDBManager against real SQLite files in a temporary directory and checks what
 * it writes, reloads, refuses and removes. Builders at the top make request, upload and download
 * records with awkward values. A test saves them through one manager, reads them back mostly
 * through a second manager on the same files, and compares both sides as text made by the
 * describing helpers. A plain SQLite connection beside the manager shows what was really committed
 * and installs triggers that force failures. The last tests leave the fixture to fork a second
 * process, to spoil the key file and to start from files with wide modes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDecryptFileInfo.h"
#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/CDownloadFileInfo.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CRealTimeTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/store/CTransferInfoDBManager.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "tests/support/TestUtil.h"

namespace {

typedef boost::shared_ptr<CTransferBaseInfo> InfoPtr;

// Direct access to one store file, for checks and for forcing failures.
class RawDb {
public:
    // SQLite creates a missing file and reports little at open, so a wrong path shows up as
    // failing statements and not here. The busy timeout lets a check wait up to 2000 ms for a lock
    // the manager holds.
    explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &m_db), sqlite3_busy_timeout(m_db, 2000); }
    // Closing succeeds because Value finalizes its statement before it returns; with a statement
    // still pending, sqlite3_close would refuse and keep the connection open.
    ~RawDb() { sqlite3_close(m_db); }
    // Runs the statements of the text in order and stops at the first that fails, so true means
    // that the whole text ran.
    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // First column of the first row; "<none>" without a row, "<null>" for NULL.
    std::string Value(const std::string& sql)
    {
        // Stays null when the prepare fails, and sqlite3_finalize does nothing on null, so one
        // finalize below serves both outcomes.
        sqlite3_stmt* stmt = nullptr;
        // Kept when the statement cannot be prepared, for example when its table is missing, so
        // that a broken query cannot pass for an empty result.
        std::string out = "<error>";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                // SQLite converts numbers to text here, which is why counts are compared as
                // strings such as "2". The pointer belongs to the statement, so the text is copied
                // before the finalize.
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                out = text ? reinterpret_cast<const char*>(text) : "<null>";
            } else {
                // Reached on any step result other than a row.
                out = "<none>";
            }
        }
        // Also ends the read of this connection, so the next call sees what the manager has
        // committed since, even on a RawDb that stays open through a test.
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

// Gives each test a store of its own in a fresh directory, so that row counts over whole tables
// are exact.
class TransferStoreTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use m_store without
    // checking that it opened.
    void SetUp() override
    {
        m_store.reset(new CTransferInfoDBManager());
        ASSERT_TRUE(m_store->CreateTable(m_dir.path()));
    }
    // A second manager over the same files, as after a restart.
    boost::shared_ptr<CTransferInfoDBManager> Reopen()
    {
        // The first manager stays open beside this one. What the new one returns can therefore
        // come only from the files, not from anything the first still holds in memory.
        boost::shared_ptr<CTransferInfoDBManager> store(new CTransferInfoDBManager());
        EXPECT_TRUE(store->CreateTable(m_dir.path()));
        return store;
    }
    // The folder and one of the files in it share a name: DbPath("transferInfo") ends in
    // "/transferInfo/transferInfo".
    std::string DbPath(const std::string& name) const { return m_dir.path() + "/transferInfo/" + name; }

    // Declared before m_store, so it is destroyed after it: the manager ends while its directory
    // object still exists.
    testutil::TempDir m_dir;
    boost::shared_ptr<CTransferInfoDBManager> m_store;
};

// ---------------------------------------------------------------- requests

void FillCommon(CTransferBaseInfo& info, const std::string& id)
{
    // The values are chosen to break careless storage: quotes, non-ASCII letters, numbers beyond
    // 32 bits, and flags of both values. Several tests rely on particular ones, so look for their
    // uses before changing any.
    info.SetTransferId(id);
    // The stored text is {"k":"it's \"quoted\""}, with a single quote that would end an SQL
    // literal and escaped double quotes that must survive as JSON.
    info.SetRequestParams(L"{\"k\":\"it's \\\"quoted\\\"\"}");
    info.SetFirstTransferTime(boost::posix_time::time_from_string("2024-03-05 10:00:00"));
    // Has microseconds while the first transfer time has none, so both text forms of a time are
    // stored; the round-trip test checks the two column values.
    info.SetLastTransferTime(boost::posix_time::time_from_string("2024-03-05 11:22:33.123456"));
    info.SetRetryTransferCount(-1);
    // Read back by name elsewhere: the failed-save test expects "upload" to survive a save that
    // tried to write "changed".
    info.SetAction(L"upload");
    info.SetTransferServer(L"http://127.0.0.1/t");
    info.SetMonitorServer(L"http://127.0.0.1/m");
    info.SetResponseServer(L"http://127.0.0.1/r");
    info.SetRootPath(L"/root/it's");
    info.SetSavePath(L"/save/\u00e9t\u00e9");
    info.SetDataSubDir(L"sub");
    info.SetMonitoringPath(L"/mon");
    info.SetUserId(L"user-1");
    info.SetUserPart(L"part");
    info.SetServerHost(L"host");
    info.SetServerId(L"sid");
    info.SetServerGroupId(L"gid");
    info.SetDuplicationFile(static_cast<eDuplicationFile>(2));
    info.SetTargetSubMode(L"mode");
    info.SetInputDir(L"/in");
    info.SetSpecificFile(SPECIFIC_FILE_NAME);
    info.SetRegularExpression(L"*.txt");
    info.SetIgnoreCase(true);
    info.SetIsCrypt(true);
    info.SetIntegritySlice(L"md5");
    // One text field is left empty so that the round trip covers an empty value too.
    info.SetIntegrityFile(L"");
    info.SetCallbackUrl(L"http://127.0.0.1/cb");
    info.SetCallbackExecute(L"run");
    info.SetCallbackRequestBody(L"body");
    info.SetMftExtraData(L"{\"a\":1}");
    // With an argument these Is... methods set the flag; the same name without one reads it, as
    // Describe does.
    info.IsStream(true);
    info.IsHighSpeed(false);
    info.SetProduct(L"prod");
    info.SetDomain(L"example.test");
    // Above the 32-bit range: a column or conversion cut to 32 bits would give 705032704 and the
    // comparison would fail.
    info.SetSliceSize(5000000000LL);
    info.SetSessionCount(4);
    info.IsSliceTransfer(true);
    info.IsViaTransfer(true);
    info.IsPresignedUrl(true);
    info.SetSocketTimeoutSecond(90);
    info.SetSocketTimeoutSecondsPerBytes(3);
    info.SetSocketTimeoutBytes(6000000000ULL);
    info.SetNetworkId(L"net-user");
    // A non-ASCII letter and a quote make sure that the password passes through text conversion
    // and protection unchanged.
    info.SetNetworkPassword(L"p\u00e4ss'word");
    info.SetCookie("a=b; c=d");
    info.IsProxy(true);
    info.SetPostData(L"{\"field\":\"value\"}");
    info.SetRetryCount(7);
    info.SetRetryDelay(9);
    info.SetFileListUrl(L"http://127.0.0.1/list");
    info.SetServerInfoUrl(L"http://127.0.0.1/info");
    info.SetTargetDeviceId(L"device");
    info.SetCharset("EUC-KR");
    info.SetLimitRate(100);
    // The flags test starts from this true and from the false of the next line, without setting
    // either itself.
    info.IsSentFileInfoList(true);
    info.IsStopRetry(false);
    info.SetMaxRetryTransferCount(3);
    info.IsRetryTransfer(true);
}

// Every stored field of a record, kind fields included, as one comparable text.
std::string Describe(const CTransferBaseInfo& info)
{
    // Built as wide text, with UTF-8 fields widened on the way in and the result narrowed at the
    // end, so a mismatch prints as one readable string. A stored field that is left out here would
    // go unchecked in the round trip, so a new column needs an entry.
    std::wostringstream out;
    out << Utf8ToWide(info.GetTransferId()) << L"|" << info.GetRequestParamse() << L"|"
        << static_cast<int>(info.GetTransferInfoType()) << L"|"
        << Utf8ToWide(boost::posix_time::to_simple_string(info.GetFirstTransferTime())) << L"|"
        << Utf8ToWide(boost::posix_time::to_simple_string(info.GetLastTransferTime())) << L"|"
        << info.GetRetryTransferCount() << L"|" << info.GetAction() << L"|" << info.GetTransferServer() << L"|"
        << info.GetMonitorServer() << L"|" << info.GetResponseServer() << L"|" << info.GetRootPath() << L"|"
        << info.GetSavePath() << L"|" << info.GetDataSubDir() << L"|" << info.GetMonitoringPath() << L"|"
        << info.GetUserId() << L"|" << info.GetUserPart() << L"|" << info.GetServerHost() << L"|" << info.GetServerId()
        << L"|" << info.GetServerGroupId() << L"|" << static_cast<int>(info.GetDuplicationFile()) << L"|"
        << info.GetTargetSubMode() << L"|" << info.GetInputDir() << L"|" << static_cast<int>(info.GetSpecificFile())
        << L"|" << info.GetRegularExpression() << L"|" << info.GetIgnoreCase() << info.GetIsCrypt() << L"|"
        << info.GetIntegritySlice() << L"|" << info.GetIntegrityFile() << L"|" << info.GetCallbackUrl() << L"|"
        << info.GetCallbackExecute() << L"|" << info.GetCallbackRequestBody() << L"|" << info.GetMftExtraDataToString()
        << L"|" << info.IsUpload() << info.IsStream() << info.IsHighSpeed() << L"|" << info.GetProduct() << L"|"
        << info.GetDomain() << L"|" << info.GetSliceSize() << L"|" << info.GetSessionCount() << L"|"
        << info.IsSliceTransfer() << info.IsViaTransfer() << info.IsPresignedUrl() << L"|"
        << info.GetSocketTimeoutSecond() << L"|" << info.GetSocketTimeoutSecondsPerBytes() << L"|"
        << info.GetSocketTimeoutBytes() << L"|" << info.GetNetworkId() << L"|" << info.GetNetworkPassword() << L"|"
        << Utf8ToWide(info.GetCookie()) << L"|" << info.IsProxy() << L"|" << info.GetPostDataToString() << L"|"
        << info.GetRetryCount() << L"|" << info.GetRetryDelay() << L"|" << info.GetFileListUrl() << L"|"
        << info.GetServerInfoUrl() << L"|" << info.GetTargetDeviceId() << L"|" << Utf8ToWide(info.GetCharset()) << L"|"
        << info.GetLimitRate() << L"|" << info.IsSentFileInfoList() << info.IsStopRetry() << L"|"
        << info.GetMaxRetryTransferCount() << L"|" << info.IsRetryTransfer();
    // The JSON parameters are compared for the four kinds whose case in KindCases sets them. The
    // kind number decides first, and the cast then gives access to the getter.
    const int kind = info.GetTransferInfoType();
    if (kind == 1 || kind == 5 || kind == 6 || kind == 10) {
        if (auto* t = dynamic_cast<const CTransferInfo*>(&info))
            out << L"|json=" << t->GetJsonRequestParamsToString();
    }
    // These casts are independent tests, not alternatives, so a record adds the part of each class
    // it belongs to. Labels such as "sched=" and "send=" keep the parts apart in a failure
    // message.
    if (auto* s = dynamic_cast<const CScheduleTransferInfo*>(&info)) {
        out << L"|sched=" << s->GetScheduleId() << L"|" << s->GetFilesToString();
    }
    if (auto* s = dynamic_cast<const CScheduleDownloadTransferInfo*>(&info)) {
        out << L"|sched=" << s->GetScheduleId() << L"|" << s->GetFilesToString();
    }
    if (auto* d = dynamic_cast<const CDirectoryMonitoringTransferInfo*>(&info)) {
        out << L"|changed=" << d->GetChangedFileInfoToString();
    }
    // Both notify flags are printed as one digit each, so "01" at the end means no notice at the
    // start and one at completion.
    if (auto* s = dynamic_cast<const CSendTransferInfo*>(&info)) {
        out << L"|send=" << s->GetSenderId() << L"|" << s->GetReceiverId() << L"|" << s->GetReceiverCommandUrl() << L"|"
            << s->GetFileCount() << L"|" << s->GetTotalFileSize() << L"|" << s->GetMessageUrl() << L"|"
            << s->GetRecipientListToJsonString() << L"|" << s->GetOptionalMessage() << L"|"
            << s->IsNotifyTransferStart() << s->IsNotifyTransferCompleted();
    }
    // Lists fewer fields than the send branch: recipients, optional message and notify flags are
    // not compared for this kind, and its row keeps the notify column at its default.
    if (auto* s = dynamic_cast<const CSendDownloadTransferInfo*>(&info)) {
        out << L"|recv=" << s->GetSenderId() << L"|" << s->GetReceiverId() << L"|" << s->GetSenderCommandUrl() << L"|"
            << s->GetFileCount() << L"|" << s->GetTotalFileSize() << L"|" << s->GetMessageUrl();
    }
    return WideToUtf8(out.str());
}

void SetJson(CTransferInfo& info, const std::wstring& json) { ParseWideJson(info.GetJsonRequestParams(), json); }

// Pairs a kind number with a factory instead of a finished record, so that a test can make as many
// fresh records as it needs, each under its own id.
struct SKindCase {
    int kind;
    std::function<InfoPtr(const std::string&)> make;
};

// The order matters: tests pick KindCases()[0] for kind 1 and KindCases()[4] for kind 5, so a new
// case belongs at the end. Kinds 8 and 9 have no case, as a row of either type gives no record on
// reload.
std::vector<SKindCase> KindCases()
{
    return {
        {1,
         [](const std::string& id) {
             boost::shared_ptr<CTransferInfo> r(new CTransferInfo());
             FillCommon(*r, id);
             // The quote sits inside a JSON value, so it reaches the kind's own table as well as
             // the base row.
             SetJson(*r, L"{\"files\":[{\"name\":\"a'b\"}]}");
             return InfoPtr(r);
         }},
        {2,
         [](const std::string& id) {
             boost::shared_ptr<CScheduleTransferInfo> r(new CScheduleTransferInfo());
             FillCommon(*r, id);
             r->SetScheduleId(L"schedule-1");
             r->SetFiles(L"[\"/a/b\",\"/c\"]");
             return InfoPtr(r);
         }},
        {3,
         [](const std::string& id) {
             // The change has to be complete before the record is built, because the constructor
             // takes it. FillCommon then sets the same id once more along with the shared fields.
             CChangedFileInfo change;
             change.SetChangedFileType(static_cast<eChangedFileType>(1));
             change.SetFilePath(L"/watch");
             change.SetFileName(L"new.txt");
             boost::shared_ptr<CDirectoryMonitoringTransferInfo> r(
                 new CDirectoryMonitoringTransferInfo(L"schedule-3", id, change));
             FillCommon(*r, id);
             r->SetFiles(L"[\"/watch/new.txt\"]");
             return InfoPtr(r);
         }},
        {4,
         [](const std::string& id) {
             boost::shared_ptr<CRealTimeTransferInfo> r(new CRealTimeTransferInfo());
             FillCommon(*r, id);
             return InfoPtr(r);
         }},
        {5,
         [](const std::string& id) {
             boost::shared_ptr<CSendTransferInfo> r(new CSendTransferInfo());
             FillCommon(*r, id);
             SetJson(*r, L"{\"x\":1}");
             r->SetSenderId(L"sender");
             r->SetReceiverId(L"receiver");
             r->SetReceiverCommandUrl(L"http://127.0.0.1/cmd");
             r->SetFileCount(3);
             // Beyond 32 bits; the round-trip test also reads this column directly and expects the
             // text "5000000000".
             r->SetTotalFileSize(5000000000ULL);
             r->SetMessageUrl(L"http://127.0.0.1/msg");
             WDocument list;
             ParseWideJson(list, L"[\"a@x\",\"b@y\"]");
             r->SetRecipientList(list);
             r->SetOptionalMessage(L"hello 'there'");
             // The two notify flags differ on purpose: if their columns were swapped on write or
             // read, the comparison would show it.
             r->IsNotifyTransferStart(false);
             r->IsNotifyTransferCompleted(true);
             return InfoPtr(r);
         }},
        {6,
         [](const std::string& id) {
             boost::shared_ptr<CTransferDownloadInfo> r(new CTransferDownloadInfo());
             FillCommon(*r, id);
             SetJson(*r, L"{\"d\":[1,2]}");
             return InfoPtr(r);
         }},
        {7,
         [](const std::string& id) {
             boost::shared_ptr<CScheduleDownloadTransferInfo> r(new CScheduleDownloadTransferInfo());
             FillCommon(*r, id);
             r->SetScheduleId(L"schedule-7");
             r->SetFiles(L"[\"/srv/x\"]");
             return InfoPtr(r);
         }},
        {10,
         [](const std::string& id) {
             boost::shared_ptr<CSendDownloadTransferInfo> r(new CSendDownloadTransferInfo());
             FillCommon(*r, id);
             SetJson(*r, L"{\"r\":true}");
             r->SetSenderId(L"sender");
             r->SetReceiverId(L"receiver");
             r->SetSenderCommandUrl(L"http://127.0.0.1/sender");
             r->SetFileCount(2);
             // This is 2^32 + 1, so a size cut to 32 bits would come back as 1.
             r->SetTotalFileSize(4294967297ULL);
             r->SetMessageUrl(L"http://127.0.0.1/m");
             return InfoPtr(r);
         }},
        {11,
         [](const std::string& id) {
             boost::shared_ptr<CDailyBackupTransferInfo> r(new CDailyBackupTransferInfo(L"backup-1", id));
             FillCommon(*r, id);
             r->SetFiles(L"[\"/home/u\"]");
             return InfoPtr(r);
         }},
        {12,
         [](const std::string& id) {
             // Sets no schedule id. Its row goes into the daily backup table with scheduleId NULL,
             // which the round-trip test checks for kind 12.
             boost::shared_ptr<CRestoreTransferInfo> r(new CRestoreTransferInfo());
             FillCommon(*r, id);
             return InfoPtr(r);
         }},
    };
}

// Saves one record of each kind twice, reloads it through a second manager and compares the
// descriptions. The direct queries afterwards cover column details that a symmetric mistake in
// writing and reading would hide.
TEST_F(TransferStoreTest, EveryKindReloadsIntoAnEqualRecord)
{
    for (const SKindCase& c : KindCases()) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        // Gives ids such as "id-10-it's". The direct queries below double the quote,
        // 'id-10-it''s', as an SQL literal requires.
        std::string id = "id-" + std::to_string(c.kind) + "-it's";
        InfoPtr original = c.make(id);
        ASSERT_EQ(original->GetTransferInfoType(), c.kind);
        // Kind 4 has no row of its own: the base row is kept, the answer is false.
        EXPECT_EQ(m_store->InsertTransferInfo(original), c.kind != 4);
        EXPECT_EQ(m_store->InsertTransferInfo(original), c.kind != 4);  // saved twice: still one row

        // The second manager lives only to the end of this statement; the record it returned is
        // then used without it.
        InfoPtr loaded = Reopen()->GetTransferInfo(id);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(Describe(*loaded), Describe(*original));
    }
    RawDb db(DbPath("transferInfo"));
    // Ten cases saved twice each must leave ten rows, so a second save replaces the first. Kind 4
    // counts too, since its base row is kept.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferBaseInfo_table"), std::to_string(KindCases().size()));
    // Send download: the sender's command URL in receiverCommandUrl, notify columns at their default.
    EXPECT_EQ(db.Value("SELECT receiverCommandUrl FROM sendTransferInfo_table WHERE transferId='id-10-it''s'"),
              "http://127.0.0.1/sender");
    // Joins two answers into one text: "11" means that the start flag has its default of 1 and
    // that the recipient list is NULL.
    EXPECT_EQ(db.Value("SELECT isNotifyTransferStart || (recipientList IS NULL) FROM sendTransferInfo_table "
                       "WHERE transferId='id-10-it''s'"),
              "11");
    EXPECT_EQ(db.Value("SELECT totalFileSize FROM sendTransferInfo_table WHERE transferId='id-5-it''s'"), "5000000000");
    EXPECT_EQ(db.Value("SELECT scheduleId IS NULL FROM dailyBackupTransferInfo_table WHERE transferId='id-12-it''s'"),
              "1");
    // Pins the stored text form of times: the month as a name, and a fraction only when it is not
    // zero. Reading parses this form, so changing it would affect rows already on disk.
    EXPECT_EQ(db.Value("SELECT firstTransferTime || '/' || lastTransferTime FROM transferBaseInfo_table "
                       "WHERE transferId='id-1-it''s'"),
              "2024-Mar-05 10:00:00/2024-Mar-05 11:22:33.123456");
}

// Puts credentials in three places, the record's own fields, its JSON and its request parameters,
// and checks that the last two lose them while the fields are stored in protected form.
TEST_F(TransferStoreTest, CredentialsAreStoredOnlyProtected)
{
    InfoPtr info = KindCases()[0].make("cred-1");
    // The reference cast throws std::bad_cast if case 0 ever stops being a CTransferInfo. The JSON
    // password differs from the record's own, so the reload below can tell which of them was kept.
    SetJson(dynamic_cast<CTransferInfo&>(*info), L"{\"f\":1,\"nId\":\"net-user\",\"nPass\":\"secret-pw\"}");
    info->SetRequestParams(L"{\"a\":1,\"nId\":\"net-user\",\"nPass\":\"secret-pw\"}");
    ASSERT_TRUE(m_store->InsertTransferInfo(info));

    RawDb db(DbPath("transferInfo"));
    // The credential members are taken out and the rest of the JSON stays, so {"a":1,...} comes
    // back as {"a":1}.
    EXPECT_EQ(db.Value("SELECT requestParams FROM transferBaseInfo_table"), "{\"a\":1}");
    std::string json = db.Value("SELECT jsonRequestParams FROM transferInfo_table");
    EXPECT_EQ(json.find("nId"), std::string::npos);
    EXPECT_EQ(json.find("nPass"), std::string::npos);
    std::string nPass = db.Value("SELECT nPass FROM transferBaseInfo_table");
    EXPECT_FALSE(nPass.empty());
    EXPECT_EQ(nPass.find("secret"), std::string::npos);
    // The trailing * takes in the -wal and -shm files, where a row can lie before it reaches the
    // main file. grep -c prints 0 but exits with 1 when nothing matches, hence the "|| true".
    EXPECT_EQ(testutil::ShellOutput("cat '" + DbPath("transferInfo") + "'* | grep -c secret-pw || true"), "0\n");

    InfoPtr loaded = m_store->GetTransferInfo("cred-1");
    ASSERT_TRUE(loaded);
    // These are the values of FillCommon; the pair inside the JSON did not replace them.
    EXPECT_EQ(loaded->GetNetworkId(), L"net-user");
    EXPECT_EQ(loaded->GetNetworkPassword(), L"p\u00e4ss'word");

    // Empty credentials stay empty text.
    info->SetNetworkId(L"");
    info->SetNetworkPassword(L"");
    ASSERT_TRUE(m_store->InsertTransferInfo(info));
    // The result "/" needs both columns to be empty text: with a NULL on either side SQLite's ||
    // gives NULL, and Value would return "<null>".
    EXPECT_EQ(db.Value("SELECT nId || '/' || nPass FROM transferBaseInfo_table"), "/");
}

// Protected values can be read only with the secret they were written with. With another secret
// the credentials come back empty, and the rest of the record still loads.
TEST_F(TransferStoreTest, CredentialsOfAnotherInstallationReadAsAbsent)
{
    ASSERT_TRUE(m_store->InsertTransferInfo(KindCases()[0].make("cred-2")));
    // Lets the manager go before its files are moved from under it.
    m_store.reset();
    // The same files with another installation's secret.
    testutil::TempDir other;
    // Moves only the transferInfo folder. The secret lies beside it, in the parent directory, so
    // the other directory gets the rows without the key that protects them.
    std::string move = "mv '" + m_dir.path() + "/transferInfo' '" + other.path() + "/'";
    ASSERT_EQ(testutil::Shell(move), 0);
    CTransferInfoDBManager store;
    ASSERT_TRUE(store.CreateTable(other.path()));
    InfoPtr loaded = store.GetTransferInfo("cred-2");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetNetworkId(), L"");
    EXPECT_EQ(loaded->GetNetworkPassword(), L"");
    EXPECT_EQ(loaded->GetAction(), L"upload");
}

// Plants rows the manager would not write itself and expects a null record for each, with no
// exception, so that one bad row cannot stop the reload of the others.
TEST_F(TransferStoreTest, UnreadableRowsGiveNoRecordWithoutThrowing)
{
    ASSERT_TRUE(m_store->InsertTransferInfo(KindCases()[0].make("good")));
    {
        RawDb db(DbPath("transferInfo"));
        // Covers a type that is not a number, numbers without a reloadable kind, a NULL type and
        // an empty id. The empty id is paired with a valid type, so only the id can be the reason
        // for skipping it.
        ASSERT_TRUE(db.Exec("INSERT INTO transferBaseInfo_table (transferId, transferInfoType) VALUES "
                            "('type-text','abc'), ('type-8','8'), ('type-9','9'), ('type-13','13'), "
                            "('type-null',NULL), ('', '1')"));
        // The type is valid here; an empty text in a flag column is enough to make the whole row
        // unreadable.
        ASSERT_TRUE(db.Exec("INSERT INTO transferBaseInfo_table (transferId, transferInfoType, isUpload) VALUES "
                            "('bad-flag','1','')"));
        ASSERT_TRUE(db.Exec("INSERT INTO transferBaseInfo_table (transferId) VALUES (NULL)"));
    }
    // "missing" has no row at all, so an absent request and an unreadable one give the caller the
    // same answer.
    for (const char* id : {"type-text", "type-8", "type-9", "type-13", "type-null", "bad-flag", "missing"}) {
        InfoPtr info;
        EXPECT_NO_THROW(info = m_store->GetTransferInfo(id)) << id;
        EXPECT_FALSE(info) << id;
    }
    // The id list skips NULL and empty ids and the good row still reloads.
    std::vector<std::string> ids = m_store->GetTransferIdList();
    // Seven ids: "good", the five type rows and "bad-flag". An id is therefore listed even if its
    // record cannot be loaded, and a caller has to handle a null record for a listed id.
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string()), 0);
    EXPECT_TRUE(m_store->GetTransferInfo("good"));

    // The type text has to be a whole number from its first character to its last: trailing
    // letters, a leading space and a negative sign give no record, while "+3" below is read as 3.
    EXPECT_FALSE(CTransferInfoDBManager::CreateTransferBaseInfo("1a"));
    EXPECT_FALSE(CTransferInfoDBManager::CreateTransferBaseInfo(" 1"));
    EXPECT_FALSE(CTransferInfoDBManager::CreateTransferBaseInfo("-1"));
    ASSERT_TRUE(CTransferInfoDBManager::CreateTransferBaseInfo("+3"));
    EXPECT_TRUE(
        dynamic_cast<CDirectoryMonitoringTransferInfo*>(CTransferInfoDBManager::CreateTransferBaseInfo("+3").get()));
    // The null entry stands for a column without a name, which the search has to step over. With a
    // count of 2 the matching name at index 2 is out of range, so the answer is -1.
    const char* names[] = {"a", nullptr, "transferInfoType"};
    EXPECT_EQ(CTransferInfoDBManager::GetTransferInfoTypeIndex(const_cast<char**>(names), 3), 2);
    EXPECT_EQ(CTransferInfoDBManager::GetTransferInfoTypeIndex(const_cast<char**>(names), 2), -1);
}

// As with kind 4, the save answers false although the base row is kept. Unlike kind 4, the row
// cannot be reloaded, as the last check shows, so false does not mean that nothing was written.
TEST_F(TransferStoreTest, WebPageKindsKeepOnlyTheirBaseRow)
{
    boost::shared_ptr<CWebpageTransferInfo> page(new CWebpageTransferInfo());
    FillCommon(*page, "page");
    boost::shared_ptr<CWebpageDownloadTransferInfo> pageDown(new CWebpageDownloadTransferInfo());
    FillCommon(*pageDown, "page-down");
    EXPECT_FALSE(m_store->InsertTransferInfo(page));
    EXPECT_FALSE(m_store->InsertTransferInfo(pageDown));
    RawDb db(DbPath("transferInfo"));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferBaseInfo_table"), "2");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferInfo_table"), "0");
    EXPECT_FALSE(m_store->GetTransferInfo("page"));
}

// Forces the second half of a save, then of a removal, to fail, and checks that the first half was
// undone. Both work as one transaction over the base row and the kind row.
TEST_F(TransferStoreTest, AFailedSaveOrRemovalLeavesNothingHalfDone)
{
    InfoPtr send = KindCases()[4].make("send-1");
    ASSERT_TRUE(m_store->InsertTransferInfo(send));
    RawDb db(DbPath("transferInfo"));
    // Aborts any insert into the kind table. The base table has no trigger, so its row would stay
    // if the two writes were not tied together.
    ASSERT_TRUE(db.Exec("CREATE TRIGGER fail_send BEFORE INSERT ON sendTransferInfo_table "
                        "BEGIN SELECT RAISE(ABORT, 'forced'); END"));

    // The base row would succeed, the kind row fails: the earlier save stays whole.
    send->SetAction(L"changed");
    EXPECT_FALSE(m_store->InsertTransferInfo(send));
    // The record in memory already says "changed"; the stored row must still hold the value of the
    // first, successful save.
    EXPECT_EQ(db.Value("SELECT action FROM transferBaseInfo_table WHERE transferId='send-1'"), "upload");
    // A new request that fails half-way leaves no row at all.
    EXPECT_FALSE(m_store->InsertTransferInfo(KindCases()[4].make("send-2")));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferBaseInfo_table WHERE transferId='send-2'"), "0");

    ASSERT_TRUE(db.Exec("DROP TRIGGER fail_send"));
    ASSERT_TRUE(db.Exec("CREATE TRIGGER fail_remove BEFORE DELETE ON sendTransferInfo_table "
                        "BEGIN SELECT RAISE(ABORT, 'forced'); END"));
    // The trigger blocks the removal of the kind row, so the base row has to remain too. Without
    // it the kind row would be left with no request to belong to.
    EXPECT_FALSE(m_store->RemoveTransferInfo("send-1"));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferBaseInfo_table WHERE transferId='send-1'"), "1");
    // Kind 5 keeps its own row in sendTransferInfo_table, so the table of kind 1 stays empty.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferInfo_table"), "0");
    ASSERT_TRUE(db.Exec("DROP TRIGGER fail_remove"));

    ASSERT_TRUE(m_store->InsertDuplicationInfo("send-1", true, 3));
    EXPECT_TRUE(m_store->RemoveTransferInfo("send-1"));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferBaseInfo_table"), "0");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM sendTransferInfo_table"), "0");
    // Duplication answers are not part of the request's rows: removing the request leaves them,
    // and RemoveDuplicationInfo is the call that drops them.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM DuplicationInfo_table"), "1");
    // Removing an id without rows counts as success, so a removal can be repeated.
    EXPECT_TRUE(m_store->RemoveTransferInfo("no-such-id"));
}

// Covers the small single-value accessors: what they answer with a row, without one, with
// unexpected column values and on a manager that was never opened.
TEST_F(TransferStoreTest, FlagsAndDuplicateAnswers)
{
    ASSERT_TRUE(m_store->InsertTransferInfo(KindCases()[0].make("flags")));
    EXPECT_TRUE(m_store->IsSentFileInfoList("flags"));
    EXPECT_TRUE(m_store->InsertSentFileInfoList("flags", false));
    EXPECT_FALSE(m_store->IsSentFileInfoList("flags"));
    EXPECT_FALSE(m_store->IsStopRetry("flags"));
    // With a second argument IsStopRetry writes the flag, and its result tells whether the write
    // worked, not what the flag was before.
    EXPECT_TRUE(m_store->IsStopRetry("flags", true));
    EXPECT_TRUE(m_store->IsStopRetry("flags"));
    // An update that matches no row still answers true, and the next line shows that it created
    // none. The result therefore does not prove that the request exists.
    EXPECT_TRUE(m_store->IsStopRetry("no-row", true));
    EXPECT_FALSE(m_store->IsStopRetry("no-row"));
    {
        RawDb db(DbPath("transferInfo"));
        // Gives one flag a number other than 1 and the other NULL; both must read as false.
        ASSERT_TRUE(db.Exec("UPDATE transferBaseInfo_table SET isStopRetry=2, isSentFileInfoList=NULL"));
    }
    EXPECT_FALSE(m_store->IsStopRetry("flags"));  // only "1" is true
    EXPECT_FALSE(m_store->IsSentFileInfoList("flags"));

    // Starting values that no stored row has produced. Without a row GetDuplicationInfo leaves
    // both untouched, so callers have to set their defaults before the call.
    bool all = true;
    int type = 42;
    m_store->GetDuplicationInfo("it's", all, type);
    EXPECT_TRUE(all);
    EXPECT_EQ(type, 42);
    EXPECT_TRUE(m_store->InsertDuplicationInfo("it's", true, 3));
    // A second answer for the same id replaces the first, so the table keeps one row per id, as
    // the count below confirms.
    EXPECT_TRUE(m_store->InsertDuplicationInfo("it's", false, -2));
    m_store->GetDuplicationInfo("it's", all, type);
    EXPECT_FALSE(all);
    EXPECT_EQ(type, -2);
    {
        RawDb db(DbPath("transferInfo"));
        EXPECT_EQ(db.Value("SELECT COUNT(*) FROM DuplicationInfo_table"), "1");
        // Only the type is made unreadable. The flag is still taken from the row, and the type
        // keeps the -2 the variable already held, so the two outputs are filled independently.
        ASSERT_TRUE(db.Exec("UPDATE DuplicationInfo_table SET isAllCheck=1, duplicationType='x'"));
    }
    m_store->GetDuplicationInfo("it's", all, type);
    EXPECT_TRUE(all);
    EXPECT_EQ(type, -2);
    EXPECT_TRUE(m_store->RemoveDuplicationInfo("it's"));
    EXPECT_TRUE(m_store->RemoveDuplicationInfo("it's"));

    // CreateTable is not called on this one. Its methods must answer false, null or empty instead
    // of reaching for a database that is not there.
    CTransferInfoDBManager closed;
    EXPECT_FALSE(closed.InsertDuplicationInfo("x", true, 1));
    EXPECT_FALSE(closed.IsStopRetry("x", true));
    EXPECT_FALSE(closed.InsertTransferInfo(KindCases()[0].make("x")));
    EXPECT_FALSE(closed.GetTransferInfo("flags"));
    EXPECT_TRUE(closed.GetTransferIdList().empty());
}

// ---------------------------------------------------------------- upload rows

const unsigned char kIvA[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
// Differs from kIvA so that swapped fields are noticed, and has zeros between other bytes, so
// handling it as a C string would cut it short.
const unsigned char kIvB[16] = {0xff, 0, 0xee, 0, 0xdd, 0, 0xcc, 0, 0xbb, 0, 0xaa, 0, 0x99, 0, 0x88, 0};

// Files made here share row id, path and size, which the look-ups search by; tests tell them apart
// by unique id. The class follows the crypt flag, and the flag is also set on the file.
boost::shared_ptr<CUploadFileInfo> MakeUpload(bool crypt, const std::string& uniqueId)
{
    boost::shared_ptr<CUploadFileInfo> file(crypt ? new CEncryptFileInfo() : new CUploadFileInfo());
    file->SetUniqueId(uniqueId);
    file->SetRowId("row-1");
    file->SetControlId("ctl");
    file->SetURL(L"[\"http://127.0.0.1/a\",\"http://127.0.0.1/b\"]");
    file->SetFileName(L"it's.bin");
    file->SetFilePath(L"/data/it's.bin");
    file->SetFileSize(3000);
    file->SetCrypt(crypt);
    file->SetServerFilePath(L"/srv/dest");
    return file;
}

// Start and end are both inclusive, and done is the number of bytes already sent.
void AddUploadSlice(CUploadFileInfo& file, uint64_t start, uint64_t end, int64_t done, bool crypt)
{
    boost::shared_ptr<CFileSlice> slice;
    if (crypt) {
        boost::shared_ptr<CEncryptFileSlice> e(new CEncryptFileSlice());
        e->SetEncryptStartOffset(start);
        // The encrypted end is moved past the plain end, so the two pairs of offsets cannot be
        // confused: a slice 0-99 gets 0 and 115.
        e->SetEncryptEndOffset(end + 16);
        e->SetBeginningEncryptIV(kIvA);
        e->SetEncryptIV(kIvB);
        slice = e;
    } else {
        slice.reset(new CFileSlice());
    }
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetTotalTransferBytes(done);
    slice->SetTransferBytes(done);
    // Inclusive offsets make the length end - start + 1: slice 0-999 with 1000 bytes is complete,
    // while 1000-1999 with 250 is not.
    slice->SetTransferCompleted(done == static_cast<int64_t>(end - start + 1));
    file.InsertFileSlices(slice);
}

std::string DescribeSlices(const CTransferFileInfo& file)
{
    // Turns the slices, in the file's order, into one text such as "0-99:100/100c[0,115,11];":
    // offsets, both byte counts, c or o for complete or open, then the encryption part.
    std::ostringstream out;
    for (int i = 0; i < file.GetFileSliceCount(); ++i) {
        boost::shared_ptr<CFileSlice> s = file.GetFileSliceFromIndex(i);
        out << s->GetTransferStartOffset() << "-" << s->GetTransferEndOffset() << ":" << s->GetTotalTransferBytes()
            << "/" << s->GetTransferBytes() << (s->IsTransferCompleted() ? "c" : "o");
        if (auto* e = dynamic_cast<CEncryptFileSlice*>(s.get())) {
            // The IVs are shown as matches against kIvA and kIvB, 1 or 0 each. "11" means both are
            // right and in their own fields, and "00" can mean that they were swapped.
            CIVBytes a = e->GetBeginningEncryptIV(), b = e->GetEncryptIV();
            out << "[" << e->GetEncryptStartOffset() << "," << e->GetEncryptEndOffset() << ","
                << (std::memcmp(a.data(), kIvA, 16) == 0) << (std::memcmp(b.data(), kIvB, 16) == 0) << "]";
        }
        if (auto* d = dynamic_cast<CDecryptFileSlice*>(s.get())) {
            CIVBytes a = d->GetDecryptIV(), b = d->GetNextDecryptIV();
            // The digits after the comma are the ready flag and the two IV matches, so "111" is
            // the expected ending for slices from AddDownloadSlice.
            out << "[" << d->GetDecryptWriteSize() << "," << d->IsReadyDecrypt()
                << (std::memcmp(a.data(), kIvA, 16) == 0) << (std::memcmp(b.data(), kIvB, 16) == 0) << "]";
        }
        out << ";";
    }
    return out.str();
}

// Saves a file with one finished and one partial slice, then reloads file and slices through a
// second manager, first for the plain classes and then for the encrypted ones.
TEST_F(TransferStoreTest, UploadFileAndSlicesRoundTrip)
{
    for (bool crypt : {false, true}) {
        SCOPED_TRACE(crypt ? "encrypted" : "plain");
        std::string uid = crypt ? "uid-crypt" : "uid-plain";
        boost::shared_ptr<CUploadFileInfo> file = MakeUpload(crypt, uid);
        file->SetNewFileName(L"new name.bin");
        file->SetSliceSize(1000);
        file->SetSignalAttachFileCompleted(true);
        file->IsShouldTransferPass(true);
        file->SetSendMFTStartedFile(true);
        file->SetUploadId(L"upload-9");
        AddUploadSlice(*file, 0, 999, 1000, crypt);
        AddUploadSlice(*file, 1000, 1999, 250, crypt);
        ASSERT_TRUE(m_store->InsertUploadFileInfo("t-up", file));
        ASSERT_TRUE(m_store->InsertUploadFileSlices("t-up", file));

        boost::shared_ptr<CTransferInfoDBManager> store = Reopen();
        // Starts with the same path and row id but an id of its own. The load has to find the
        // stored row by these and give the file the stored unique id.
        boost::shared_ptr<CUploadFileInfo> back = MakeUpload(crypt, "fresh-id");
        CFileInfoList::CFileInfoPtr ptr = back;
        ASSERT_TRUE(store->LoadUploadFileInfo("t-up", ptr));
        EXPECT_EQ(back->GetUniqueId(), uid);
        EXPECT_EQ(back->GetNewFileName(), L"new name.bin");
        EXPECT_EQ(back->GetSliceSize(), 1000);
        EXPECT_TRUE(back->IsSignalAttachFileCompleted());
        EXPECT_TRUE(back->IsShouldTransferPass());
        EXPECT_TRUE(back->IsSendMFTStartedFile());
        // Neither this test nor MakeUpload sets this flag, yet it is expected to be true after the
        // load.
        EXPECT_TRUE(back->IsFirstTransferCompleted());
        EXPECT_EQ(back->GetUploadId(), L"upload-9");

        // Takes only the file, so the slices are found by the unique id that the load above put
        // into it. The file information has to be loaded first.
        ASSERT_TRUE(store->LoadUploadFileSlice(ptr));
        EXPECT_EQ(DescribeSlices(*back), DescribeSlices(*file));
        // 1000 bytes of the first slice plus 250 of the second. Loading the slices also restores
        // the file's own count.
        EXPECT_EQ(back->GetTransferBytes(), 1250u);
        // A second reload finds the slices there and does not count them again.
        ASSERT_TRUE(store->LoadUploadFileSlice(ptr));
        EXPECT_EQ(back->GetFileSliceCount(), 2);
        EXPECT_EQ(back->GetTransferBytes(), 1250u);
    }
    RawDb db(DbPath("transferFileSlice"));
    // The three columns joined give "" only if all of them are empty text; one NULL among them
    // would read as "<null>". A plain slice thus stores empty text for its encryption values.
    EXPECT_EQ(db.Value("SELECT startOffset || beginning || last FROM transferFileSlice_table "
                       "WHERE fileSliceId='uid-plain_1000'"),
              "");
    // The 16-byte IV is stored as a text of 44 characters, so a change to the protected form would
    // show here.
    EXPECT_EQ(db.Value("SELECT length(beginning) FROM transferFileSlice_table WHERE fileSliceId='uid-crypt_0'"), "44");
    RawDb files(DbPath("transferFileInfo"));
    EXPECT_EQ(files.Value("SELECT url FROM transferFileInfo_table WHERE uniqueId='uid-plain'"),
              "[\"http://127.0.0.1/a\",\"http://127.0.0.1/b\"]");
}

// Several rows can match one path. This fixes which of them wins, so that a resumed upload does
// not depend on the order in which SQLite happens to return rows.
TEST_F(TransferStoreTest, UploadResumePrefersTheUnfinishedRowDeterministically)
{
    // Returns nothing because ASSERT_TRUE needs a void function; a failure leaves only the lambda.
    auto write = [&](const std::string& uid, const std::string& transfer, bool completed, const std::wstring& name) {
        boost::shared_ptr<CUploadFileInfo> f = MakeUpload(false, uid);
        f->SetTransferCompleted(completed);
        f->SetNewFileName(name);
        ASSERT_TRUE(m_store->InsertUploadFileInfo(transfer, f));
    };
    // The order of these writes is part of the test: among unfinished rows the one written last is
    // expected to win.
    write("older-open", "t1", false, L"older");
    write("newer-open", "t2", false, L"newer");
    write("done", "t3", true, L"done");  // written last, but finished

    // Repeated to show that a look-up changes neither the rows nor the next answer.
    for (int round = 0; round < 3; ++round) {
        boost::shared_ptr<CUploadFileInfo> probe = MakeUpload(false, "mine");
        EXPECT_EQ(m_store->LoadUploadFileInfo(CFileInfoList::CFileInfoPtr(probe)), "newer-open");
        // This form returns the id of the transfer it found and leaves the file its own unique id.
        // The form that takes a transfer id, used further down, replaces the unique id with the
        // stored one.
        EXPECT_EQ(probe->GetUniqueId(), "mine");
        EXPECT_EQ(probe->GetNewFileName(), L"newer");
    }
    boost::shared_ptr<CUploadFileInfo> other = MakeUpload(false, "mine");
    // One byte more than the stored 3000. A file whose size has changed must not resume from old
    // rows, and its fields stay as they were.
    other->SetFileSize(3001);
    EXPECT_EQ(m_store->LoadUploadFileInfo(CFileInfoList::CFileInfoPtr(other)), "");
    EXPECT_EQ(other->GetNewFileName(), L"");

    // The retry look-up falls back from the row id to the path.
    boost::shared_ptr<CUploadFileInfo> retry = MakeUpload(false, "x");
    retry->SetRowId("another-row");
    EXPECT_TRUE(m_store->LoadUploadFileInfo("t2", CFileInfoList::CFileInfoPtr(retry)));
    EXPECT_EQ(retry->GetUniqueId(), "newer-open");
    // Of two rows of the path, the one with the file's row id wins over a later one.
    for (const char* row : {"row-a", "row-b"}) {
        boost::shared_ptr<CUploadFileInfo> f = MakeUpload(false, std::string("t4-") + row);
        f->SetRowId(row);
        ASSERT_TRUE(m_store->InsertUploadFileInfo("t4", f));
    }
    // Pairs of the row id asked for and the file expected. A known row id gets its own row; an
    // unknown or empty one falls back to the path, where the later row, row-b, wins.
    for (const auto& want : std::vector<std::pair<std::string, std::string>>{
             {"row-a", "t4-row-a"}, {"row-b", "t4-row-b"}, {"row-z", "t4-row-b"}, {"", "t4-row-b"}}) {
        boost::shared_ptr<CUploadFileInfo> f = MakeUpload(false, "z");
        f->SetRowId(want.first);
        EXPECT_TRUE(m_store->LoadUploadFileInfo("t4", CFileInfoList::CFileInfoPtr(f)));
        EXPECT_EQ(f->GetUniqueId(), want.second) << want.first;
    }

    boost::shared_ptr<CUploadFileInfo> named = MakeUpload(false, "y");
    // The rows of t4 were written later but have no new name and other row ids, so the name still
    // comes from the newest unfinished row that has one.
    EXPECT_TRUE(m_store->LoadNewFileName(named));
    EXPECT_EQ(named->GetNewFileName(), L"newer");
    // Path and file are the same in both checks; the transfer id alone decides which row is asked.
    EXPECT_TRUE(m_store->IsUploadTransferCompleted("t3", L"/data/it's.bin"));
    EXPECT_FALSE(m_store->IsUploadTransferCompleted("t1", L"/data/it's.bin"));
}

TEST_F(TransferStoreTest, UploadRowRemovals)
{
    boost::shared_ptr<CUploadFileInfo> a = MakeUpload(false, "a");
    boost::shared_ptr<CUploadFileInfo> b = MakeUpload(false, "b");
    AddUploadSlice(*a, 0, 9, 10, false);
    AddUploadSlice(*b, 0, 9, 10, false);
    ASSERT_TRUE(m_store->InsertUploadFileSlices("t", a));
    ASSERT_TRUE(m_store->InsertUploadFileSlices("t", b));
    // A file without slices loses its rows, the other file keeps them.
    boost::shared_ptr<CUploadFileInfo> empty = MakeUpload(false, "a");
    // Saving slices replaces the file's whole set, so an empty set removes its rows. The new
    // object counts as the same file because it has the same unique id.
    EXPECT_TRUE(m_store->InsertUploadFileSlices("t", empty));
    RawDb db(DbPath("transferFileSlice"));
    EXPECT_EQ(db.Value("SELECT group_concat(uniqueId) FROM transferFileSlice_table"), "b");

    // One failing slice does not stop the others.
    AddUploadSlice(*a, 10, 19, 10, false);
    // A slice id is the file's unique id, an underscore and the start offset, so 'a_10' is the
    // second slice of file a.
    ASSERT_TRUE(db.Exec("CREATE TRIGGER fail_one BEFORE INSERT ON transferFileSlice_table "
                        "WHEN NEW.fileSliceId='a_10' BEGIN SELECT RAISE(ABORT, 'forced'); END"));
    // The answer is false, yet a_0 was written. Unlike the saving of a request, saving slices
    // keeps the ones that worked.
    EXPECT_FALSE(m_store->InsertUploadFileSlices("t", a));
    // The inner query sorts first so that the joined text comes out in a fixed order.
    EXPECT_EQ(db.Value("SELECT group_concat(fileSliceId) FROM "
                       "(SELECT fileSliceId FROM transferFileSlice_table ORDER BY fileSliceId)"),
              "a_0,b_0");
    ASSERT_TRUE(m_store->InsertUploadFileInfo("t", a));
    // Removal by transfer id takes the slices of both files, since a and b were saved under "t".
    EXPECT_TRUE(m_store->RemoveUploadFileSlice("t"));
    EXPECT_TRUE(m_store->RemoveUploadFileInfo("t"));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferFileSlice_table"), "0");
}

// ---------------------------------------------------------------- download rows

boost::shared_ptr<CDownloadFileInfo> MakeDownload(bool crypt, const std::string& uid, const std::string& dir)
{
    // Downloads made for the same directory have the same target and the same partial file name. A
    // test that needs separate partial files sets another name afterwards.
    boost::shared_ptr<CDownloadFileInfo> file(crypt ? new CDecryptFileInfo() : new CDownloadFileInfo());
    file->SetUniqueId(uid);
    file->SetURL(L"http://127.0.0.1/file");
    file->SetFileName(L"report.pdf");
    file->SetFileSize(5000);
    file->SetCrypt(crypt);
    file->SetDownloadPath(Utf8ToWide(dir));
    file->SetFolderName(L"sub");
    file->SetNewFileName(L"report.pdf");
    file->CreateCorvaneFileName(L".cvn");
    return file;
}

void AddDownloadSlice(CDownloadFileInfo& file, uint64_t start, uint64_t end, int64_t done)
{
    boost::shared_ptr<CFileSlice> slice;
    // The file's own crypt flag picks the slice class, so it has to be set before slices are
    // added. The upload helper takes the choice as a parameter instead.
    if (file.IsCrypt()) {
        boost::shared_ptr<CDecryptFileSlice> d(new CDecryptFileSlice());
        // Uses the same count for the bytes written after decryption and the bytes received.
        d->SetDecryptWriteSize(static_cast<uint64_t>(done));
        d->IsReadyDecrypt(true);
        d->SetDecryptIV(kIvA);
        d->SetNextDecryptIV(kIvB);
        slice = d;
    } else {
        slice.reset(new CDownloadFileSlice());
    }
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(end);
    slice->SetTotalTransferBytes(done);
    slice->SetTransferBytes(done);
    file.InsertFileSlices(slice);
}

// The download side of the round trip, followed by look-ups with a wrong size and by the removals
// by unique id, by list and by transfer id.
TEST_F(TransferStoreTest, DownloadFileAndSlicesRoundTrip)
{
    for (bool crypt : {false, true}) {
        SCOPED_TRACE(crypt ? "encrypted" : "plain");
        std::string uid = crypt ? "d-crypt" : "d-plain";
        boost::shared_ptr<CDownloadFileInfo> file = MakeDownload(crypt, uid, m_dir.path());
        file->SetSliceSize(2500);
        file->SetCreatedSliceSize(5000);
        file->SetFirstSchedule(true);
        AddDownloadSlice(*file, 0, 2499, 2500);
        AddDownloadSlice(*file, 2500, 4999, 100);
        ASSERT_TRUE(m_store->InsertDownloadFileInfo("t-down", file));
        ASSERT_TRUE(m_store->InsertDownloadFileSlices("t-down", file));

        boost::shared_ptr<CTransferInfoDBManager> store = Reopen();
        boost::shared_ptr<CDownloadFileInfo> back = MakeDownload(crypt, "fresh", m_dir.path());
        // The names are blanked so that the equal partial file path checked below can only have
        // come from the stored row.
        back->SetNewFileName(L"");
        back->SetCorvaneFileName(L"");
        back->SetFolderName(L"");
        CFileInfoList::CFileInfoPtr ptr = back;
        ASSERT_TRUE(store->LoadDownloadFileInfoByTransferId("t-down", ptr));
        EXPECT_EQ(back->GetUniqueId(), uid);
        EXPECT_EQ(back->GetCorvaneFilePath(), file->GetCorvaneFilePath());
        EXPECT_EQ(back->GetCreatedSliceSize(), 5000u);
        EXPECT_TRUE(back->GetFirstSchedule());
        ASSERT_TRUE(store->LoadDownloadFileSlice(uid, ptr));
        EXPECT_EQ(DescribeSlices(*back), DescribeSlices(*file));
        // 2500 bytes of the first slice plus 100 of the second. A second load of the same slices
        // must not raise it to 5200.
        EXPECT_EQ(back->GetTransferBytes(), 2600u);
        ASSERT_TRUE(store->LoadDownloadFileSlice(uid, ptr));
        EXPECT_EQ(back->GetTransferBytes(), 2600u);
    }
    // Another size finds nothing.
    boost::shared_ptr<CDownloadFileInfo> other = MakeDownload(false, "o", m_dir.path());
    other->SetFileSize(1);
    EXPECT_FALSE(m_store->LoadDownloadFileInfoByTransferId("t-down", other));
    EXPECT_FALSE(m_store->IsDownloadTransferCompleted("t-down", other->GetDownloadFullPath()));
    // The plain and the encrypted download were built with the same directory and names, so both
    // stored rows name one partial file and both ids are returned.
    EXPECT_EQ(m_store->GetUniqueIdByCorvaneFilePath(other->GetCorvaneFilePath()).size(), 2u);

    EXPECT_TRUE(m_store->InsertFirstTransferCompleted(false, "d-plain", false));
    RawDb db(DbPath("transferFileInfo"));
    EXPECT_EQ(db.Value("SELECT isFirstTransferCompleted FROM transferDownloadFileInfo_table WHERE uniqueId='d-plain'"),
              "0");
    // The batch removal drops the file rows and slices of the named files only.
    RawDb slices(DbPath("transferFileSlice"));
    // Ends at the equals sign; the checks below append the quoted id.
    const std::string sliceCount = "SELECT COUNT(*) FROM transferDownloadFileSlice_table WHERE uniqueId=";
    // An id without rows does not make the batch fail, and the other ids in the list are still
    // removed.
    EXPECT_TRUE(m_store->RemoveDownloadFilesByUniqueIds({"d-crypt", "no-such-file"}));
    EXPECT_EQ(db.Value("SELECT uniqueId FROM transferDownloadFileInfo_table"), "d-plain");
    EXPECT_EQ(slices.Value(sliceCount + "'d-crypt'"), "0");
    EXPECT_EQ(slices.Value(sliceCount + "'d-plain'"), "2");
    EXPECT_TRUE(m_store->RemoveDownloadFileInfoByUniqueId("d-plain"));
    EXPECT_TRUE(m_store->RemoveDownloadFileSliceByUniqueId("d-plain"));
    // The rows are already gone by unique id, so these removals by transfer id find nothing and
    // still succeed.
    EXPECT_TRUE(m_store->RemoveDownloadFileInfo(std::string("t-down")));
    EXPECT_TRUE(m_store->RemoveDownloadFileSlice(std::string("t-down")));
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferDownloadFileInfo_table"), "0");
}

// Inside a batch the rows are visible to the thread that writes them but not to other connections.
// Another thread's call on the same store has to wait until the batch has committed.
TEST_F(TransferStoreTest, RowBatchCommitsItsThreadsRowsAtItsEndAndOthersWaitForIt)
{
    boost::shared_ptr<CDownloadFileInfo> file = MakeDownload(false, "batched", m_dir.path());
    AddDownloadSlice(*file, 0, 2499, 2500);
    AddDownloadSlice(*file, 2500, 4999, 0);
    RawDb files(DbPath("transferFileInfo"));
    RawDb slices(DbPath("transferFileSlice"));
    const std::string countFiles = "SELECT count(*) FROM transferDownloadFileInfo_table WHERE transferId='t-batch'";
    const std::string countSlices = "SELECT count(*) FROM transferDownloadFileSlice_table WHERE transferId='t-batch'";
    std::atomic<bool> otherDone{false};
    // Declared outside the batch's block because it must be joined after the batch ends; joining
    // inside would wait for a thread that is itself waiting for the batch.
    std::thread other;
    {
        CTransferInfoDBManager::CRowBatch batch(m_store);
        // The batch's own thread goes on using the store; a writer's own transaction joins the batch.
        ASSERT_TRUE(m_store->InsertDownloadFileInfo("t-batch", file));
        ASSERT_TRUE(m_store->InsertDownloadFileSlices("t-batch", file));
        // The store finds the new row from inside the batch, while the separate connections below
        // still count 0 because nothing is committed yet.
        EXPECT_EQ(m_store->GetUniqueIdByCorvaneFilePath(file->GetCorvaneFilePath()).size(), 1u);
        EXPECT_EQ(files.Value(countFiles), "0");
        EXPECT_EQ(slices.Value(countSlices), "0");
        other = std::thread([&]() {
            // Uses the same store and the same slices as the open batch, so its effect depends on
            // whether it waits for the commit.
            m_store->RemoveDownloadFileSlice("t-batch", file);
            otherDone = true;
        });
        EXPECT_FALSE(otherDone);
    }
    other.join();
    EXPECT_TRUE(otherDone);
    // Only slices were removed by the other thread, so the file row shows that the batch was
    // committed.
    EXPECT_EQ(files.Value(countFiles), "1");
    // Both slices were committed, then the other thread's removal ran.
    EXPECT_EQ(slices.Value(countSlices), "0");
}

// To resume, a stored download needs the same target, a partial file that still exists, no running
// job and no other file of the same job using it. The calls below change one of these conditions
// at a time.
TEST_F(TransferStoreTest, DownloadResumeSkipsRunningJobsAndDropsVanishedPartials)
{
    std::string dir = m_dir.path();
    // MakeDownload uses the folder name "sub", and the partial files are written there, so it has
    // to exist first.
    ASSERT_EQ(testutil::Shell("mkdir -p '" + dir + "/sub'"), 0);
    // Three earlier unfinished downloads of the same target, each with its own partial file.
    auto store = [&](const std::string& uid, const std::string& transfer, const std::wstring& partial, bool exists) {
        boost::shared_ptr<CDownloadFileInfo> f = MakeDownload(false, uid, dir);
        f->SetCorvaneFileName(partial);
        AddDownloadSlice(*f, 0, 99, 100);
        ASSERT_TRUE(m_store->InsertDownloadFileInfo(transfer, f));
        ASSERT_TRUE(m_store->InsertDownloadFileSlices(transfer, f));
        if (exists)
            testutil::WriteFile(WideToUtf8(f->GetCorvaneFilePath()), "x");
    };
    // Stored first and without a partial file, so the search meets a row that nothing can be
    // resumed from.
    store("gone", "old-1", L"gone.cvn", false);
    store("running", "it's", L"running.cvn", true);
    store("resumable", "old-2", L"resumable.cvn", true);

    boost::shared_ptr<CFileInfoList> list(new CFileInfoList());
    // Is not stored itself; it stands for the new download that looks for an earlier one to
    // continue.
    boost::shared_ptr<CDownloadFileInfo> mine = MakeDownload(false, "mine", dir);
    list->InsertFileInfo(mine);

    // The running-id text holds a quote inside an id; each id is bound on its own.
    EXPECT_EQ(m_store->GetUniqueIdOfResumeDownloadFileInfo(list, mine, std::string("'other','it's',")), "resumable");
    // The search has a side effect: it deletes the file row and slices of "gone", whose partial
    // file is missing. "running" was passed over because of its transfer id and keeps its rows,
    // which leaves two.
    RawDb files(DbPath("transferFileInfo"));
    RawDb slices(DbPath("transferFileSlice"));
    EXPECT_EQ(files.Value("SELECT COUNT(*) FROM transferDownloadFileInfo_table WHERE uniqueId='gone'"), "0");
    EXPECT_EQ(slices.Value("SELECT COUNT(*) FROM transferDownloadFileSlice_table WHERE uniqueId='gone'"), "0");
    EXPECT_EQ(files.Value("SELECT COUNT(*) FROM transferDownloadFileInfo_table"), "2");

    // Without the exclusion the first candidate with a partial file wins.
    EXPECT_EQ(m_store->GetUniqueIdOfResumeDownloadFileInfo(list, mine, std::vector<std::string>()), "running");
    // A candidate that another file of the job uses is skipped.
    boost::shared_ptr<CDownloadFileInfo> sibling = MakeDownload(false, "running", dir);
    // The list now holds a file whose unique id is "running". Two files of one job must not write
    // into the same partial file, so the next candidate is taken.
    list->InsertFileInfo(sibling);
    EXPECT_EQ(m_store->GetUniqueIdOfResumeDownloadFileInfo(list, mine, std::vector<std::string>()), "resumable");
    // Another URL is considered only when no row has the same one.
    boost::shared_ptr<CDownloadFileInfo> moved = MakeDownload(false, "moved", dir);
    // No stored row has this URL, so the rows of the same target come into question; with "it's"
    // excluded again, "resumable" is left.
    moved->SetURL(L"http://127.0.0.1/elsewhere");
    boost::shared_ptr<CFileInfoList> movedList(new CFileInfoList());
    movedList->InsertFileInfo(moved);
    EXPECT_EQ(m_store->GetUniqueIdOfResumeDownloadFileInfo(movedList, moved, std::string("'it's',")), "resumable");

    // The text holds ids in single quotes, separated by commas, with or without a comma at the
    // end. A quote inside an id is kept, and the empty id is dropped.
    EXPECT_EQ(CTransferInfoDBManager::ParseTransferIdList("'a','it's','',"), (std::vector<std::string>{"a", "it's"}));
    EXPECT_EQ(CTransferInfoDBManager::ParseTransferIdList("'x'"), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(CTransferInfoDBManager::ParseTransferIdList("").empty());
}

// ---------------------------------------------------------------- domain rows

TEST_F(TransferStoreTest, DomainRowsHoldOneTransferPerDomain)
{
    std::string id;
    std::wstring files;
    // The last argument is the direction, true for an upload and false for a download.
    EXPECT_TRUE(m_store->InsertDomainInfo(L"page.test", "up-1", L"[{\"n\":\"\u00e4\"}]", true));
    ASSERT_TRUE(m_store->GetDomainInfo(L"page.test", id, files, true));
    EXPECT_EQ(id, "up-1");
    EXPECT_EQ(files, L"[{\"n\":\"\u00e4\"}]");
    // A download of the domain replaces its upload.
    EXPECT_TRUE(m_store->InsertDomainInfo(L"page.test", "down-1", L"[2]", false));
    // Cleared so that the empty values checked below show that a failed look-up filled in nothing.
    id.clear();
    files.clear();
    // A domain has one row for both directions, so saving the download removed the upload, and
    // asking for the upload finds nothing.
    EXPECT_FALSE(m_store->GetDomainInfo(L"page.test", id, files, true));
    EXPECT_EQ(id, "");
    EXPECT_EQ(files, L"");
    ASSERT_TRUE(m_store->GetDomainInfo(L"page.test", id, files, false));
    EXPECT_EQ(id, "down-1");
    EXPECT_EQ(files, L"[2]");
    // Written again at pause or error: the latest file list.
    EXPECT_TRUE(m_store->InsertDomainInfo(L"page.test", "down-1", L"[3]", false));
    ASSERT_TRUE(m_store->GetDomainInfo(L"page.test", id, files, false));
    EXPECT_EQ(files, L"[3]");
    // Domain names are compared exactly, upper and lower case included, so the two spellings have
    // separate rows from here on.
    EXPECT_FALSE(m_store->GetDomainInfo(L"PAGE.test", id, files, false));
    EXPECT_TRUE(m_store->InsertDomainInfo(L"PAGE.test", "up-2", L"[4]", true));
    ASSERT_TRUE(m_store->GetDomainInfo(L"page.test", id, files, false));
    EXPECT_EQ(id, "down-1");
    // An empty domain is refused on writing and on reading, so no row can be stored without a
    // name.
    EXPECT_FALSE(m_store->InsertDomainInfo(L"", "x", L"", true));
    EXPECT_FALSE(m_store->GetDomainInfo(L"", id, files, true));
    // A removal of the other direction deletes nothing and still succeeds.
    EXPECT_TRUE(m_store->RemoveDomainInfo(L"page.test", true));
    EXPECT_TRUE(m_store->GetDomainInfo(L"page.test", id, files, false));
    EXPECT_TRUE(m_store->RemoveDomainInfo(L"page.test", false));
    EXPECT_FALSE(m_store->GetDomainInfo(L"page.test", id, files, false));
    // Removing "page.test" left the row of the other spelling alone.
    EXPECT_TRUE(m_store->GetDomainInfo(L"PAGE.test", id, files, true));
}

// Delete empties tables and leaves them usable; Drop removes the tables themselves, after which
// deleting and inserting fail until they are created again.
TEST_F(TransferStoreTest, EmptyingAndDroppingTables)
{
    std::string id;
    std::wstring files;
    ASSERT_TRUE(m_store->InsertDomainInfo(L"page.test", "down-1", L"[2]", false));
    EXPECT_TRUE(m_store->DeleteDomainTable());
    EXPECT_FALSE(m_store->GetDomainInfo(L"page.test", id, files, false));
    EXPECT_TRUE(m_store->InsertDomainInfo(L"page.test", "down-2", L"[3]", false));
    // The methods share one signature, so pointers to them can be called in a loop.
    for (auto call : {&CTransferInfoDBManager::DeleteTransferInfoTable, &CTransferInfoDBManager::DeleteFileInfoTable,
                      &CTransferInfoDBManager::DeleteFileSliceTable})
        EXPECT_TRUE(((*m_store).*call)());
    for (auto call : {&CTransferInfoDBManager::DropTransferInfoTable, &CTransferInfoDBManager::DropFileInfoTable,
                      &CTransferInfoDBManager::DropFileSliceTable, &CTransferInfoDBManager::DropDomainTable}) {
        EXPECT_TRUE(((*m_store).*call)());
        EXPECT_FALSE(((*m_store).*call)());  // already gone: the whole statement set fails
    }
    // The transfer tables no longer exist. Emptying a missing table is an error, in contrast to
    // emptying one without rows.
    EXPECT_FALSE(m_store->DeleteTransferInfoTable());
    EXPECT_FALSE(m_store->InsertDomainInfo(L"page.test", "down-3", L"[4]", false));
}

// ---------------------------------------------------------------- two processes

TEST(TransferStoreProcesses, TwoProcessesShareTheStore)
{
    testutil::TempDir dir;
    // With ten kinds this saves each kind four times in each process.
    const int kRequests = 40;
    // Both processes open the files only after the fork.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Prefixes the ids, so the two processes write different rows and compete only for the locks.
    const std::string who = pid == 0 ? "child" : "parent";
    // Counted by hand because a gtest failure recorded in the child would not reach the parent;
    // the child passes its result on through its exit code.
    int failures = 0;
    // A statement that finds the other process's lock waits 500 ms and then fails, and
    // nothing retries it (a busy machine gets there): the test retries, as a caller would.
    // The writes replace their rows, so a retry is safe.
    const std::vector<SKindCase> cases = KindCases();
    {
        // Lives in its own block so that it is closed before the child calls _exit, which runs no
        // destructors.
        CTransferInfoDBManager store;
        if (!testutil::Eventually([&] { return store.CreateTable(dir.path()); }))
            ++failures;
        for (int i = 0; i < kRequests; ++i) {
            std::string id = who + "-" + std::to_string(i);
            const SKindCase& kind = cases[i % cases.size()];
            // Kind 4 answers false even when its base row is saved: it is retried until the row
            // reads back.
            auto saved = [&] {
                const bool answer = store.InsertTransferInfo(kind.make(id));
                return kind.kind == 4 ? !answer && static_cast<bool>(store.GetTransferInfo(id)) : answer;
            };
            if (!testutil::Eventually(saved))
                ++failures;
            boost::shared_ptr<CUploadFileInfo> file = MakeUpload(true, id + "-file");
            AddUploadSlice(*file, 0, 99, 100, true);
            // The slices are tried only once the file row is saved, and a failure of either counts
            // once.
            if (!testutil::Eventually([&] { return store.InsertUploadFileInfo(id, file); }) ||
                !testutil::Eventually([&] { return store.InsertUploadFileSlices(id, file); }))
                ++failures;
        }
        if (pid == 0) {
            // The child reads what it wrote, through its own connections.
            for (int i = 0; i < kRequests; ++i) {
                if (!testutil::Eventually(
                        [&] { return static_cast<bool>(store.GetTransferInfo(who + "-" + std::to_string(i))); }))
                    ++failures;
            }
        }
    }
    // The child must stop here. Otherwise it would go on with the parent's checks and with the
    // rest of the test program.
    if (pid == 0)
        _exit(failures == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Checks for a normal exit first, since a child ended by a signal has no exit code to look at.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, 0);

    // A fresh manager, so the checks see what both processes committed to the files.
    CTransferInfoDBManager store;
    ASSERT_TRUE(store.CreateTable(dir.path()));
    // 40 requests from each of the two processes, 80 ids. Kind 4 is included, since its base row
    // is enough to be listed.
    EXPECT_EQ(store.GetTransferIdList().size(), static_cast<std::size_t>(2 * kRequests));
    for (const std::string side : {"parent", "child"}) {
        for (int i = 0; i < kRequests; ++i) {
            std::string id = side + "-" + std::to_string(i);
            InfoPtr info = store.GetTransferInfo(id);
            ASSERT_TRUE(info) << id;
            EXPECT_EQ(info->GetNetworkPassword(), L"p\u00e4ss'word") << id;  // one secret for both processes
            boost::shared_ptr<CUploadFileInfo> file = MakeUpload(true, id + "-file");
            CFileInfoList::CFileInfoPtr ptr = file;
            // The file information is not loaded first; MakeUpload already gives the unique id
            // under which the slices were saved.
            ASSERT_TRUE(store.LoadUploadFileSlice(ptr));
            // Slice 0-99 with all 100 bytes, complete, with encrypted offsets 0 to 99 + 16 = 115
            // and both IVs readable. IVs written by the child can be read here because both
            // processes use one secret.
            EXPECT_EQ(DescribeSlices(*file), "0-99:100/100c[0,115,11];") << id;
        }
    }
    EXPECT_EQ(testutil::FileMode(dir.path() + "/transferInfo"), 0700);
    for (const char* name : {"transferInfo", "transferFileInfo", "transferFileSlice", "domain"}) {
        EXPECT_EQ(testutil::FileMode(dir.path() + "/transferInfo/" + name), 0600) << name;
    }
    // Checked while the manager is still open, as SQLite normally deletes the -wal file when the
    // last connection closes.
    EXPECT_EQ(testutil::FileMode(dir.path() + "/transferInfo/transferInfo-wal"), 0600);
}

// When the secret cannot be read, a save that would need protection must fail as a whole instead
// of writing the value openly. Saves without such values go on working.
TEST(TransferStoreProtection, NoStoreKeyMeansNoSaveOfProtectedValues)
{
    testutil::TempDir logs, dir;
    // Logging goes to a directory of its own, so that the error file read at the end holds only
    // what this test caused.
    CCorvLog::SetLogPath(logs.path());
    CCorvLog::Init();
    // A "store.key" that cannot be read as a secret, and is never replaced.
    testutil::WriteFile(dir.path() + "/store.key", "not a secret\n");
    CTransferInfoDBManager store;
    // The tables exist even without a usable secret, as the successful save further down shows.
    store.CreateTable(dir.path());
    RawDb db(dir.path() + "/transferInfo/transferInfo");

    InfoPtr info = KindCases()[0].make("no-key");
    EXPECT_FALSE(store.InsertTransferInfo(info));
    // The base row must be missing too, not stored with blank credentials, which would look like a
    // request that needs none.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM transferBaseInfo_table"), "0");
    // Nothing to protect: the row is saved.
    info->SetNetworkId(L"");
    info->SetNetworkPassword(L"");
    EXPECT_TRUE(store.InsertTransferInfo(info));

    // Slice IVs of encrypted files, downloads and uploads alike; plain files need none.
    for (bool crypt : {true, false}) {
        SCOPED_TRACE(crypt ? "encrypted" : "plain");
        boost::shared_ptr<CDownloadFileInfo> down = MakeDownload(crypt, crypt ? "dc" : "dp", dir.path());
        AddDownloadSlice(*down, 0, 2499, 100);
        // The single-slice save and the save of the whole set are checked separately; both must
        // refuse the encrypted file and accept the plain one.
        EXPECT_EQ(store.InsertDownloadFileSlice("t", down, down->GetFileSliceFromIndex(0)), !crypt);
        EXPECT_EQ(store.InsertDownloadFileSlices("t", down), !crypt);
        boost::shared_ptr<CUploadFileInfo> up = MakeUpload(crypt, crypt ? "uc" : "up");
        AddUploadSlice(*up, 0, 99, 100, crypt);
        EXPECT_EQ(store.InsertUploadFileSlices("t", up), !crypt);
    }
    RawDb slices(dir.path() + "/transferInfo/transferFileSlice");
    EXPECT_EQ(slices.Value("SELECT COUNT(*) FROM transferDownloadFileSlice_table WHERE uniqueId='dc'"), "0");
    EXPECT_EQ(slices.Value("SELECT COUNT(*) FROM transferFileSlice_table WHERE uniqueId='uc'"), "0");
    const std::string errors = testutil::ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)));
    // The log has to name the value and the request or file concerned, so that a refused save can
    // be traced.
    EXPECT_NE(errors.find("nId of no-key"), std::string::npos) << errors;
    EXPECT_NE(errors.find("of dc"), std::string::npos) << errors;
    EXPECT_NE(errors.find("of uc"), std::string::npos) << errors;
    // The file is left exactly as found. Writing a new secret over it would make values protected
    // with the old one unreadable for good.
    EXPECT_EQ(testutil::ReadFile(dir.path() + "/store.key"), "not a secret\n");
}

// Starts from a folder and files that others can read, and expects opening the store to narrow
// their modes before anything is saved.
TEST(TransferStoreProtection, OpeningMakesTheFilesOfAnOlderInstallPrivate)
{
    testutil::TempDir dir;
    const std::string folder = dir.path() + "/transferInfo";
    ASSERT_EQ(testutil::Shell("mkdir -m 0755 '" + folder + "'"), 0);
    const char* const names[] = {"transferInfo", "transferFileInfo", "transferFileSlice", "domain"};
    for (const char* name : names) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const std::string path = folder + "/" + name + suffix;
            // An empty file is a valid start for SQLite, which treats it as a new database, so
            // CreateTable can still build its tables in it.
            testutil::WriteFile(path, "");
            // Sets the mode explicitly because the mode at creation depends on the umask of
            // whoever runs the test.
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        }
    }
    CTransferInfoDBManager store;
    ASSERT_TRUE(store.CreateTable(dir.path()));
    EXPECT_EQ(testutil::FileMode(folder), 0700);
    for (const char* name : names)
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(testutil::FileMode(folder + "/" + name + suffix), 0600) << name << suffix;
    // Narrowing the modes must leave the files usable for their owner, so a save has to succeed
    // afterwards.
    EXPECT_TRUE(store.InsertTransferInfo(KindCases()[0].make("after")));
}

}  // namespace
