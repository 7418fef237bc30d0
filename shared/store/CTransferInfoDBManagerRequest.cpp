// Request rows, request flags, duplicate answers and removal.
#include "shared/store/CTransferInfoDBManager.h"

#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/pointer_cast.hpp>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CRealTimeTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CSendDownloadTransferInfo.h"
#include "shared/requests/CSendTransferInfo.h"
#include "shared/requests/CTransferBaseInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/store/CTransferInfoDBManagerSql.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/store/TransferFileColumns.h"
#include "shared/requests/TransferInfoColumns.h"

using namespace transferstore;

namespace {

// UTF-8 form of a request JSON text without its network id and password members.
std::string WithoutCredentials(const std::wstring& json)
{
    if (json.empty())
        return std::string();
    WDocument document;
    ParseWideJson(document, json);
    if (document.HasParseError() || !document.IsObject())
        return WideToUtf8(json);
    bool removed = document.RemoveMember(PARAM_NETWORK_ID_KEY);
    removed = document.RemoveMember(PARAM_NETWORK_PASSWORD_KEY) || removed;
    return removed ? JsonToUtf8String(document) : WideToUtf8(json);
}

// "2024-Mar-05 10:00:00[.123456]"; a special time is written as empty text.
std::string TimeText(const boost::posix_time::ptime& time)
{
    if (time.is_special())
        return std::string();
    return boost::posix_time::to_simple_string(time);
}

void ApplyRequestRow(CTransferBaseInfo& info, const SRow& row)
{
    for (std::size_t i = 0; i < row.names.size(); ++i) {
        if (!row.isNull[i])
            info.SetValue(row.names[i], row.values[i].c_str());
    }
}

// The per-kind row of a record of class TRecord: the columns columns(record) gives.
template <class TRecord, class TColumns>
bool ReplaceKindRow(sqlite3* db, const CTransferBaseInfoPtr& info, const char* table, TColumns columns)
{
    const TRecord* record = dynamic_cast<const TRecord*>(info.get());
    if (db == nullptr || record == nullptr)
        return false;
    return ReplaceRow(db, table, columns(*record));
}

// The schedule row of an upload or download schedule record (the same columns).
template <class TRecord>
std::vector<SColumn> ScheduleColumns(const TRecord& record)
{
    return {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, record.GetTransferId()},
            {SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, WideToUtf8(record.GetScheduleId())},
            {SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME, WideToUtf8(record.GetFilesToString())}};
}

// The send row columns both sides of a send store; commandUrl: the other side's command URL.
template <class TRecord>
std::vector<SColumn> SendColumns(const TRecord& record, const std::wstring& commandUrl)
{
    return {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, record.GetTransferId()},
            {SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME, WideToUtf8(record.GetSenderId())},
            {SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME, WideToUtf8(record.GetReceiverId())},
            {SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME, WideToUtf8(commandUrl)},
            {TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, WithoutCredentials(record.GetJsonRequestParamsToString())},
            {SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME, static_cast<int>(record.GetFileCount())},
            {SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME, Decimal(record.GetTotalFileSize())},
            {SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME, WideToUtf8(record.GetMessageUrl())}};
}

// The tables of a request's rows (not DuplicationInfo_table).
const std::vector<const char*> kRequestRowTables = {TRANSFERBASEINFO_TABLE_NAME,
                                                    TRANSFERINFO_TABLE_NAME,
                                                    SENDTRANSFERINFO_TABLE_NAME,
                                                    SCHEDULETRANSFERINFO_TABLE_NAME,
                                                    DIRECTORYMONITORINGTRANSFERINFO_TABLE_NAME,
                                                    DAILYBACKUPTRANSFERINFO_TABLE_NAME};

// The per-kind row writer and reader of each request kind that has one.
struct SKindRow {
    int kind;
    bool (CTransferInfoDBManager::*insert)(CTransferInfoDBManager::CTransferBaseInfoPtr);
    bool (CTransferInfoDBManager::*select)(CTransferInfoDBManager::CTransferBaseInfoPtr);
};

