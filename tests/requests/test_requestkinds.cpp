// Request kinds: every kind parses from its `_param` JSON, is rebuilt from the
// stored row form into an equal record, and the kind-specific keys and rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "common/core/CorvUtility.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CRealTimeTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/store/CStoreCipher.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/CWebpageDownloadTransferInfo.h"
#include "shared/requests/CWebpageTransferInfo.h"
#include "shared/requests/TransferInfoColumns.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "tests/support/TestUtil.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Row;

std::string U8(const std::wstring& text) { return WideToUtf8(text); }
std::string Flag(bool value) { return value ? "1" : "0"; }

// JSON text without its "nId" and "nPass" members, as the store keeps it.
std::string Stripped(const std::wstring& json)
{
    WDocument doc;
    ParseWideJson(doc, json);
    if (doc.HasParseError())
        return U8(json);
    if (doc.IsObject()) {
        doc.RemoveMember(L"nId");
        doc.RemoveMember(L"nPass");
    }
    return JsonToUtf8String(doc);
}

// The row form the transfer store writes for a record: the base row, then the
// kind's own row.
Row StoredRow(const CTransferBaseInfo& r)
{
    using boost::posix_time::to_simple_string;
    const std::string id = r.GetTransferId();
    Row row = {
        {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, id},
        {TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME, Stripped(r.GetRequestParamse())},
        {TRANSFERBASEINFO_TYPE_COLUMN_NAME, std::to_string(r.GetTransferInfoType())},
        {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, to_simple_string(r.GetFirstTransferTime())},
        {TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, to_simple_string(r.GetLastTransferTime())},
        {TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, std::to_string(r.GetRetryTransferCount())},
        {TRANSFERBASEINFO_ACTION_COLUMN_NAME, U8(r.GetAction())},
        {TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, U8(r.GetTransferServer())},
        {TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME, U8(r.GetMonitorServer())},
        {TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME, U8(r.GetResponseServer())},
        {TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, U8(r.GetRootPath())},
        {TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME, U8(r.GetSavePath())},
        {TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME, U8(r.GetDataSubDir())},
        {TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME, U8(r.GetMonitoringPath())},
        {TRANSFERBASEINFO_USERID_COLUMN_NAME, U8(r.GetUserId())},
        {TRANSFERBASEINFO_USERPART_COLUMN_NAME, U8(r.GetUserPart())},
        {TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME, U8(r.GetServerHost())},
        {TRANSFERBASEINFO_SERVERID_COLUMN_NAME, U8(r.GetServerId())},
        {TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME, U8(r.GetServerGroupId())},
        {TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, std::to_string(r.GetDuplicationFile())},
        {TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME, U8(r.GetTargetSubMode())},
        {TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME, U8(r.GetInputDir())},
        {TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, std::to_string(r.GetSpecificFile())},
        {TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME, U8(r.GetRegularExpression())},
        {TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME, Flag(r.GetIgnoreCase())},
        {TRANSFERBASEINFO_SECURITY_COLUMN_NAME, Flag(r.GetIsCrypt())},
        {TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME, U8(r.GetIntegritySlice())},
        {TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME, U8(r.GetIntegrityFile())},
        {TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME, U8(r.GetCallbackUrl())},
        {TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME, U8(r.GetCallbackExecute())},
        {TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME, U8(r.GetCallbackRequestBody())},
        {TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME, U8(r.GetMftExtraDataToString())},
        {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, Flag(r.IsUpload())},
        {TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME, Flag(r.IsStream())},
        {TRANSFERBASEINFO_PRODUCT_COLUMN_NAME, U8(r.GetProduct())},
        {TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME, Flag(r.IsHighSpeed())},
        {TRANSFERBASEINFO_DOMAIN_COLUMN_NAME, U8(r.GetDomain())},
        {TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, std::to_string(r.GetSliceSize())},
        {TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, std::to_string(r.GetSessionCount())},
        {TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME, Flag(r.IsSliceTransfer())},
        {TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, CTransferBaseInfo::EncryptText(id, r.GetNetworkId())},
        {TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, CTransferBaseInfo::EncryptText(id, r.GetNetworkPassword())},
        {TRANSFERBASEINFO_COOKIE_COLUMN_NAME, r.GetCookie()},
        {TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, Flag(r.IsProxy())},
        {TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, U8(r.GetPostDataToString())},
        {TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, std::to_string(r.GetRetryCount())},
        {TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, std::to_string(r.GetRetryDelay())},
        {TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, U8(r.GetFileListUrl())},
        {TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME, U8(r.GetServerInfoUrl())},
        {TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME, U8(r.GetTargetDeviceId())},
        {TRANSFERBASEINFO_CHARSET_COLUMN_NAME, r.GetCharset()},
        {TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, std::to_string(r.GetLimitRate())},
        {TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, Flag(r.IsSentFileInfoList())},
        {TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, Flag(r.IsStopRetry())},
        {TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, std::to_string(r.GetMaxRetryTransferCount())},
        {TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME, Flag(r.IsRetryTransfer())},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, std::to_string(r.GetSocketTimeoutSecond())},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME,
         std::to_string(r.GetSocketTimeoutSecondsPerBytes())},
        {TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, std::to_string(r.GetSocketTimeoutBytes())},
        {TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME, Flag(r.IsViaTransfer())},
        {TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME, Flag(r.IsPresignedUrl())},
    };
    auto add = [&row](const char* column, const std::string& value) { row.emplace_back(column, value); };
    auto json = [](const CTransferBaseInfo& record) {
        return Stripped(dynamic_cast<const CTransferInfo&>(record).GetJsonRequestParamsToString());
    };
    switch (r.GetTransferInfoType()) {
    case TRANSFER_INFO_UPLOAD:
    case TRANSFER_INFO_DOWNLOAD:
        add(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, json(r));
        break;
    case TRANSFER_INFO_SCHEDULE: {
        const auto& s = dynamic_cast<const CScheduleTransferInfo&>(r);
        add(SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, U8(s.GetScheduleId()));
        add(SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME, U8(s.GetFilesToString()));
        break;
    }
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD: {
        const auto& s = dynamic_cast<const CScheduleDownloadTransferInfo&>(r);
        add(SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, U8(s.GetScheduleId()));
        add(SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME, U8(s.GetFilesToString()));
        break;
    }
    case TRANSFER_INFO_DIRECTORY_MONITORING: {
        const auto& s = dynamic_cast<const CDirectoryMonitoringTransferInfo&>(r);
        add(SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, U8(s.GetScheduleId()));
        add(SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME, U8(s.GetFilesToString()));
        add(DIRECTORYMONITORINGRANSFERINFO_JSONCHANGEDFILEINFO_COLUMN_NAME, U8(s.GetChangedFileInfoToString()));
        break;
    }
    case TRANSFER_INFO_SEND: {
        const auto& s = dynamic_cast<const CSendTransferInfo&>(r);
        add(SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME, U8(s.GetSenderId()));
        add(SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME, U8(s.GetReceiverId()));
        add(SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME, U8(s.GetReceiverCommandUrl()));
        add(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, json(r));
        add(SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME, std::to_string(s.GetFileCount()));
        add(SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME, std::to_string(s.GetTotalFileSize()));
        add(SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME, U8(s.GetMessageUrl()));
        add(SENDTRANSFERINFO_RECIPIENTLIST_COLUMN_NAME, U8(s.GetRecipientListToJsonString()));
        add(SENDTRANSFERINFO_OPTIONALMESSAGE_COLUMN_NAME, U8(s.GetOptionalMessage()));
        add(SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_START_COLUMN_NAME, Flag(s.IsNotifyTransferStart()));
        add(SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_COMPLETED_COLUMN_NAME, Flag(s.IsNotifyTransferCompleted()));
        break;
    }
    case TRANSFER_INFO_SEND_DOWNLOAD: {
        const auto& s = dynamic_cast<const CSendDownloadTransferInfo&>(r);
        add(SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME, U8(s.GetSenderId()));
        add(SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME, U8(s.GetReceiverId()));
        add(SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME, U8(s.GetSenderCommandUrl()));
        add(TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, json(r));
        add(SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME, std::to_string(s.GetFileCount()));
        add(SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME, std::to_string(s.GetTotalFileSize()));
        add(SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME, U8(s.GetMessageUrl()));
        break;
    }
    case TRANSFER_INFO_DAILY_BACKUP: {
        const auto& s = dynamic_cast<const CDailyBackupTransferInfo&>(r);
        add(DAILYBACKUPTRANSFERINFO_SCHEDULEID_COLUMN_NAME, U8(s.GetScheduleId()));
        add(DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME, U8(s.GetUserId()));
        add(DAILYBACKUPTRANSFERINFO_FILEPATH_COLUMN_NAME, U8(s.GetFilesToString()));
        break;
    }
    case TRANSFER_INFO_RESTORE:
        add(DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME, U8(r.GetUserId()));
        break;
    default:
        break;
    }
    return row;
}

