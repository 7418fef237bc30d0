#include "shared/store/CScheduleDBManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <utility>

#include <sqlite3.h>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/store/CStoreCipher.h"
#include "shared/schedule/CFileData.h"
#include "shared/schedule/CScheduleBaseInfo.h"
#include "shared/schedule/CScheduleDailyInfo.h"
#include "shared/schedule/CScheduleHourInfo.h"
#include "shared/schedule/CScheduleInfoList.h"
#include "shared/schedule/CScheduleMinuteInfo.h"
#include "shared/schedule/CScheduleMonthlyInfo.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"
#include "shared/schedule/CScheduleWeekDayInfo.h"
#include "shared/store/CStoreStatement.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "shared/store/ScheduleTableNames.h"

namespace {

using ColumnList = std::vector<std::pair<const char*, std::string>>;

const char* const SCHEDULE_TABLES[] = {
    SCHEDULE_MAIN_TABLE_NAME,   SCHEDULE_DAILY_TABLE_NAME,   SCHEDULE_WEEKDAY_TABLE_NAME, SCHEDULE_HOUR_TABLE_NAME,
    SCHEDULE_MINUTE_TABLE_NAME, SCHEDULE_MONTHLY_TABLE_NAME, SCHEDULE_REALTIME_TABLE_NAME};

ColumnList MainTableColumns()
{
    return {{SCHEDULEID_COLUMN_NAME, "TEXT PRIMARY KEY"},
            {SCHEDULETYPE_COLUMN_NAME, "INTEGER"},
            {TRANSFERSERVER_COLUMN_NAME, "TEXT"},
            {MONITORSERVER_COLUMN_NAME, "TEXT"},
            {SERVERROOTPATH_COLUMN_NAME, "TEXT"},
            {SUBDIRTYPE_COLUMN_NAME, "INTEGER"},
            {INPUTDIR_COLUMN_NAME, "TEXT"},
            {DUPLICATIONFILE_COLUMN_NAME, "INTEGER"},
            {FILEPATH_COLUMN_NAME, "TEXT"},
            {SPECIFICFILE_COLUMN_NAME, "INTEGER"},
            {REGULAREXPRESSION_COLUMN_NAME, "TEXT"},
            {IGNORECASE_COLUMN_NAME, "INTEGER"},
            {SECURITY_COLUMN_NAME, "TEXT"},
            {INTEGRITY_COLUMN_NAME, "TEXT"},
            {LASTTRANSFERTIME_COLUMN_NAME, "TEXT"},
            {USERID_COLUMN_NAME, "TEXT"},
            {USERPART_COLUMN_NAME, "TEXT"},
            {SERVERHOST_COLUMN_NAME, "TEXT"},
            {SERVERID_COLUMN_NAME, "TEXT"},
            {SERVERGROUPID_COLUMN_NAME, "TEXT"},
            {CALLBACKURL_COLUMN_NAME, "TEXT"},
            {CALLBACKEXECUTE_COLUMN_NAME, "TEXT"},
            {CALLBACKREQUESTBODY_COLUMN_NAME, "TEXT"},
            {MFTEXTRADATA_COLUMN_NAME, "TEXT"},
            {ISUPLOAD_COLUMN_NAME, "INTEGER"},
            {ISSTREAM_COLUMN_NAME, "INTEGER"},
            {PRODUCT_COLUMN_NAME, "TEXT"},
            {ISHIGHSPEED_COLUMN_NAME, "INTEGER"}};
}

// Columns appended to tables made by older versions, in upgrade order.
ColumnList UpgradeColumns()
{
    return {{ISHIGHSPEED_COLUMN_NAME, "INTEGER DEFAULT 1"},
            {NETWORK_ID_COLUMN_NAME, "TEXT"},
            {NETWORK_PASSWORD_COLUMN_NAME, "TEXT"},
            {POSTDATA_COLUMN_NAME, "TEXT"},
            {RETRY_COUNT_COLUMN_NAME, "INTEGER DEFAULT " + std::to_string(10)},
            {RETRY_DELAY_COLUMN_NAME, "INTEGER DEFAULT " + std::to_string(5)},
            {FILE_LIST_URL_COLUMN_NAME, "TEXT"},
            {SERVER_INFO_URL_COLUMN_NAME, "TEXT"},
            {IS_SLICE_TRANSFER_COLUMN_NAME, "INTEGER DEFAULT 0"},
            {LIMIT_RATE_COLUMN_NAME, "INTEGER DEFAULT 0"},
            {IS_VIA_TRANSFER_COLUMN_NAME, "INTEGER DEFAULT 0"},
            {IS_PRESIGNEDURL_COLUMN_NAME, "INTEGER DEFAULT 0"},
            {SLICE_SIZE_COLUMN_NAME, "INTEGER DEFAULT 0"},
            {SESSION_COUNT_COLUMN_NAME, "INTEGER DEFAULT 0"},
            {MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, "INTEGER DEFAULT 0"},
            {MONITORINGPATH_COLUMN_NAME, "TEXT"}};
}

struct SRuleTable {
    const char* table;
    const char* first;
    const char* second;
};

const SRuleTable RULE_TABLE_COLUMNS[] = {
    {SCHEDULE_DAILY_TABLE_NAME, SCHEDULEDAILYINFO_DAY_COLUMN_NAME, SCHEDULEDAILYINFO_HOUR_COLUMN_NAME},
    {SCHEDULE_WEEKDAY_TABLE_NAME, SCHEDULEWEEKDAYINFO_WEEKDAY_COLUMN_NAME, SCHEDULEWEEKDAYINFO_HOUR_COLUMN_NAME},
    {SCHEDULE_HOUR_TABLE_NAME, SCHEDULEHOURINFO_HOUR_COLUMN_NAME, SCHEDULEHOURINFO_STARTHOUR_COLUMN_NAME},
    {SCHEDULE_MINUTE_TABLE_NAME, SCHEDULEMINUTEINFO_MINUTE_COLUMN_NAME, SCHEDULEMINUTEINFO_STARTHOUR_COLUMN_NAME},
    {SCHEDULE_MONTHLY_TABLE_NAME, SCHEDULEMONTHLYINFO_DAY_COLUMN_NAME, SCHEDULEMONTHLYINFO_HOUR_COLUMN_NAME},
    {SCHEDULE_REALTIME_TABLE_NAME, SCHEDULEFILEINFO_FILEPATH_COLUMN_NAME, SCHEDULEFILEINFO_TIME_COLUMN_NAME},
};

// One value of a row to write.
struct SCell {
    const char* name;
    bool isText;
    std::string text;
    int64_t integer;
};

SCell TextCell(const char* name, const std::string& text) { return {name, true, text, 0}; }
SCell WideCell(const char* name, const std::wstring& text) { return {name, true, WideToUtf8(text), 0}; }
SCell IntCell(const char* name, int64_t value) { return {name, false, std::string(), value}; }

bool ReplaceRow(sqlite3* db, const char* table, const std::vector<SCell>& cells)
{
    std::string names;
    std::string marks;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) {
            names += ",";
            marks += ",";
        }
        names += cells[i].name;
        marks += "?";
    }
    CStoreStatement statement(db, std::string("REPLACE INTO ") + table + " (" + names + ") VALUES (" + marks + ")");
    for (const SCell& cell : cells) {
        if (cell.isText)
            statement.Text(cell.text);
        else
            statement.Int(cell.integer);
    }
    return statement.Run();
}