const SKindRow* FindKindRow(int kind)
{
    typedef CTransferInfoDBManager M;
    static const SKindRow rows[] = {
        {TRANSFER_INFO_UPLOAD, &M::InsertActivateTransferInfo, &M::SelectActivateTransferInfo},
        {TRANSFER_INFO_DOWNLOAD, &M::InsertActivateTransferInfo, &M::SelectActivateTransferInfo},
        {TRANSFER_INFO_SCHEDULE, &M::InsertScheduleTransferInfo, &M::SelectScheduleTransferInfo},
        {TRANSFER_INFO_DIRECTORY_MONITORING, &M::InsertDirectoryMonitoringTransferInfo,
         &M::SelectDirectoryMonitoringTransferInfo},
        {TRANSFER_INFO_SEND, &M::InsertSendTransferInfo, &M::SelectSendTransferInfo},
        {TRANSFER_INFO_SCHEDULE_DOWNLOAD, &M::InsertScheduleDownloadTransferInfo,
         &M::SelectScheduleDownloadTransferInfo},
        {TRANSFER_INFO_SEND_DOWNLOAD, &M::InsertSendDownloadTransferInfo, &M::SelectSendDownloadTransferInfo},
        {TRANSFER_INFO_DAILY_BACKUP, &M::InsertDailyBackupTransferInfo, &M::SelectDailyBackupTransferInfo},
        {TRANSFER_INFO_RESTORE, &M::InsertRestoreTransferInfo, &M::SelectRestoreTransferInfo},
    };
    for (const SKindRow& row : rows) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

}  // namespace

CTransferInfoDBManager::CTransferBaseInfoPtr CTransferInfoDBManager::CreateTransferBaseInfo(const char* typeText)
{
    CTransferBaseInfoPtr info;
    int32_t kind = 0;
    if (typeText == nullptr || !DecimalTextToInt32(typeText, kind))
        return info;
    switch (kind) {
    case TRANSFER_INFO_BASE:
        info.reset(new CTransferBaseInfo());
        break;
    case TRANSFER_INFO_UPLOAD:
        info.reset(new CTransferInfo());
        break;
    case TRANSFER_INFO_SCHEDULE:
        info.reset(new CScheduleTransferInfo());
        break;
    case TRANSFER_INFO_DIRECTORY_MONITORING:
        info.reset(new CDirectoryMonitoringTransferInfo());
        break;
    case TRANSFER_INFO_REAL_TIME:
        info.reset(new CRealTimeTransferInfo());
        break;
    case TRANSFER_INFO_SEND:
        info.reset(new CSendTransferInfo());
        break;
    case TRANSFER_INFO_DOWNLOAD:
        info.reset(new CTransferDownloadInfo());
        break;
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        info.reset(new CScheduleDownloadTransferInfo());
        break;
    case TRANSFER_INFO_SEND_DOWNLOAD:
        info.reset(new CSendDownloadTransferInfo());
        break;
    case TRANSFER_INFO_DAILY_BACKUP:
        info.reset(new CDailyBackupTransferInfo());
        break;
    case TRANSFER_INFO_RESTORE:
        info.reset(new CRestoreTransferInfo());
        break;
    default:
        break;  // 8, 9 and numbers outside 0 to 12
    }
    return info;
}

int CTransferInfoDBManager::GetTransferInfoTypeIndex(char** columnNames, int count)
{
    if (columnNames == nullptr)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (columnNames[i] != nullptr && std::strcmp(columnNames[i], TRANSFERBASEINFO_TYPE_COLUMN_NAME) == 0)
            return i;
    }
    return -1;
}