// Per-kind construction and `_param` loading (LoadFromParams is each kind's own).
struct Kind {
    eTransferInfoType type;
    bool upload;
    std::function<boost::shared_ptr<CTransferBaseInfo>(const std::string&)> make;
    std::function<bool(CTransferBaseInfo&)> load;
};

template <typename T>
Kind MakeKind(eTransferInfoType type, bool upload)
{
    return {type, upload, [](const std::string& id) { return boost::make_shared<T>(id); },
            [](CTransferBaseInfo& r) { return dynamic_cast<T&>(r).LoadFromParams(); }};
}

std::vector<Kind> AllKinds()
{
    return {
        MakeKind<CTransferInfo>(TRANSFER_INFO_UPLOAD, true),
        MakeKind<CScheduleTransferInfo>(TRANSFER_INFO_SCHEDULE, true),
        MakeKind<CDirectoryMonitoringTransferInfo>(TRANSFER_INFO_DIRECTORY_MONITORING, true),
        MakeKind<CRealTimeTransferInfo>(TRANSFER_INFO_REAL_TIME, true),
        MakeKind<CSendTransferInfo>(TRANSFER_INFO_SEND, true),
        MakeKind<CTransferDownloadInfo>(TRANSFER_INFO_DOWNLOAD, false),
        MakeKind<CScheduleDownloadTransferInfo>(TRANSFER_INFO_SCHEDULE_DOWNLOAD, false),
        MakeKind<CWebpageTransferInfo>(TRANSFER_INFO_WEBPAGE, true),
        MakeKind<CWebpageDownloadTransferInfo>(TRANSFER_INFO_WEBPAGE_DOWNLOAD, false),
        MakeKind<CSendDownloadTransferInfo>(TRANSFER_INFO_SEND_DOWNLOAD, false),
        MakeKind<CDailyBackupTransferInfo>(TRANSFER_INFO_DAILY_BACKUP, true),
        MakeKind<CRestoreTransferInfo>(TRANSFER_INFO_RESTORE, false),
    };
}