using storesql::ReadRows;
using storesql::SRow;

bool ParseInt32(const char* text, int& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == '\0')
        return false;
    for (const char* q = p; *q; ++q) {
        if (*q < '0' || *q > '9')
            return false;
    }
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

template <class TRule>
bool ReadRule(sqlite3* db, const std::shared_ptr<CScheduleBaseInfo>& info, const SRuleTable& rule)
{
    auto record = std::dynamic_pointer_cast<TRule>(info);
    if (db == nullptr || !record)
        return false;
    CStoreStatement statement(db, std::string("SELECT ") + rule.first + "," + rule.second + " FROM " + rule.table +
                                      " WHERE " + SCHEDULEID_COLUMN_NAME + " = ?");
    statement.Text(WideToUtf8(record->GetScheduleId()));
    std::vector<SRow> rows;
    if (!ReadRows(statement, rows) || rows.empty())
        return false;
    for (const SRow& row : rows) {
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (row.isNull[i])
                continue;
            try {
                record->SetValue(row.names[i], row.values[i]);
            } catch (const std::exception&) {
            }
        }
    }
    return true;
}

bool WriteRule(sqlite3* db, const SRuleTable& rule, const std::wstring& scheduleId, int64_t first, int64_t second)
{
    if (db == nullptr)
        return false;
    return ReplaceRow(
        db, rule.table,
        {WideCell(SCHEDULEID_COLUMN_NAME, scheduleId), IntCell(rule.first, first), IntCell(rule.second, second)});
}

bool RunOnTables(sqlite3* db, const char* verb)
{
    if (db == nullptr)
        return false;
    CStoreTransaction transaction(db);
    if (!transaction.IsStarted())
        return false;
    for (const char* table : SCHEDULE_TABLES) {
        if (!storesql::ExecuteFixed(db, std::string(verb) + table))
            return false;
    }
    return transaction.Commit();
}

}  // namespace