bool CTransferInfoDBManager::InsertTransferInfo(CTransferBaseInfoPtr info)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    if (m_transferInfoDB == nullptr || !info)
        return false;
    const std::string transferId = info->GetTransferId();
    std::string networkId, networkPassword;
    if (!ProtectText(TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, transferId, info->GetNetworkId(), networkId) ||
        !ProtectText(TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, transferId, info->GetNetworkPassword(),
                     networkPassword))
        return false;
    CTransaction transaction(m_transferInfoDB);
    if (!transaction.IsStarted())
        return false;
    bool ok = ReplaceRow(
        m_transferInfoDB, TRANSFERBASEINFO_TABLE_NAME,
        {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, transferId},
         {TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME, WithoutCredentials(info->GetRequestParamse())},
         {TRANSFERBASEINFO_TYPE_COLUMN_NAME, static_cast<int>(info->GetTransferInfoType())},
         {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, TimeText(info->GetFirstTransferTime())},
         {TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, TimeText(info->GetLastTransferTime())},
         {TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, static_cast<int>(info->GetRetryTransferCount())},
         {TRANSFERBASEINFO_ACTION_COLUMN_NAME, WideToUtf8(info->GetAction())},
         {TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, WideToUtf8(info->GetTransferServer())},
         {TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME, WideToUtf8(info->GetMonitorServer())},
         {TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME, WideToUtf8(info->GetResponseServer())},
         {TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, WideToUtf8(info->GetRootPath())},
         {TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME, WideToUtf8(info->GetSavePath())},
         {TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME, WideToUtf8(info->GetDataSubDir())},
         {TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME, WideToUtf8(info->GetMonitoringPath())},
         {TRANSFERBASEINFO_USERID_COLUMN_NAME, WideToUtf8(info->GetUserId())},
         {TRANSFERBASEINFO_USERPART_COLUMN_NAME, WideToUtf8(info->GetUserPart())},
         {TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME, WideToUtf8(info->GetServerHost())},
         {TRANSFERBASEINFO_SERVERID_COLUMN_NAME, WideToUtf8(info->GetServerId())},
         {TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME, WideToUtf8(info->GetServerGroupId())},
         {TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, static_cast<int>(info->GetDuplicationFile())},
         {TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME, WideToUtf8(info->GetTargetSubMode())},
         {TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME, WideToUtf8(info->GetInputDir())},
         {TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, static_cast<int>(info->GetSpecificFile())},
         {TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME, WideToUtf8(info->GetRegularExpression())},
         {TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME, info->GetIgnoreCase()},
         {TRANSFERBASEINFO_SECURITY_COLUMN_NAME, info->GetIsCrypt()},
         {TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME, WideToUtf8(info->GetIntegritySlice())},
         {TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME, WideToUtf8(info->GetIntegrityFile())},
         {TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME, WideToUtf8(info->GetCallbackUrl())},
         {TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME, WideToUtf8(info->GetCallbackExecute())},
         {TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME, WideToUtf8(info->GetCallbackRequestBody())},
         {TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME, WideToUtf8(info->GetMftExtraDataToString())},
         {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, info->IsUpload()},
         {TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME, info->IsStream()},
         {TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME, info->IsHighSpeed()},
         {TRANSFERBASEINFO_PRODUCT_COLUMN_NAME, WideToUtf8(info->GetProduct())},
         {TRANSFERBASEINFO_DOMAIN_COLUMN_NAME, WideToUtf8(info->GetDomain())},
         {TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, static_cast<int64_t>(info->GetSliceSize())},
         {TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, static_cast<int>(info->GetSessionCount())},
         {TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME, info->IsSliceTransfer()},
         {TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME, info->IsViaTransfer()},
         {TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME, info->IsPresignedUrl()},
         {TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, static_cast<int>(info->GetSocketTimeoutSecond())},
         {TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME,
          static_cast<int>(info->GetSocketTimeoutSecondsPerBytes())},
         {TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, static_cast<int64_t>(info->GetSocketTimeoutBytes())},
         {TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, networkId},
         {TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, networkPassword},
         {TRANSFERBASEINFO_COOKIE_COLUMN_NAME, info->GetCookie()},
         {TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, info->IsProxy()},
         {TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, WideToUtf8(info->GetPostDataToString())},
         {TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, static_cast<int>(info->GetRetryCount())},
         {TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, static_cast<int>(info->GetRetryDelay())},
         {TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, WideToUtf8(info->GetFileListUrl())},
         {TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME, WideToUtf8(info->GetServerInfoUrl())},
         {TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME, WideToUtf8(info->GetTargetDeviceId())},
         {TRANSFERBASEINFO_CHARSET_COLUMN_NAME, info->GetCharset()},
         {TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, static_cast<int>(info->GetLimitRate())},
         {TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, info->IsSentFileInfoList()},
         {TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, info->IsStopRetry()},
         {TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, static_cast<int>(info->GetMaxRetryTransferCount())},
         {TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME, info->IsRetryTransfer()}});
    if (!ok)
        return false;  // rolled back: the earlier rows stay as they were

    const SKindRow* kindRow = FindKindRow(info->GetTransferInfoType());
    if (kindRow != nullptr)
        ok = (this->*kindRow->insert)(info);
    if (!ok)
        return false;  // the base row goes with the rollback
    if (!transaction.Commit())
        return false;
    // Kinds without a row of their own keep the base row but report false.
    return kindRow != nullptr;
}