// Keys the scheduled kinds' rebuilt request text carries (their stored form).
const wchar_t* const kParams =
    L"{\"action\":\"upload\",\"scheduleId\":\"s-1\",\"transferServer\":\"https://t.example/x\","
    L"\"monitorServer\":\"https://m.example\",\"responseServer\":\"https://r.example\",\"MonitoringPath\":\"/w\","
    L"\"rootpath\":\"root\\\\sub\",\"savepath\":\"/home/u/\u00e9t\u00e9\",\"files\":[{\"path\":\"/a b\"},{\"path\":\"/c\"}],"
    L"\"serverPath\":[\"/srv/1\"],\"stream\":true,\"userid\":\"u1\",\"userId\":\"U2\",\"UserPart\":\"part\","
    L"\"ServerId\":\"sid\",\"ServerGroupId\":\"gid\",\"target-action\":\"nosend\",\"target-submode\":\"datefolder\","
    L"\"target-submode-cus\":\"cus\",\"send-filetype\":\"name\",\"advanced\":{\"security\":true,\"integrity\":\"file\"},"
    L"\"send-filetype-cus\":\"*.txt\",\"ignoreCase\":true,\"resume\":false,\"isHighSpeed\":false,\"limitRate\":300,"
    L"\"retryCount\":3,\"retryDelay\":9,\"maxRetryTransferCount\":4,\"product\":\"prod\",\"callbackURL\":\"https://cb\","
    L"\"callbackExecute\":\"exec\",\"callbackRequestBody\":\"{\\\"k\\\":1}\",\"nId\":\"netid\",\"nPass\":\"p\u00e4ss\","
    L"\"fileListUrl\":\"https://fl\",\"serverInfoUrl\":\"https://si\",\"isSliceTransfer\":true,\"isViaTransfer\":true,"
    L"\"isPresignedUrl\":true,\"sliceSize\":6000000000,\"sessionCount\":5,\"useProxy\":true,"
    L"\"postData\":{\"f\":\"v\"},\"custom\":{\"mft\":[1,2]},"
    L"\"senderID\":\"snd\",\"receiverID\":\"rcv\",\"receiverCommandUrl\":\"https://rc\",\"senderCommandUrl\":\"https://sc\","
    L"\"fileCount\":2,\"totalFileSize\":5368709120,\"messageUrl\":\"https://msg\",\"recipientList\":[\"a@x\",7],"
    L"\"optionalMessage\":\"hi 'q' \\\"d\\\"\",\"isNotifyTransferStart\":false,\"isNotifyTransferCompleted\":\"false\"}";