CScheduleDBManager::CScheduleDBManager()
    : m_log(std::make_shared<CCorvLog>()), m_scheduleDB(nullptr), m_fileDataDB(nullptr)
{
}

CScheduleDBManager::~CScheduleDBManager()
{
    storesql::CloseStoreFile(m_scheduleDB);
    storesql::CloseStoreFile(m_fileDataDB);
}

bool CScheduleDBManager::OpenDatabase(sqlite3*& db, const std::string& databaseDirectory, const char* fileName)
{
    if (db != nullptr)
        return true;
    // The network ids and passwords of schedules need the installation secret.
    if (!CStoreCipher::IsOpen())
        CStoreCipher::Open(databaseDirectory);
    return storesql::OpenStoreFile(db, databaseDirectory, SCHEDULE_DB_FOLDER_NAME, fileName);
}

bool CScheduleDBManager::CreateScheduleTable(std::string databaseDirectory)
{
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    if (!OpenDatabase(m_scheduleDB, databaseDirectory, SCHEDULE_DB_FILE_NAME))
        return false;
    if (!storesql::ExecuteFixed(m_scheduleDB, storesql::CreateTableSql(SCHEDULE_MAIN_TABLE_NAME, MainTableColumns())))
        return false;
    for (const SRuleTable& rule : RULE_TABLE_COLUMNS) {
        const char* secondType = "INTEGER";
        const char* firstType = &rule == &RULE_TABLE_COLUMNS[5] ? "TEXT" : "INTEGER";
        std::string sql = storesql::CreateTableSql(
            rule.table,
            {{SCHEDULEID_COLUMN_NAME, "TEXT PRIMARY KEY"}, {rule.first, firstType}, {rule.second, secondType}});
        if (!storesql::ExecuteFixed(m_scheduleDB, sql))
            return false;
    }
    return true;
}

void CScheduleDBManager::AddColumnToScheduleTable()
{
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    if (m_scheduleDB == nullptr)
        return;
    for (const auto& column : UpgradeColumns()) {
        storesql::ExecuteFixed(m_scheduleDB, std::string("ALTER TABLE ") + SCHEDULE_MAIN_TABLE_NAME + " ADD COLUMN " +
                                                 column.first + " " + column.second);
    }
}

bool CScheduleDBManager::CreateFileTable(std::string databaseDirectory)
{
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    if (!OpenDatabase(m_fileDataDB, databaseDirectory, SCHEDULE_FILEDATA_DB_FILE_NAME))
        return false;
    return storesql::ExecuteFixed(
        m_fileDataDB,
        storesql::CreateTableSql(SCHEDULE_FILEDATA_TABLE_NAME,
                                 {{SCHEDULE_FILEDATA_IDX_COLUMN_NAME, "INTEGER NULL PRIMARY KEY AUTOINCREMENT"},
                                  {SCHEDULEID_COLUMN_NAME, "TEXT"},
                                  {SCHEDULE_FILEDATA_FILENAME_COLUMN_NAME, "TEXT"},
                                  {SCHEDULE_FILEDATA_FILEPATH_COLUMN_NAME, "TEXT"},
                                  {SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME, "INTEGER"},
                                  {SCHEDULE_FILEDATA_MODIFYTIME_COLUMN_NAME, "TEXT"},
                                  {SCHEDULE_FILEDATA_INTEGRITY_COLUMN_NAME, "TEXT"},
                                  {TRANSFERSERVER_COLUMN_NAME, "TEXT"}}));
}

bool CScheduleDBManager::DeleteScheduleTable()
{
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    return RunOnTables(m_scheduleDB, "DELETE FROM ");
}

bool CScheduleDBManager::DropScheduleTable()
{
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    return RunOnTables(m_scheduleDB, "DROP TABLE ");
}

bool CScheduleDBManager::DeleteFileTable()
{
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    return storesql::ExecuteFixed(m_fileDataDB, std::string("DELETE FROM ") + SCHEDULE_FILEDATA_TABLE_NAME);
}

bool CScheduleDBManager::DropFileTable()
{
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    return storesql::ExecuteFixed(m_fileDataDB, std::string("DROP TABLE ") + SCHEDULE_FILEDATA_TABLE_NAME);
}

// ---- Saving ------------------------------------------------------------------