CTransferInfoDBManager::CTransferBaseInfoPtr CTransferInfoDBManager::GetTransferInfo(std::string transferId)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    CTransferBaseInfoPtr empty;
    if (m_transferInfoDB == nullptr)
        return empty;
    std::vector<SRow> rows;
    if (!Query(m_transferInfoDB,
               std::string("SELECT * FROM ") + TRANSFERBASEINFO_TABLE_NAME + " WHERE " +
                   TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME + "=?",
               {transferId}, [&](const SRow& row) { rows.push_back(row); })) {
        return empty;
    }
    if (rows.empty())
        return empty;
    const SRow& row = rows.front();
    std::vector<char*> names;
    for (const char* name : row.names)
        names.push_back(const_cast<char*>(name));
    int typeIndex = GetTransferInfoTypeIndex(names.data(), static_cast<int>(names.size()));
    if (typeIndex < 0 || row.isNull[typeIndex])
        return empty;
    CTransferBaseInfoPtr info = CreateTransferBaseInfo(row.values[typeIndex].c_str());
    if (!info)
        return empty;
    // A damaged value gives no record rather than an exception, so one bad row does not
    // stop a reload of the others.
    try {
        ApplyRequestRow(*info, row);
        if (const SKindRow* kindRow = FindKindRow(info->GetTransferInfoType()))
            (this->*kindRow->select)(info);
    } catch (const std::exception&) {
        return empty;
    }
    return info;
}

std::vector<std::string> CTransferInfoDBManager::GetTransferIdList()
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    std::vector<std::string> ids;
    if (m_transferInfoDB == nullptr)
        return ids;
    std::vector<std::string> found;
    if (!Query(
            m_transferInfoDB,
            std::string("SELECT ") + TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME + " FROM " + TRANSFERBASEINFO_TABLE_NAME,
            {}, [&](const SRow& row) {
                if (!row.isNull[0] && !row.values[0].empty())
                    found.push_back(row.values[0]);
            })) {
        return ids;
    }
    return found;
}

// ---- Per-kind rows ----

bool CTransferInfoDBManager::InsertActivateTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CTransferInfo>(m_transferInfoDB, info, TRANSFERINFO_TABLE_NAME, [](const CTransferInfo& r) {
        return std::vector<SColumn>{
            {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, r.GetTransferId()},
            {TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, WithoutCredentials(r.GetJsonRequestParamsToString())}};
    });
}

bool CTransferInfoDBManager::InsertScheduleTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CScheduleTransferInfo>(m_transferInfoDB, info, SCHEDULETRANSFERINFO_TABLE_NAME,
                                                 ScheduleColumns<CScheduleTransferInfo>);
}

bool CTransferInfoDBManager::InsertScheduleDownloadTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CScheduleDownloadTransferInfo>(m_transferInfoDB, info, SCHEDULETRANSFERINFO_TABLE_NAME,
                                                         ScheduleColumns<CScheduleDownloadTransferInfo>);
}

bool CTransferInfoDBManager::InsertDirectoryMonitoringTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CDirectoryMonitoringTransferInfo>(
        m_transferInfoDB, info, DIRECTORYMONITORINGTRANSFERINFO_TABLE_NAME,
        [](const CDirectoryMonitoringTransferInfo& r) {
            std::vector<SColumn> columns = ScheduleColumns(r);
            columns.push_back({DIRECTORYMONITORINGRANSFERINFO_JSONCHANGEDFILEINFO_COLUMN_NAME,
                               WideToUtf8(r.GetChangedFileInfoToString())});
            return columns;
        });
}