// Keys only the non-scheduled kinds keep (their request text is stored as received).
const wchar_t* const kExtraParams =
    L"{\"viaUrl\":\"https://via\",\"cookie\":\"a=b; c=d\",\"charset\":\"EUC-KR\",\"targetDeviceId\":\"dev\","
    L"\"timeout\":{\"minSeconds\":33,\"bytes\":1000,\"seconds\":7},\"isSpeedCheck\":true,\"domain\":\"d.example\",";

std::wstring ParamsFor(eTransferInfoType type)
{
    const bool scheduled = type == TRANSFER_INFO_SCHEDULE || type == TRANSFER_INFO_SCHEDULE_DOWNLOAD ||
                           type == TRANSFER_INFO_DAILY_BACKUP || type == TRANSFER_INFO_DIRECTORY_MONITORING;
    if (scheduled)
        return kParams;
    return std::wstring(kExtraParams) + (kParams + 1);
}

class RequestKinds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testutil::TempDir();
        ASSERT_TRUE(CStoreCipher::Open(s_dir->path()));
    }
    static void TearDownTestSuite()
    {
        CStoreCipher::Close();
        delete s_dir;
        s_dir = nullptr;
    }
    static testutil::TempDir* s_dir;
};
testutil::TempDir* RequestKinds::s_dir = nullptr;

// Loads a kind from kParams and fills what callers set through setters.
boost::shared_ptr<CTransferBaseInfo> LoadedKind(const Kind& kind)
{
    auto record = kind.make("tid-" + std::to_string(kind.type));
    record->SetRequestParams(ParamsFor(kind.type));
    EXPECT_TRUE(kind.load(*record));
    record->SetServerHost(L"host.example");
    record->SetDataSubDir(L"2024/05");
    record->SetRetryTransferCount(2);
    record->IsRetryTransfer(true);
    record->IsSentFileInfoList(true);
    record->SetLastTransferTime(boost::posix_time::time_from_string("2024-05-06 07:08:09.123456"));
    if (auto* monitoring = dynamic_cast<CDirectoryMonitoringTransferInfo*>(record.get())) {
        CChangedFileInfo change;
        change.SetChangedFileType(CHANGED_FILE_CHANGENAME);
        change.SetFilePath(L"/w/new.txt");
        change.SetFileName(L"new.txt");
        change.SetOldFilePath(L"/w/old.txt");
        change.SetOldFileName(L"old.txt");
        monitoring->SetChangedFileInfo(change);
    }
    return record;
}

boost::shared_ptr<CTransferBaseInfo> Rebuilt(const Kind& kind, const Row& row)
{
    auto record = kind.make("");
    for (const auto& column : row)
        record->SetValue(column.first.c_str(), column.second.c_str());
    return record;
}

void ExpectSameRows(const Row& expected, const Row& actual, const std::string& what,
                    const std::vector<std::string>& skipped = {})
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::find(skipped.begin(), skipped.end(), expected[i].first) != skipped.end())
            continue;
        EXPECT_EQ(expected[i], actual[i]) << what;
    }
}

}  // namespace

TEST_F(RequestKinds, KindNumbersAndDirection)
{
    for (const Kind& kind : AllKinds()) {
        auto record = kind.make("x");
        EXPECT_EQ(record->GetTransferInfoType(), kind.type);
        EXPECT_EQ(record->IsUpload(), kind.upload) << kind.type;
        EXPECT_EQ(record->GetTransferId(), "x");
    }
    EXPECT_EQ(CScheduleTransferInfo(L"s", "t").GetScheduleId(), L"s");
    EXPECT_EQ(CDailyBackupTransferInfo(L"s", "t").GetTransferInfoType(), TRANSFER_INFO_DAILY_BACKUP);
    EXPECT_EQ(CScheduleDownloadTransferInfo(L"s", "t").GetTransferId(), "t");
}