bool CScheduleDBManager::InsertScheduleInfo(std::shared_ptr<CScheduleBaseInfo> info)
{
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    if (m_scheduleDB == nullptr || !info)
        return false;

    const std::wstring scheduleId = info->GetScheduleId();
    const std::string idText = WideToUtf8(scheduleId);
    const std::wstring networkId = info->GetNetworkId();
    const std::wstring networkPassword = info->GetNetworkPassword();
    const std::string storedId = info->EncryptText(idText, networkId);
    const std::string storedPassword = info->EncryptText(idText, networkPassword);
    // Never store a secret in the clear, nor drop it silently.
    if ((!networkId.empty() && storedId.empty()) || (!networkPassword.empty() && storedPassword.empty()))
        return false;

    std::vector<SCell> cells = {
        WideCell(SCHEDULEID_COLUMN_NAME, scheduleId),
        IntCell(SCHEDULETYPE_COLUMN_NAME, info->GetScheduleType()),
        WideCell(TRANSFERSERVER_COLUMN_NAME, info->GetTransferServer()),
        WideCell(MONITORSERVER_COLUMN_NAME, info->GetMonitorServer()),
        WideCell(SERVERROOTPATH_COLUMN_NAME, info->GetServerRootPath()),
        IntCell(SUBDIRTYPE_COLUMN_NAME, info->GetSubDirType()),
        WideCell(INPUTDIR_COLUMN_NAME, info->GetInputDir()),
        IntCell(DUPLICATIONFILE_COLUMN_NAME, info->GetDuplicationFile()),
        WideCell(FILEPATH_COLUMN_NAME, info->GetFilePathToString()),
        IntCell(SPECIFICFILE_COLUMN_NAME, info->GetSpecificFile()),
        WideCell(REGULAREXPRESSION_COLUMN_NAME, info->GetRegularExpression()),
        IntCell(IGNORECASE_COLUMN_NAME, info->GetIgnoreCase() ? 1 : 0),
        TextCell(SECURITY_COLUMN_NAME, info->IsCrypt() ? "1" : "0"),
        WideCell(INTEGRITY_COLUMN_NAME, info->GetIntegrityType()),
        TextCell(LASTTRANSFERTIME_COLUMN_NAME, info->GetLastTransferTimeToString()),
        WideCell(USERID_COLUMN_NAME, info->GetUserId()),
        WideCell(USERPART_COLUMN_NAME, info->GetUserPart()),
        WideCell(SERVERHOST_COLUMN_NAME, info->GetServerHost()),
        WideCell(SERVERID_COLUMN_NAME, info->GetServerId()),
        WideCell(SERVERGROUPID_COLUMN_NAME, info->GetServerGroupId()),
        WideCell(CALLBACKURL_COLUMN_NAME, info->GetCallbackUrl()),
        WideCell(CALLBACKEXECUTE_COLUMN_NAME, info->GetCallbackExecute()),
        WideCell(CALLBACKREQUESTBODY_COLUMN_NAME, info->GetCallbackRequestBody()),
        WideCell(MFTEXTRADATA_COLUMN_NAME, info->GetMftExtraDataToString()),
        IntCell(ISUPLOAD_COLUMN_NAME, info->IsUpload() ? 1 : 0),
        IntCell(ISSTREAM_COLUMN_NAME, info->IsStream() ? 1 : 0),
        WideCell(PRODUCT_COLUMN_NAME, info->GetProduct()),
        IntCell(ISHIGHSPEED_COLUMN_NAME, info->IsHighSpeed() ? 1 : 0),
        TextCell(NETWORK_ID_COLUMN_NAME, storedId),
        TextCell(NETWORK_PASSWORD_COLUMN_NAME, storedPassword),
        WideCell(POSTDATA_COLUMN_NAME, info->GetPostDataToString()),
        IntCell(RETRY_COUNT_COLUMN_NAME, info->GetRetryCount()),
        IntCell(RETRY_DELAY_COLUMN_NAME, info->GetRetryDelay()),
        WideCell(FILE_LIST_URL_COLUMN_NAME, info->GetFileListUrl()),
        WideCell(SERVER_INFO_URL_COLUMN_NAME, info->GetServerInfoUrl()),
        IntCell(IS_SLICE_TRANSFER_COLUMN_NAME, info->IsSliceTransfer() ? 1 : 0),
        IntCell(LIMIT_RATE_COLUMN_NAME, info->GetLimitRate()),
        IntCell(IS_VIA_TRANSFER_COLUMN_NAME, info->IsViaTransfer() ? 1 : 0),
        IntCell(IS_PRESIGNEDURL_COLUMN_NAME, info->IsPresignedUrl() ? 1 : 0),
        IntCell(SLICE_SIZE_COLUMN_NAME, info->GetSliceSize()),
        IntCell(SESSION_COUNT_COLUMN_NAME, info->GetSessionCount()),
        IntCell(MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, info->GetMaxRetryTransferCount()),
        WideCell(MONITORINGPATH_COLUMN_NAME, info->GetMonitoringPath()),
    };

    CStoreTransaction transaction(m_scheduleDB);
    if (!transaction.IsStarted())
        return false;
    if (!ReplaceRow(m_scheduleDB, SCHEDULE_MAIN_TABLE_NAME, cells))
        return false;

    bool ruleOk = true;
    switch (info->GetScheduleType()) {
    case SCHEDULE_TYPE_DAILY:
        ruleOk = InsertScheduleDailyInfo(std::dynamic_pointer_cast<CScheduleDailyInfo>(info));
        break;
    case SCHEDULE_TYPE_WEEKDAY:
        ruleOk = InsertScheduleWeekdayInfo(std::dynamic_pointer_cast<CScheduleWeekDayInfo>(info));
        break;
    case SCHEDULE_TYPE_HOUR:
        ruleOk = InsertScheduleHourInfo(std::dynamic_pointer_cast<CScheduleHourInfo>(info));
        break;
    case SCHEDULE_TYPE_MINUTE:
        ruleOk = InsertScheduleMinuteInfo(std::dynamic_pointer_cast<CScheduleMinuteInfo>(info));
        break;
    case SCHEDULE_TYPE_MONTHLY:
        ruleOk = InsertScheduleMonthlyInfo(std::dynamic_pointer_cast<CScheduleMonthlyInfo>(info));
        break;
    default:
        break;
    }
    if (!ruleOk)
        return false;
    return transaction.Commit();
}