bool CTransferInfoDBManager::InsertSendTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CSendTransferInfo>(
        m_transferInfoDB, info, SENDTRANSFERINFO_TABLE_NAME, [](const CSendTransferInfo& r) {
            std::vector<SColumn> columns = SendColumns(r, r.GetReceiverCommandUrl());
            columns.insert(
                columns.end(),
                {{SENDTRANSFERINFO_RECIPIENTLIST_COLUMN_NAME, WideToUtf8(r.GetRecipientListToJsonString())},
                 {SENDTRANSFERINFO_OPTIONALMESSAGE_COLUMN_NAME, WideToUtf8(r.GetOptionalMessage())},
                 {SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_START_COLUMN_NAME, r.IsNotifyTransferStart()},
                 {SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_COMPLETED_COLUMN_NAME, r.IsNotifyTransferCompleted()}});
            return columns;
        });
}

bool CTransferInfoDBManager::InsertSendDownloadTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CSendDownloadTransferInfo>(
        m_transferInfoDB, info, SENDTRANSFERINFO_TABLE_NAME,
        [](const CSendDownloadTransferInfo& r) { return SendColumns(r, r.GetSenderCommandUrl()); });
}

bool CTransferInfoDBManager::InsertDailyBackupTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CDailyBackupTransferInfo>(
        m_transferInfoDB, info, DAILYBACKUPTRANSFERINFO_TABLE_NAME, [](const CDailyBackupTransferInfo& r) {
            return std::vector<SColumn>{
                {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, r.GetTransferId()},
                {DAILYBACKUPTRANSFERINFO_SCHEDULEID_COLUMN_NAME, WideToUtf8(r.GetScheduleId())},
                {DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME, WideToUtf8(r.GetUserId())},
                {DAILYBACKUPTRANSFERINFO_FILEPATH_COLUMN_NAME, WideToUtf8(r.GetFilesToString())}};
        });
}

bool CTransferInfoDBManager::InsertRestoreTransferInfo(CTransferBaseInfoPtr info)
{
    return ReplaceKindRow<CRestoreTransferInfo>(
        m_transferInfoDB, info, DAILYBACKUPTRANSFERINFO_TABLE_NAME, [](const CRestoreTransferInfo& r) {
            return std::vector<SColumn>{{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, r.GetTransferId()},
                                        {DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME, WideToUtf8(r.GetUserId())}};
        });
}

bool CTransferInfoDBManager::SelectKindRow(CTransferBaseInfoPtr info, const char* table,
                                           const std::vector<const char*>& columns)
{
    if (m_transferInfoDB == nullptr || !info)
        return false;
    std::string what = columns.empty() ? std::string("*") : JoinNames(columns);
    std::vector<SRow> rows;
    if (!Query(m_transferInfoDB,
               "SELECT " + what + " FROM " + table + " WHERE " + TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME + "=?",
               {info->GetTransferId()}, [&](const SRow& row) { rows.push_back(row); })) {
        return false;
    }
    if (rows.empty())
        return false;
    for (const SRow& row : rows)
        ApplyRequestRow(*info, row);
    return true;
}

bool CTransferInfoDBManager::SelectActivateTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, TRANSFERINFO_TABLE_NAME, {TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME});
}

bool CTransferInfoDBManager::SelectScheduleTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, SCHEDULETRANSFERINFO_TABLE_NAME,
                         {SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME});
}

bool CTransferInfoDBManager::SelectScheduleDownloadTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, SCHEDULETRANSFERINFO_TABLE_NAME,
                         {SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME});
}

bool CTransferInfoDBManager::SelectDirectoryMonitoringTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, DIRECTORYMONITORINGTRANSFERINFO_TABLE_NAME,
                         {SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME,
                          DIRECTORYMONITORINGRANSFERINFO_JSONCHANGEDFILEINFO_COLUMN_NAME});
}

bool CTransferInfoDBManager::SelectSendTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, SENDTRANSFERINFO_TABLE_NAME, {});
}

bool CTransferInfoDBManager::SelectSendDownloadTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, SENDTRANSFERINFO_TABLE_NAME,
                         {SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME, SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME,
                          SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME,
                          TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME,
                          SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME, SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME});
}

bool CTransferInfoDBManager::SelectDailyBackupTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, DAILYBACKUPTRANSFERINFO_TABLE_NAME,
                         {DAILYBACKUPTRANSFERINFO_SCHEDULEID_COLUMN_NAME, DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME,
                          DAILYBACKUPTRANSFERINFO_FILEPATH_COLUMN_NAME});
}