// Every kind: `_param` -> record -> stored row -> rebuilt record gives the same
// stored row, and the credentials survive only in the protected columns.
TEST_F(RequestKinds, StoredFormRoundTripsForEveryKind)
{
    for (const Kind& kind : AllKinds()) {
        SCOPED_TRACE(kind.type);
        auto original = LoadedKind(kind);
        EXPECT_EQ(original->GetNetworkPassword(), L"p\u00e4ss");
        const Row row = StoredRow(*original);
        for (const auto& column : row) {
            if (column.first == TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME)
                continue;
            if (column.first == TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME)
                continue;
            EXPECT_EQ(column.second.find("netid"), std::string::npos) << column.first;
        }
        auto rebuilt = Rebuilt(kind, row);
        ExpectSameRows(row, StoredRow(*rebuilt), "rebuilt");
        EXPECT_EQ(rebuilt->GetNetworkId(), L"netid");
        EXPECT_EQ(rebuilt->GetNetworkPassword(), L"p\u00e4ss");
        EXPECT_EQ(rebuilt->GetLastTransferTime(), original->GetLastTransferTime());
    }
}

// Every kind: its own request text loads into a fresh record of the kind with
// the same fields (the scheduled kinds rebuild that text from their fields).
TEST_F(RequestKinds, RequestTextReloadsIntoEqualRecord)
{
    for (const Kind& kind : AllKinds()) {
        SCOPED_TRACE(kind.type);
        auto original = LoadedKind(kind);
        auto again = kind.make(original->GetTransferId());
        again->SetRequestParams(original->GetRequestParamse());
        ASSERT_TRUE(kind.load(*again));
        again->SetServerHost(original->GetServerHost());
        again->SetDataSubDir(original->GetDataSubDir());
        again->SetRetryTransferCount(original->GetRetryTransferCount());
        again->IsRetryTransfer(original->IsRetryTransfer());
        again->IsSentFileInfoList(original->IsSentFileInfoList());
        again->SetFirstTransferTime(original->GetFirstTransferTime());
        again->SetLastTransferTime(original->GetLastTransferTime());
        if (auto* monitoring = dynamic_cast<CDirectoryMonitoringTransferInfo*>(again.get())) {
            monitoring->SetChangedFileInfo(
                dynamic_cast<CDirectoryMonitoringTransferInfo&>(*original).GetChangedFileInfo());
        }
        // The download form of a scheduled request leaves out the upload-only members.
        std::vector<std::string> skipped;
        if (kind.type == TRANSFER_INFO_SCHEDULE_DOWNLOAD) {
            skipped = {TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME,
                       TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME,
                       TRANSFERBASEINFO_POST_DATA_COLUMN_NAME};
        }
        ExpectSameRows(StoredRow(*original), StoredRow(*again), "reloaded", skipped);
        EXPECT_EQ(again->GetNetworkId(), L"netid");
    }
}