bool CScheduleDBManager::InsertScheduleDailyInfo(std::shared_ptr<CScheduleDailyInfo> info)
{
    if (!info)
        return false;
    return WriteRule(m_scheduleDB, RULE_TABLE_COLUMNS[0], info->GetScheduleId(), info->GetDay(), info->GetHour());
}

bool CScheduleDBManager::InsertScheduleWeekdayInfo(std::shared_ptr<CScheduleWeekDayInfo> info)
{
    if (!info)
        return false;
    return WriteRule(m_scheduleDB, RULE_TABLE_COLUMNS[1], info->GetScheduleId(), info->GetWeekDay(), info->GetHour());
}

bool CScheduleDBManager::InsertScheduleHourInfo(std::shared_ptr<CScheduleHourInfo> info)
{
    if (!info)
        return false;
    return WriteRule(m_scheduleDB, RULE_TABLE_COLUMNS[2], info->GetScheduleId(), info->GetHour(), info->GetStartHour());
}

bool CScheduleDBManager::InsertScheduleMinuteInfo(std::shared_ptr<CScheduleMinuteInfo> info)
{
    if (!info)
        return false;
    return WriteRule(m_scheduleDB, RULE_TABLE_COLUMNS[3], info->GetScheduleId(), info->GetMinute(),
                     info->GetStartHour());
}

bool CScheduleDBManager::InsertScheduleMonthlyInfo(std::shared_ptr<CScheduleMonthlyInfo> info)
{
    if (!info)
        return false;
    return WriteRule(m_scheduleDB, RULE_TABLE_COLUMNS[4], info->GetScheduleId(), info->GetDay(), info->GetHour());
}

// ---- Loading -----------------------------------------------------------------

int CScheduleDBManager::GetScheduleTypeIndex(const char* const* columnNames, int count)
{
    if (columnNames == nullptr)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (columnNames[i] != nullptr && std::string(columnNames[i]) == SCHEDULETYPE_COLUMN_NAME)
            return i;
    }
    return -1;
}

std::shared_ptr<CScheduleBaseInfo> CScheduleDBManager::CreateScheduleBaseInfo(const char* typeText)
{
    int type = -1;
    if (!ParseInt32(typeText, type))
        return nullptr;
    switch (type) {
    case SCHEDULE_TYPE_DAILY:
        return std::make_shared<CScheduleDailyInfo>();
    case SCHEDULE_TYPE_WEEKDAY:
        return std::make_shared<CScheduleWeekDayInfo>();
    case SCHEDULE_TYPE_HOUR:
        return std::make_shared<CScheduleHourInfo>();
    case SCHEDULE_TYPE_MINUTE:
        return std::make_shared<CScheduleMinuteInfo>();
    case SCHEDULE_TYPE_REALTIME:
        return std::make_shared<CScheduleRealTimeInfo>();
    case SCHEDULE_TYPE_MONTHLY:
        return std::make_shared<CScheduleMonthlyInfo>();
    default:
        return nullptr;
    }
}

bool CScheduleDBManager::SelectScheduleDailyInfo(std::shared_ptr<CScheduleBaseInfo> info)
{
    return ReadRule<CScheduleDailyInfo>(m_scheduleDB, info, RULE_TABLE_COLUMNS[0]);
}