bool CTransferInfoDBManager::SelectRestoreTransferInfo(CTransferBaseInfoPtr info)
{
    return SelectKindRow(info, DAILYBACKUPTRANSFERINFO_TABLE_NAME, {DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME});
}

// ---- Flags, duplicate answers, removal ----

bool CTransferInfoDBManager::UpdateRequestFlag(const std::string& transferId, const char* column, bool flag)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    if (m_transferInfoDB == nullptr)
        return false;
    return Execute(m_transferInfoDB,
                   std::string("UPDATE ") + TRANSFERBASEINFO_TABLE_NAME + " SET " + column + "=? WHERE " +
                       TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME + "=?",
                   {flag, transferId});
}

bool CTransferInfoDBManager::ReadRequestFlag(const std::string& transferId, const char* column)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    if (m_transferInfoDB == nullptr)
        return false;
    bool answer = false;
    Query(m_transferInfoDB,
          std::string("SELECT ") + column + " FROM " + TRANSFERBASEINFO_TABLE_NAME + " WHERE " +
              TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME + "=?",
          {transferId}, [&](const SRow& row) { answer = !row.isNull[0] && row.values[0] == "1"; });
    return answer;
}

bool CTransferInfoDBManager::IsStopRetry(std::string transferId)
{
    return ReadRequestFlag(transferId, TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME);
}

bool CTransferInfoDBManager::IsStopRetry(std::string transferId, bool flag)
{
    return UpdateRequestFlag(transferId, TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, flag);
}

bool CTransferInfoDBManager::IsSentFileInfoList(std::string transferId)
{
    return ReadRequestFlag(transferId, TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME);
}

bool CTransferInfoDBManager::InsertSentFileInfoList(std::string transferId, bool flag)
{
    return UpdateRequestFlag(transferId, TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, flag);
}

bool CTransferInfoDBManager::InsertFirstTransferCompleted(bool isUpload, std::string uniqueId, bool flag)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB == nullptr)
        return false;
    const char* table = isUpload ? TRANSFERFILEINFO_UPLOAD_TABLE_NAME : TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME;
    return Execute(m_transferFileInfoDB,
                   std::string("UPDATE ") + table + " SET " + TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME +
                       "=? WHERE " + FILEINFO_UNIQUE_ID_COLUMN_NAME + "=?",
                   {flag, uniqueId});
}

bool CTransferInfoDBManager::InsertDuplicationInfo(std::string transferId, bool isAllCheck, int duplicationType)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    if (m_transferInfoDB == nullptr)
        return false;
    return ReplaceRow(m_transferInfoDB, DUPLICATIONINFO_TABLE_NAME,
                      {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, transferId},
                       {DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME, isAllCheck},
                       {DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME, duplicationType}});
}

void CTransferInfoDBManager::GetDuplicationInfo(std::string transferId, bool& isAllCheck, int& duplicationType)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    if (m_transferInfoDB == nullptr)
        return;
    Query(m_transferInfoDB,
          std::string("SELECT ") + DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME + "," +
              DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME + " FROM " + DUPLICATIONINFO_TABLE_NAME + " WHERE " +
              TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME + "=?",
          {transferId}, [&](const SRow& row) {
              if (!row.isNull[0])
                  isAllCheck = row.values[0] == "1";
              int32_t type = 0;
              if (!row.isNull[1] && DecimalTextToInt32(row.values[1], type))
                  duplicationType = type;
          });
}

bool CTransferInfoDBManager::RemoveDuplicationInfo(std::string transferId)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    return DeleteWhere(m_transferInfoDB, DUPLICATIONINFO_TABLE_NAME, {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME},
                       {transferId});
}

bool CTransferInfoDBManager::RemoveTransferInfo(std::string transferId)
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    if (m_transferInfoDB == nullptr)
        return false;
    CTransaction transaction(m_transferInfoDB);
    if (!transaction.IsStarted())
        return false;
    for (const char* table : kRequestRowTables) {
        if (!DeleteWhere(m_transferInfoDB, table, {TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME}, {transferId})) {
            return false;  // rolled back: nothing of the request is removed
        }
    }
    return transaction.Commit();
}