TEST_F(RequestKinds, KindKeysAfterLoading)
{
    const std::vector<Kind> kinds = AllKinds();
    auto find = [&kinds](eTransferInfoType type) {
        return LoadedKind(*std::find_if(kinds.begin(), kinds.end(), [type](const Kind& k) { return k.type == type; }));
    };

    auto send = boost::dynamic_pointer_cast<CSendTransferInfo>(find(TRANSFER_INFO_SEND));
    EXPECT_EQ(send->GetSenderId(), L"snd");
    EXPECT_EQ(send->GetReceiverCommandUrl(), L"https://rc");
    EXPECT_EQ(send->GetTotalFileSize(), 5368709120ULL);
    EXPECT_FALSE(send->IsNotifyTransferStart());
    EXPECT_FALSE(send->IsNotifyTransferCompleted());
    EXPECT_EQ(send->GetRecipientList(), (std::vector<std::wstring>{L"a@x", L"7"}));

    auto sendDownload = boost::dynamic_pointer_cast<CSendDownloadTransferInfo>(find(TRANSFER_INFO_SEND_DOWNLOAD));
    EXPECT_EQ(sendDownload->GetSenderCommandUrl(), L"https://sc");
    EXPECT_EQ(sendDownload->GetFileCount(), 2);
    EXPECT_TRUE(sendDownload->IsStream());
    // The stored row keeps the command URL in the receiver column.
    auto rebuilt =
        Rebuilt(MakeKind<CSendDownloadTransferInfo>(TRANSFER_INFO_SEND_DOWNLOAD, false), StoredRow(*sendDownload));
    EXPECT_EQ(boost::dynamic_pointer_cast<CSendDownloadTransferInfo>(rebuilt)->GetSenderCommandUrl(), L"https://sc");

    auto restore = find(TRANSFER_INFO_RESTORE);
    EXPECT_EQ(restore->GetUserId(), L"U2");

    auto schedule = boost::dynamic_pointer_cast<CScheduleTransferInfo>(find(TRANSFER_INFO_SCHEDULE));
    EXPECT_EQ(schedule->GetScheduleId(), L"s-1");
    EXPECT_EQ(schedule->GetFilesToString(), L"[{\"path\":\"/a b\"},{\"path\":\"/c\"}]");
    EXPECT_EQ(CScheduleTransferInfo().GetFilesToString(), L"null");

    auto scheduleDownload =
        boost::dynamic_pointer_cast<CScheduleDownloadTransferInfo>(find(TRANSFER_INFO_SCHEDULE_DOWNLOAD));
    EXPECT_EQ(JsonToWideString(scheduleDownload->GetServerPath()), L"[\"/srv/1\"]");
    EXPECT_TRUE(scheduleDownload->IsStream());

    auto realTime = boost::dynamic_pointer_cast<CRealTimeTransferInfo>(find(TRANSFER_INFO_REAL_TIME));
    EXPECT_EQ(realTime->GetSliceSize(), 0);  // its own key is "slicesize"
    EXPECT_EQ(realTime->CTransferBaseInfo::GetSliceSize(), 6000000000LL);
    realTime->SetRequestParams(L"{\"slicesize\":\"12\",\"orgfiles\":[1]}");
    ASSERT_TRUE(realTime->LoadFromParams());
    EXPECT_EQ(realTime->GetSliceSize(), 12);
    EXPECT_TRUE(realTime->GetOrgFiles().IsArray());

    auto monitoring =
        boost::dynamic_pointer_cast<CDirectoryMonitoringTransferInfo>(find(TRANSFER_INFO_DIRECTORY_MONITORING));
    EXPECT_EQ(monitoring->GetChangedFileInfoToString(),
              L"[{\"changedFileType\":3,\"fileName\":\"new.txt\",\"filePath\":\"/w/new.txt\","
              L"\"oldFileName\":\"old.txt\",\"oldFilePath\":\"/w/old.txt\"}]");
}

TEST(RequestKindRules, WebpageKinds)
{
    struct Case {
        const wchar_t* json;
        bool crypt;
        bool stream;
        eDuplicationFile duplication;
    } downloads[] = {
        {L"{\"stream\":true}", false, false, DUPLICATION_FILE_NUMBERING},
        {L"{\"isStream\":true}", false, true, DUPLICATION_FILE_NUMBERING},
        {L"{\"target-action\":\"overwrite\",\"resumeType\":\"skip\"}", false, false, DUPLICATION_FILE_CONFIRM},
        {L"{\"target-action\":\"overwrite\",\"resumeType\":\"\"}", false, false, DUPLICATION_FILE_OVERWRITE},
        {L"{\"target-action\":\"bogus\"}", false, false, DUPLICATION_FILE_CONFIRM},
        {L"{\"advanced\":{\"security\":true},\"useCrypt\":false}", true, false, DUPLICATION_FILE_NUMBERING},
        {L"{\"useCrypt\":true}", true, false, DUPLICATION_FILE_NUMBERING},
    };
    for (const Case& c : downloads) {
        CWebpageDownloadTransferInfo record("w");
        record.SetRequestParams(c.json);
        ASSERT_TRUE(record.LoadFromParams());
        EXPECT_EQ(record.GetIsCrypt(), c.crypt) << c.json;
        EXPECT_EQ(record.IsStream(), c.stream) << c.json;
        EXPECT_EQ(record.GetDuplicationFile(), c.duplication) << c.json;
        EXPECT_EQ(record.GetLanguage(), L"en");
    }

    CWebpageTransferInfo upload("w");
    upload.SetRequestParams(L"{\"advanced\":{\"security\":true},\"useCrypt\":false,\"controlID\":\"c\","
                            L"\"domain\":\"d\",\"useSmoothGraph\":false,\"virtualTransfer\":true,\"language\":\"ko\"}");
    ASSERT_TRUE(upload.LoadFromParams());
    EXPECT_TRUE(upload.GetIsCrypt());
    EXPECT_EQ(upload.GetControlID(), L"c");
    EXPECT_EQ(upload.GetDomain(), L"d");
    EXPECT_FALSE(upload.UseSmoothGraph());
    EXPECT_TRUE(upload.IsVirtualTransfer());
    EXPECT_EQ(upload.GetLanguage(), L"ko");
    upload.SetRequestParams(L"{\"useCrypt\":true}");
    ASSERT_TRUE(upload.LoadFromParams());
    EXPECT_TRUE(upload.GetIsCrypt());
    EXPECT_TRUE(upload.UseSmoothGraph());
}