bool CScheduleDBManager::SelectScheduleWeekdayInfo(std::shared_ptr<CScheduleBaseInfo> info)
{
    return ReadRule<CScheduleWeekDayInfo>(m_scheduleDB, info, RULE_TABLE_COLUMNS[1]);
}

bool CScheduleDBManager::SelectScheduleHourInfo(std::shared_ptr<CScheduleBaseInfo> info)
{
    return ReadRule<CScheduleHourInfo>(m_scheduleDB, info, RULE_TABLE_COLUMNS[2]);
}

bool CScheduleDBManager::SelectScheduleMinuteInfo(std::shared_ptr<CScheduleBaseInfo> info)
{
    return ReadRule<CScheduleMinuteInfo>(m_scheduleDB, info, RULE_TABLE_COLUMNS[3]);
}

bool CScheduleDBManager::SelectScheduleMonthlyInfo(std::shared_ptr<CScheduleBaseInfo> info)
{
    return ReadRule<CScheduleMonthlyInfo>(m_scheduleDB, info, RULE_TABLE_COLUMNS[4]);
}

std::vector<std::shared_ptr<CScheduleBaseInfo>> CScheduleDBManager::LoadSchedules(const std::wstring* scheduleId)
{
    std::vector<std::shared_ptr<CScheduleBaseInfo>> result;
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    if (m_scheduleDB == nullptr)
        return result;

    std::string sql = std::string("SELECT * FROM ") + SCHEDULE_MAIN_TABLE_NAME;
    if (scheduleId)
        sql += std::string(" WHERE ") + SCHEDULEID_COLUMN_NAME + " = ?";
    std::vector<SRow> rows;
    {
        CStoreStatement statement(m_scheduleDB, sql);
        if (scheduleId)
            statement.Text(WideToUtf8(*scheduleId));
        if (!ReadRows(statement, rows)) {
            m_log->Write(LOG_LEVEL_DEBUG,
                         L" CScheduleDBManager::GetScheduleInfo " + Utf8ToWide(sqlite3_errmsg(m_scheduleDB)) + L"\r\n");
            return result;
        }
    }
    if (rows.empty())
        return result;

    std::vector<const char*> names;
    for (const std::string& name : rows.front().names)
        names.push_back(name.c_str());
    int typeIndex = GetScheduleTypeIndex(names.data(), static_cast<int>(names.size()));
    if (typeIndex < 0)
        return result;

    for (const SRow& row : rows) {
        auto info = CreateScheduleBaseInfo(row.isNull[typeIndex] ? nullptr : row.values[typeIndex].c_str());
        if (!info)
            continue;
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (row.isNull[i])
                continue;
            try {
                info->SetValue(row.names[i], row.values[i]);
            } catch (const std::exception&) {
            }
        }
        switch (info->GetScheduleType()) {
        case SCHEDULE_TYPE_DAILY:
            SelectScheduleDailyInfo(info);
            break;
        case SCHEDULE_TYPE_WEEKDAY:
            SelectScheduleWeekdayInfo(info);
            break;
        case SCHEDULE_TYPE_HOUR:
            SelectScheduleHourInfo(info);
            break;
        case SCHEDULE_TYPE_MINUTE:
            SelectScheduleMinuteInfo(info);
            break;
        case SCHEDULE_TYPE_MONTHLY:
            SelectScheduleMonthlyInfo(info);
            break;
        default:
            break;
        }
        result.push_back(info);
    }
    return result;
}

std::shared_ptr<CScheduleBaseInfo> CScheduleDBManager::GetScheduleInfo(std::wstring scheduleId)
{
    auto rows = LoadSchedules(&scheduleId);
    return rows.empty() ? nullptr : rows.front();
}

std::shared_ptr<CScheduleInfoList> CScheduleDBManager::GetScheduleInfoList()
{
    auto list = std::make_shared<CScheduleInfoList>();
    for (const auto& info : LoadSchedules(nullptr))
        list->PushBack(info);
    return list;
}

std::vector<std::shared_ptr<CScheduleBaseInfo>> CScheduleDBManager::GetScheduleInfo() { return LoadSchedules(nullptr); }

bool CScheduleDBManager::UpdateLastTransferTime(std::shared_ptr<CScheduleBaseInfo> info)
{
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    if (m_scheduleDB == nullptr || !info)
        return false;
    CStoreStatement statement(m_scheduleDB, std::string("UPDATE ") + SCHEDULE_MAIN_TABLE_NAME + " SET " +
                                                LASTTRANSFERTIME_COLUMN_NAME + " = ? WHERE " + SCHEDULEID_COLUMN_NAME +
                                                " = ?");
    statement.Text(info->GetLastTransferTimeToString()).Text(WideToUtf8(info->GetScheduleId()));
    return statement.Run();
}

bool CScheduleDBManager::RemoveSchedule(std::wstring scheduleId)
{
    std::lock_guard<std::mutex> lock(m_scheduleDBMutex);
    if (m_scheduleDB == nullptr)
        return false;
    // The file connection is shared with the job threads: its transaction needs its lock.
    std::lock_guard<std::mutex> fileLock(m_fileDataDBMutex);
    if (m_fileDataDB == nullptr)
        return false;
    const std::string id = WideToUtf8(scheduleId);

    CStoreTransaction scheduleTransaction(m_scheduleDB);
    if (!scheduleTransaction.IsStarted())
        return false;
    for (const char* table : SCHEDULE_TABLES) {
        CStoreStatement statement(m_scheduleDB,
                                  std::string("DELETE FROM ") + table + " WHERE " + SCHEDULEID_COLUMN_NAME + " = ?");
        if (!statement.Text(id).Run())
            return false;
    }
    CStoreTransaction fileTransaction(m_fileDataDB);
    if (!fileTransaction.IsStarted())
        return false;
    CStoreStatement files(m_fileDataDB, std::string("DELETE FROM ") + SCHEDULE_FILEDATA_TABLE_NAME + " WHERE " +
                                            SCHEDULEID_COLUMN_NAME + " = ?");
    if (!files.Text(id).Run())
        return false;
    // The schedule first: should the second commit fail, only unused file rows are left.
    if (!scheduleTransaction.Commit())
        return false;
    return fileTransaction.Commit();
}

// ---- Sent-file rows ------------------------------------------------------------

bool CScheduleDBManager::WriteFileData(const std::string& scheduleId, const std::string& transferServer,
                                       const std::string& filePath, const std::string& fileName, uint64_t fileSize,
                                       const std::string& integrity)
{
    CStoreStatement lookup(m_fileDataDB, std::string("SELECT ") + SCHEDULE_FILEDATA_IDX_COLUMN_NAME + " FROM " +
                                             SCHEDULE_FILEDATA_TABLE_NAME + " WHERE " + SCHEDULEID_COLUMN_NAME +
                                             " = ? AND " + SCHEDULE_FILEDATA_FILEPATH_COLUMN_NAME + " = ? AND " +
                                             TRANSFERSERVER_COLUMN_NAME + " = ?");
    lookup.Text(scheduleId).Text(filePath).Text(transferServer);
    bool found = false;
    int64_t idx = 0;
    while (lookup.Next()) {
        found = true;
        idx = std::strtoll(lookup.ColumnText(0).c_str(), nullptr, 10);
    }
    if (lookup.Failed())
        return false;

    bool ok;
    if (found) {
        CStoreStatement update(m_fileDataDB, std::string("UPDATE ") + SCHEDULE_FILEDATA_TABLE_NAME + " SET " +
                                                 SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME + " = ?, " +
                                                 SCHEDULE_FILEDATA_INTEGRITY_COLUMN_NAME + " = ? WHERE " +
                                                 SCHEDULE_FILEDATA_IDX_COLUMN_NAME + " = ?");
        ok = update.Int(static_cast<int64_t>(fileSize)).Text(integrity).Int(idx).Run();
    } else {
        CStoreStatement insert(m_fileDataDB, std::string("INSERT INTO ") + SCHEDULE_FILEDATA_TABLE_NAME + " (" +
                                                 SCHEDULEID_COLUMN_NAME + "," + SCHEDULE_FILEDATA_FILEPATH_COLUMN_NAME +
                                                 "," + SCHEDULE_FILEDATA_FILENAME_COLUMN_NAME + "," +
                                                 SCHEDULE_FILEDATA_FILESIZE_COLUMN_NAME + "," +
                                                 SCHEDULE_FILEDATA_INTEGRITY_COLUMN_NAME + "," +
                                                 TRANSFERSERVER_COLUMN_NAME + ") VALUES (?,?,?,?,?,?)");
        ok = insert.Text(scheduleId)
                 .Text(filePath)
                 .Text(fileName)
                 .Int(static_cast<int64_t>(fileSize))
                 .Text(integrity)
                 .Text(transferServer)
                 .Run();
    }
    if (!ok) {
        m_log->Write(LOG_LEVEL_DEBUG,
                     L" CScheduleDBManager::InsertFileData " + Utf8ToWide(sqlite3_errmsg(m_fileDataDB)) + L"\r\n");
    }
    return ok;
}