TEST(RequestKindRules, RestoreAndSendKeys)
{
    CRestoreTransferInfo restore("r");
    restore.SetRequestParams(L"{\"userid\":\"a\"}");
    ASSERT_TRUE(restore.LoadFromParams());
    EXPECT_EQ(restore.GetUserId(), L"");
    restore.SetRequestParams(L"{\"userId\":\"b\"}");
    ASSERT_TRUE(restore.LoadFromParams());
    EXPECT_EQ(restore.GetUserId(), L"b");

    CSendTransferInfo send("s");
    send.SetRequestParams(L"{\"recipientList\":[\"a\",5,null,true,{}]}");
    ASSERT_TRUE(send.LoadFromParams());
    EXPECT_TRUE(send.IsNotifyTransferStart());
    EXPECT_TRUE(send.IsNotifyTransferCompleted());
    EXPECT_EQ(send.GetRecipientList(), (std::vector<std::wstring>{L"a", L"5", L"", L"true", L""}));
    EXPECT_EQ(send.GetRecipientListToJsonString(), L"[\"a\",\"5\",\"\",\"true\",\"\"]");
    EXPECT_EQ(CSendTransferInfo().GetRecipientListToJsonString(), L"[]");
    EXPECT_FALSE(CSendTransferInfo().IsNotifyTransferStart() == false);

    // A recipient list column that is not JSON leaves the list alone; a bad flag raises.
    send.SetValue(SENDTRANSFERINFO_RECIPIENTLIST_COLUMN_NAME, "[oops");
    EXPECT_EQ(send.GetRecipientList().size(), 5u);
    EXPECT_THROW(send.SetValue(SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_START_COLUMN_NAME, "x"), CValueConversionError);
    EXPECT_THROW(send.SetValue(SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME, "1e9"), CValueConversionError);
    send.SetValue(SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME, "8589934592");
    EXPECT_EQ(send.GetTotalFileSize(), 8589934592ULL);
}

TEST(RequestKindRules, ScheduledRequestText)
{
    CScheduleTransferInfo record(L"s", "t");
    record.SetIntegrityFile(L"md5");
    record.SetDuplicationFile(static_cast<eDuplicationFile>(7));
    record.SetSpecificFile(SPECIFIC_FILE_MD5);
    WDocument doc;
    ParseWideJson(doc, record.GetRequestParamse());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(std::wstring(doc[L"advanced"][L"integrity"].GetString()), L"file");
    EXPECT_EQ(std::wstring(doc[L"target-action"].GetString()), L"numbering");
    EXPECT_EQ(std::wstring(doc[L"send-filetype"].GetString()), L"");
    EXPECT_TRUE(doc[L"files"].IsNull());
    EXPECT_FALSE(doc.HasMember(L"serverPath"));

    CScheduleTransferInfo again;
    again.SetRequestParams(record.GetRequestParamse());
    ASSERT_TRUE(again.LoadFromParams());
    EXPECT_EQ(again.GetSpecificFile(), SPECIFIC_FILE_ALL);
    EXPECT_EQ(again.GetDuplicationFile(), DUPLICATION_FILE_NUMBERING);
    EXPECT_EQ(again.GetScheduleId(), L"s");

    CScheduleDownloadTransferInfo download(L"s", "t");
    ParseWideJson(doc, download.GetRequestParamse());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_TRUE(doc.HasMember(L"serverPath"));
    EXPECT_TRUE(doc.HasMember(L"stream"));
    EXPECT_FALSE(doc.HasMember(L"fileListUrl"));
    EXPECT_FALSE(doc.HasMember(L"postData"));
    EXPECT_FALSE(doc.HasMember(L"sliceSize"));
    // The request text is built anew and does not touch requestParams.
    download.SetRequestParams(L"{\"x\":1}");
    EXPECT_NE(download.GetRequestParamse(), L"{\"x\":1}");
}