bool CScheduleDBManager::InsertFileData(std::wstring scheduleId, std::wstring transferServer, std::wstring filePath,
                                        std::wstring fileName, uint64_t fileSize, std::wstring integrity)
{
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    if (m_fileDataDB == nullptr)
        return false;
    // Look-up and write in one transaction: the other program may record the same file.
    CStoreTransaction transaction(m_fileDataDB);
    if (!transaction.IsStarted())
        return false;
    if (!WriteFileData(WideToUtf8(scheduleId), WideToUtf8(transferServer), WideToUtf8(filePath), WideToUtf8(fileName),
                       fileSize, WideToUtf8(integrity)))
        return false;
    return transaction.Commit();
}

bool CScheduleDBManager::SelectFileData(std::wstring scheduleId, std::wstring transferServer, std::wstring filePath,
                                        CFileData& fileData)
{
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    if (m_fileDataDB == nullptr)
        return false;
    CStoreStatement statement(m_fileDataDB, std::string("SELECT * FROM ") + SCHEDULE_FILEDATA_TABLE_NAME + " WHERE " +
                                                SCHEDULEID_COLUMN_NAME + " = ? AND " +
                                                SCHEDULE_FILEDATA_FILEPATH_COLUMN_NAME + " = ? AND " +
                                                TRANSFERSERVER_COLUMN_NAME + " = ?");
    statement.Text(WideToUtf8(scheduleId)).Text(WideToUtf8(filePath)).Text(WideToUtf8(transferServer));
    std::vector<SRow> rows;
    if (!ReadRows(statement, rows) || rows.empty())
        return false;
    for (const SRow& row : rows) {
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (!row.isNull[i])
                fileData.SetValue(row.names[i].c_str(), row.values[i].c_str());
        }
    }
    return true;
}

std::shared_ptr<CFileDataList> CScheduleDBManager::GetFileDataList()
{
    auto list = std::make_shared<CFileDataList>();
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    if (m_fileDataDB == nullptr)
        return list;
    CStoreStatement statement(m_fileDataDB, std::string("SELECT * FROM ") + SCHEDULE_FILEDATA_TABLE_NAME +
                                                " ORDER BY " + SCHEDULE_FILEDATA_IDX_COLUMN_NAME);
    std::vector<SRow> rows;
    if (!ReadRows(statement, rows))
        return list;
    for (const SRow& row : rows) {
        CFileData data;
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (!row.isNull[i])
                data.SetValue(row.names[i].c_str(), row.values[i].c_str());
        }
        list->PushBack(data);
    }
    return list;
}

bool CScheduleDBManager::InsertFileDataList(const CFileDataList& list)
{
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    if (m_fileDataDB == nullptr)
        return false;
    CStoreTransaction transaction(m_fileDataDB);
    if (!transaction.IsStarted())
        return false;
    for (const CFileData& data : list.GetItems()) {
        if (!WriteFileData(WideToUtf8(data.GetScheduleId()), WideToUtf8(data.GetTransferServer()),
                           WideToUtf8(data.GetFilePath()), WideToUtf8(data.GetFileName()), data.GetFileSize(),
                           WideToUtf8(data.GetIntegrity())))
            return false;
    }
    return transaction.Commit();
}

bool CScheduleDBManager::RetainFileData(const std::set<std::wstring>& scheduleIds)
{
    std::lock_guard<std::mutex> lock(m_fileDataDBMutex);
    if (m_fileDataDB == nullptr)
        return false;
    std::set<std::string> keep;
    for (const std::wstring& id : scheduleIds)
        keep.insert(WideToUtf8(id));

    CStoreTransaction transaction(m_fileDataDB);
    if (!transaction.IsStarted())
        return false;
    std::vector<std::string> drop;
    bool dropNull = false;
    {
        CStoreStatement ids(m_fileDataDB, std::string("SELECT DISTINCT ") + SCHEDULEID_COLUMN_NAME + " FROM " +
                                              SCHEDULE_FILEDATA_TABLE_NAME);
        while (ids.Next()) {
            if (ids.IsNull(0))
                dropNull = true;
            else if (keep.count(ids.ColumnText(0)) == 0)
                drop.push_back(ids.ColumnText(0));
        }
        if (ids.Failed())
            return false;
    }
    const std::string deleteSql =
        std::string("DELETE FROM ") + SCHEDULE_FILEDATA_TABLE_NAME + " WHERE " + SCHEDULEID_COLUMN_NAME;
    for (const std::string& id : drop) {
        CStoreStatement statement(m_fileDataDB, deleteSql + " = ?");
        if (!statement.Text(id).Run())
            return false;
    }
    if (dropNull && !storesql::ExecuteFixed(m_fileDataDB, deleteSql + " IS NULL"))
        return false;
    return transaction.Commit();
}