namespace {

class TestSchedule : public CScheduleBaseInfo {
public:
    TestSchedule() : CScheduleBaseInfo(SCHEDULE_TYPE_DAILY) {}
    void CalculateNextTransferTime() override {}
};

}  // namespace

TEST(RequestKindRules, LoadFromScheduleInfo)
{
    auto schedule = std::make_shared<TestSchedule>();
    schedule->SetTransferServer(L"https://t");
    schedule->SetServerRootPath(L"a\\b");
    schedule->SetSubDirType(SUBDIR_TYPE_DATEFOLDER);
    schedule->SetInputDir(L"in");
    schedule->SetServerHost(L"h");
    schedule->SetDuplicationFile(DUPLICATION_FILE_RELAY);
    schedule->SetSpecificFile(SPECIFIC_FILE_MD5);
    schedule->IsCrypt(true);
    schedule->IsStream(true);
    schedule->SetIntegrityType(L"both");
    schedule->SetFilePath(std::wstring(L"[\"/p\"]"));
    schedule->SetPostData(std::wstring(L"{\"a\":1}"));
    schedule->SetMftExtraData(std::wstring(L"{\"m\":2}"));
    schedule->SetSliceSize(1LL << 33);
    schedule->SetNetworkPassword(L"pw");
    schedule->SetFileListUrl(L"https://fl");

    CScheduleTransferInfo upload(L"s", "t");
    upload.SetTargetSubMode(L"keep");
    upload.LoadFromScheduleInfo(schedule);
    EXPECT_EQ(upload.GetAction(), L"upload");
    EXPECT_EQ(upload.GetRootPath(), L"a/b");
    EXPECT_EQ(upload.GetTargetSubMode(), L"datefolder");
    EXPECT_EQ(upload.GetInputDir(), L"in");
    EXPECT_EQ(upload.GetServerHost(), L"h");
    EXPECT_EQ(upload.GetDuplicationFile(), DUPLICATION_FILE_RELAY);
    EXPECT_EQ(upload.GetSpecificFile(), SPECIFIC_FILE_MD5);
    EXPECT_TRUE(upload.GetIsCrypt());
    EXPECT_FALSE(upload.IsStream());
    EXPECT_EQ(upload.GetIntegritySlice(), L"md5");
    EXPECT_EQ(upload.GetFilesToString(), L"[\"/p\"]");
    EXPECT_EQ(upload.GetPostDataToString(), L"{\"a\":1}");
    EXPECT_EQ(upload.GetMftExtraDataToString(), L"{\"m\":2}");
    EXPECT_EQ(upload.GetSliceSize(), 1LL << 33);
    EXPECT_EQ(upload.GetNetworkPassword(), L"pw");
    EXPECT_EQ(upload.GetFileListUrl(), L"https://fl");

    schedule->SetSubDirType(SUBDIR_TYPE_NONE);
    upload.SetTargetSubMode(L"keep");
    upload.LoadFromScheduleInfo(schedule);
    EXPECT_EQ(upload.GetTargetSubMode(), L"keep");

    // The folder-monitoring kind and the base pointer reach the same override.
    boost::shared_ptr<CTransferBaseInfo> monitoring = boost::make_shared<CDirectoryMonitoringTransferInfo>(L"s", "t");
    monitoring->LoadFromScheduleInfo(schedule);
    EXPECT_EQ(monitoring->GetAction(), L"upload");

    CScheduleDownloadTransferInfo download(L"s", "t");
    download.LoadFromScheduleInfo(schedule);
    EXPECT_EQ(download.GetAction(), L"download");
    EXPECT_TRUE(download.IsStream());
    EXPECT_EQ(JsonToWideString(download.GetServerPath()), L"[\"/p\"]");
    EXPECT_EQ(download.GetFilesToString(), L"null");
    EXPECT_EQ(download.GetTargetSubMode(), L"");
    EXPECT_EQ(download.GetIntegrityFile(), L"");
    EXPECT_EQ(download.GetPostDataToString(), L"");
    EXPECT_EQ(download.GetFileListUrl(), L"");
    EXPECT_EQ(download.GetMftExtraDataToString(), L"{\"m\":2}");
}
