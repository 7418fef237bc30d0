#include "shared/store/CMFTDBManager.h"

#include <cstdlib>
#include <algorithm>
#include <utility>

#include <sqlite3.h>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileInfo.h"
#include "common/datamodel/CMFTFileInfo.h"
#include "common/datamodel/CMFTServerInfo.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "shared/store/CStoreStatement.h"
#include "shared/schedule/MftDBNames.h"

namespace {

using storesql::ReadRows;
using storesql::SRow;

const std::string T = MFT_MAIN_TABLE_NAME;
const std::string IDX = MFT_IDX_COLUMN_NAME;
const std::string TID = MFT_TRANSFERID_COLUMN_NAME;
const std::string ACT = MFT_ACTION_COLUMN_NAME;
const std::string FID = MFT_FILEID_COLUMN_NAME;
const std::string ENABLE = MFT_IS_ENABLE_SEND_COLUMN_NAME;

// " AND idx NOT IN (?,?)" for count values; empty for none.
std::string ExclusionSql(std::size_t count)
{
    if (count == 0)
        return std::string();
    std::string sql = " AND " + IDX + " NOT IN (";
    for (std::size_t i = 0; i < count; ++i)
        sql += i ? ",?" : "?";
    return sql + ")";
}

// Statements with at most one excluded index recur; longer lists vary with the load.
CStoreStatement::EPrepare ReuseFor(const std::vector<int>& excluded)
{
    return excluded.size() <= 1 ? CStoreStatement::REUSED : CStoreStatement::FRESH;
}

// A single integer of a query (MAX, COUNT, ...); isNull when the cell is NULL or no row.
bool QueryInt(CStoreStatement& statement, int64_t& value, bool& isNull)
{
    isNull = true;
    value = 0;
    if (statement.Next()) {
        isNull = statement.IsNull(0);
        if (!isNull)
            value = std::strtoll(statement.ColumnText(0).c_str(), nullptr, 10);
    }
    return !statement.Failed();
}

CMFTInfoPtr MakeInfo(const SRow& row)
{
    CMFTInfoPtr info(new CMFTInfo());
    for (std::size_t i = 0; i < row.names.size(); ++i) {
        if (!row.isNull[i])
            info->SetValue(row.names[i], row.values[i]);
    }
    return info;
}

std::string FileIdOf(const boost::shared_ptr<CFileInfo>& file) { return file ? file->GetUniqueId() : std::string(); }

}  // namespace

CMFTDBManager::CMFTDBManager() : m_mftDB(nullptr), m_propertyDataDB(nullptr) {}

CMFTDBManager::~CMFTDBManager()
{
    storesql::CloseStoreFile(m_mftDB);
    storesql::CloseStoreFile(m_propertyDataDB);
}

bool CMFTDBManager::ParseIdxList(const std::string& text, std::vector<int>& values)
{
    values.clear();
    if (text.empty())
        return true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
            item = item.substr(1, item.size() - 2);
        int value = 0;
        if (!DecimalTextToInt32(item, value)) {
            values.clear();
            return false;
        }
        values.push_back(value);
        if (comma == std::string::npos)
            break;
        pos = comma + 1;  // a single trailing comma ends the list
    }
    return true;
}

// ---- Report table ----------------------------------------------------------------

bool CMFTDBManager::CreateMftTable(std::string databaseDirectory)
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (!storesql::OpenStoreFile(m_mftDB, databaseDirectory, MFT_DB_FOLDER_NAME, MFT_DB_FILE_NAME))
        return false;
    if (!storesql::ExecuteFixed(
            m_mftDB, storesql::CreateTableSql(MFT_MAIN_TABLE_NAME,
                                              {{MFT_IDX_COLUMN_NAME, "INTEGER NULL PRIMARY KEY AUTOINCREMENT"},
                                               {MFT_TRANSFERID_COLUMN_NAME, "TEXT"},
                                               {MFT_ACTION_COLUMN_NAME, "INTEGER"},
                                               {MFT_CONTENTS_COLUMN_NAME, "TEXT"}})))
        return false;
    storesql::ExecuteFixed(m_mftDB, "ALTER TABLE " + T + " ADD COLUMN " + FID + " TEXT");
    storesql::ExecuteFixed(m_mftDB, "ALTER TABLE " + T + " ADD COLUMN " + ENABLE + " INTEGER");
    return true;
}

bool CMFTDBManager::InsertMftInfo(const CMFTTransferInfoPtr& report)
{
    if (!report)
        return false;
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return false;

    const std::string transferId = report->GetTransferId();
    const eMFTTRANSFER_ACTION action = report->GetAction();
    const std::string contents = WideToUtf8(report->GetString());
    std::string fileId;
    int enable = 1;

    // Look-ups and write form one write transaction, so that no statement of the other
    // program (a delivery and its release) falls between them.
    CStoreTransaction transaction(m_mftDB);
    if (!transaction.IsStarted())
        return false;

    auto exists = [&](const std::string& sql, const std::vector<std::string>& texts, int actionCode,
                      bool& found) -> bool {
        CStoreStatement statement(m_mftDB, sql, CStoreStatement::REUSED);
        for (const std::string& text : texts)
            statement.Text(text);
        statement.Int(actionCode);
        found = statement.Next();
        return !statement.Failed();
    };

    if (action == MFTTRANSFER_ACTION_TRANSFER_STATUS) {
        int64_t bound = 0;
        bool isNull = true;
        {
            CStoreStatement statement(
                m_mftDB, "SELECT MAX(" + IDX + ") FROM " + T + " WHERE " + TID + " = ? AND " + ACT + " IN (?,?,?)",
                CStoreStatement::REUSED);
            statement.Text(transferId)
                .Int(MFTTRANSFER_ACTION_TRANSFER_COMPLETE)
                .Int(MFTTRANSFER_ACTION_TRANSFER_CANCEL)
                .Int(MFTTRANSFER_ACTION_TRANSFER_ERROR);
            if (!QueryInt(statement, bound, isNull))
                return false;
        }
        int64_t waiting = 0;
        {
            CStoreStatement statement(m_mftDB,
                                      "SELECT MAX(" + IDX + ") FROM " + T + " WHERE " + TID + " = ? AND " + ACT +
                                          " = ? AND " + ENABLE + " = 0 AND " + IDX + " > ?",
                                      CStoreStatement::REUSED);
            statement.Text(transferId).Int(MFTTRANSFER_ACTION_TRANSFER_STATUS).Int(isNull ? 0 : bound);
            if (!QueryInt(statement, waiting, isNull))
                return false;
        }
        if (!isNull) {
            CStoreStatement update(
                m_mftDB,
                "UPDATE " + T + " SET " + MFT_CONTENTS_COLUMN_NAME + " = ?, " + FID + " = ? WHERE " + IDX + " = ?",
                CStoreStatement::REUSED);
            if (!update.Text(contents).Text(std::string()).Int(waiting).Run())
                return false;
            return transaction.Commit();
        }
        bool found = false;
        if (!exists("SELECT 1 FROM " + T + " WHERE " + TID + " = ? AND " + ACT + " = ? LIMIT 1", {transferId},
                    MFTTRANSFER_ACTION_TRANSFER_STATUS, found))
            return false;
        if (found)
            enable = 0;
    } else if (action == MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO ||
               action == MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO ||
               action == MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO ||
               action == MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO) {
        auto fileReport = boost::dynamic_pointer_cast<CMFTFileInfo>(report);
        if (fileReport)
            fileId = FileIdOf(fileReport->GetFileInfo());
        if (action == MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO ||
            action == MFTTRANSFER_ACTION_DOWNLOAD_COMPLETE_FILE_INFO) {
            const int start = action == MFTTRANSFER_ACTION_UPLOAD_COMPLETE_FILE_INFO
                                  ? MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO
                                  : MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO;
            bool found = false;
            if (!exists("SELECT 1 FROM " + T + " WHERE " + TID + " = ? AND " + FID + " = ? AND " + ACT + " = ? LIMIT 1",
                        {transferId, fileId}, start, found))
                return false;
            if (found)
                enable = 0;
        }
    } else if (action == MFTTRANSFER_ACTION_TRANSFER_SERVER_INFO) {
        auto serverReport = boost::dynamic_pointer_cast<CMFTServerInfo>(report);
        if (serverReport)
            fileId = FileIdOf(serverReport->GetTransferFileInfo());
    }

    CStoreStatement insert(m_mftDB,
                           "INSERT INTO " + T + " (" + TID + "," + ACT + "," + MFT_CONTENTS_COLUMN_NAME + "," + FID +
                               "," + ENABLE + ") VALUES (?,?,?,?,?)",
                           CStoreStatement::REUSED);
    if (!insert.Text(transferId).Int(action).Text(contents).Text(fileId).Int(enable).Run())
        return false;
    return transaction.Commit();
}

bool CMFTDBManager::InsertMftInfo(const std::string& transferId, eMFTTRANSFER_ACTION action,
                                  const std::wstring& contents)
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return false;
    CStoreStatement insert(m_mftDB, "INSERT INTO " + T + " (" + TID + "," + ACT + "," + MFT_CONTENTS_COLUMN_NAME + "," +
                                        ENABLE + ") VALUES (?,?,?,1)");
    return insert.Text(transferId).Int(action).Text(WideToUtf8(contents)).Run();
}

bool CMFTDBManager::InsertMftInfo(const CMFTInfoPtr& info)
{
    if (!info)
        return false;
    return InsertMftInfo(info->GetTransferId(), info->GetMftAction(), info->GetContents());
}

bool CMFTDBManager::UpdateEnableSend(const std::string& transferId, const std::string& fileId, bool enable)
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return false;
    CStoreStatement update(m_mftDB, "UPDATE " + T + " SET " + ENABLE + " = ? WHERE " + TID + " = ? AND " + FID + " = ?",
                           CStoreStatement::REUSED);
    return update.Int(enable ? 1 : 0).Text(transferId).Text(fileId).Run();
}

bool CMFTDBManager::UpdateTransferStatus(const std::string& transferId, bool enable)
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return false;
    CStoreStatement update(m_mftDB,
                           "UPDATE " + T + " SET " + ENABLE + " = ? WHERE " + IDX + " = (SELECT MIN(" + IDX +
                               ") FROM " + T + " WHERE " + TID + " = ? AND " + ACT + " = ?)",
                           CStoreStatement::REUSED);
    return update.Int(enable ? 1 : 0).Text(transferId).Int(MFTTRANSFER_ACTION_TRANSFER_STATUS).Run();
}

std::vector<CMFTInfoPtr> CMFTDBManager::QueryRows(const std::string& transferId, const std::string& excludeIdx,
                                                  bool sendableOnly, int limit)
{
    std::vector<CMFTInfoPtr> result;
    std::vector<int> excluded;
    if (!ParseIdxList(excludeIdx, excluded))
        return result;
    std::vector<SRow> rows;
    {
        std::lock_guard<std::mutex> lock(m_mftDBMutex);
        if (m_mftDB == nullptr)
            return result;
        std::string sql = "SELECT * FROM " + T + " WHERE " + TID + " = ?";
        // Rows of the schema before the hold flag (NULL) are sendable.
        if (sendableOnly)
            sql += " AND (" + ENABLE + " IS NULL OR " + ENABLE + " <> 0)";
        sql += ExclusionSql(excluded.size()) + " ORDER BY " + IDX + " LIMIT ?";
        CStoreStatement statement(m_mftDB, sql, ReuseFor(excluded));
        statement.Text(transferId);
        for (int value : excluded)
            statement.Int(value);
        statement.Int(limit);
        if (!ReadRows(statement, rows))
            return result;
    }
    for (const SRow& row : rows)
        result.push_back(MakeInfo(row));
    return result;
}

std::vector<CMFTInfoPtr> CMFTDBManager::GetMftInfo(const std::string& transferId, const std::string& excludeIdx,
                                                   int limit)
{
    if (limit <= 0)
        return {};
    return QueryRows(transferId, excludeIdx, true, limit);
}

CMFTInfoPtr CMFTDBManager::GetFirstMftInfo(const std::string& transferId, const std::string& excludeIdx)
{
    auto rows = QueryRows(transferId, excludeIdx, false, 1);
    return rows.empty() ? CMFTInfoPtr() : rows.front();
}

int CMFTDBManager::GetMftInfoCount(const std::string& transferId, const std::string& excludeIdx)
{
    std::vector<int> excluded;
    if (!ParseIdxList(excludeIdx, excluded))
        return 0;
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return 0;
    CStoreStatement statement(m_mftDB,
                              "SELECT COUNT(*) FROM " + T + " WHERE " + TID + " = ?" + ExclusionSql(excluded.size()),
                              ReuseFor(excluded));
    statement.Text(transferId);
    for (int value : excluded)
        statement.Int(value);
    int64_t count = 0;
    bool isNull = true;
    if (!QueryInt(statement, count, isNull))
        return 0;
    return static_cast<int>(count);
}

bool CMFTDBManager::ExistStartTransfer(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return false;
    CStoreStatement statement(m_mftDB, "SELECT 1 FROM " + T + " WHERE " + TID + " = ? AND " + ACT + " = ? LIMIT 1",
                              CStoreStatement::REUSED);
    statement.Text(transferId).Int(MFTTRANSFER_ACTION_START_TRANSFER);
    return statement.Next();
}

bool CMFTDBManager::RemoveMftInfo(int idx) { return RemoveMftInfo(std::vector<int>{idx}); }

bool CMFTDBManager::RemoveMftInfo(const std::vector<int>& idxs)
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return false;
    CStoreTransaction transaction(m_mftDB);
    if (!transaction.IsStarted())
        return false;

    // What the removed rows release; run once all are gone (removals only ever add to
    // what is released, so the end state is that of removing them one by one).
    std::set<std::pair<std::string, std::string>> files;
    std::set<std::string> statuses;
    const std::string select = "SELECT " + TID + "," + ACT + "," + FID + " FROM " + T + " WHERE " + IDX + " = ?";
    const std::string remove = "DELETE FROM " + T + " WHERE " + IDX + " = ?";
    for (int idx : idxs) {
        std::vector<SRow> rows;
        {
            CStoreStatement statement(m_mftDB, select, CStoreStatement::REUSED);
            statement.Int(idx);
            if (!ReadRows(statement, rows))
                return false;
        }
        CStoreStatement statement(m_mftDB, remove, CStoreStatement::REUSED);
        if (!statement.Int(idx).Run())
            return false;
        for (const SRow& row : rows) {
            if (row.isNull[0])
                continue;
            int action = -1;
            if (!row.isNull[1])
                DecimalTextToInt32(row.values[1], action);
            if ((action == MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO ||
                 action == MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO) &&
                !row.isNull[2])
                files.emplace(row.values[0], row.values[2]);
            else if (action == MFTTRANSFER_ACTION_TRANSFER_STATUS)
                statuses.insert(row.values[0]);
        }
    }
    for (const auto& file : files) {
        // The file's completion waits for its start report only while one is stored.
        CStoreStatement release(m_mftDB,
                                "UPDATE " + T + " SET " + ENABLE + " = 1 WHERE " + TID + " = ? AND " + FID +
                                    " = ? AND " + ENABLE + " = 0 AND NOT EXISTS (SELECT 1 FROM " + T + " WHERE " + TID +
                                    " = ? AND " + FID + " = ? AND " + ACT + " IN (?,?))",
                                CStoreStatement::REUSED);
        release.Text(file.first)
            .Text(file.second)
            .Text(file.first)
            .Text(file.second)
            .Int(MFTTRANSFER_ACTION_START_UPLOAD_FILE_INFO)
            .Int(MFTTRANSFER_ACTION_START_DOWNLOAD_FILE_INFO);
        if (!release.Run())
            return false;
    }
    for (const std::string& transferId : statuses) {
        // The oldest waiting progress report goes next.
        CStoreStatement release(m_mftDB,
                                "UPDATE " + T + " SET " + ENABLE + " = 1 WHERE " + IDX + " = (SELECT MIN(" + IDX +
                                    ") FROM " + T + " WHERE " + TID + " = ? AND " + ACT + " = ?)",
                                CStoreStatement::REUSED);
        if (!release.Text(transferId).Int(MFTTRANSFER_ACTION_TRANSFER_STATUS).Run())
            return false;
    }
    return transaction.Commit();
}

bool CMFTDBManager::RemoveMftInfo(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    if (m_mftDB == nullptr)
        return false;
    CStoreStatement remove(m_mftDB, "DELETE FROM " + T + " WHERE " + TID + " = ?");
    return remove.Text(transferId).Run();
}

bool CMFTDBManager::DeleteMftTable()
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    return storesql::ExecuteFixed(m_mftDB, "DELETE FROM " + T);
}

bool CMFTDBManager::DropMftTable()
{
    std::lock_guard<std::mutex> lock(m_mftDBMutex);
    return storesql::ExecuteFixed(m_mftDB, "DROP TABLE " + T);
}

// ---- Send settings table ------------------------------------------------------------

namespace {
const std::string P = MFT_PROPERTYDATA_TABLE_NAME;
}

bool CMFTDBManager::CreatePropertyDataTable(std::string databaseDirectory)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    if (!storesql::OpenStoreFile(m_propertyDataDB, databaseDirectory, MFT_DB_FOLDER_NAME,
                                 MFT_PROPERTY_DATA_DB_FILE_NAME))
        return false;
    return storesql::ExecuteFixed(
        m_propertyDataDB,
        storesql::CreateTableSql(MFT_PROPERTYDATA_TABLE_NAME, {{MFT_TRANSFERID_COLUMN_NAME, "TEXT PRIMARY KEY"},
                                                               {MFT_URL_COLUMN_NAME, "TEXT"},
                                                               {MFT_BROWSERINFO_COLUMN_NAME, "TEXT"},
                                                               {MFT_CONNECT_TIME_OUT_COLUMN_NAME, "INTEGER"},
                                                               {MFT_SOCKET_TIME_OUT_COLUMN_NAME, "INTEGER"},
                                                               {MFT_CHARSET_COLUMN_NAME, "TEXT"},
                                                               {MFT_USERAGENT_COLUMN_NAME, "TEXT"},
                                                               {MFT_COOKIE_COLUMN_NAME, "TEXT"},
                                                               {MFT_JSESSION_COLUMN_NAME, "TEXT"},
                                                               {MFT_LOG_COLUMN_NAME, "INTEGER"},
                                                               {MFT_TRANSFER_ERROR_COLUMN_NAME, "INTEGER"}}));
}

bool CMFTDBManager::InsertPropertyData(std::string transferId, std::shared_ptr<CPropertyDataBase> settings,
                                       bool transferError)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    if (m_propertyDataDB == nullptr || !settings)
        return false;
    CStoreStatement replace(m_propertyDataDB, "REPLACE INTO " + P + " (" + MFT_TRANSFERID_COLUMN_NAME + "," +
                                                  MFT_URL_COLUMN_NAME + "," + MFT_BROWSERINFO_COLUMN_NAME + "," +
                                                  MFT_CONNECT_TIME_OUT_COLUMN_NAME + "," +
                                                  MFT_SOCKET_TIME_OUT_COLUMN_NAME + "," + MFT_CHARSET_COLUMN_NAME +
                                                  "," + MFT_USERAGENT_COLUMN_NAME + "," + MFT_COOKIE_COLUMN_NAME + "," +
                                                  MFT_JSESSION_COLUMN_NAME + "," + MFT_LOG_COLUMN_NAME + "," +
                                                  MFT_TRANSFER_ERROR_COLUMN_NAME + ") VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    return replace.Text(transferId)
        .Text(WideToUtf8(settings->GetMFTServerUrl()))
        .Text(settings->GetBrowserInfo())
        .Int(settings->GetConnectTimeoutSecond())
        .Int(settings->GetSocketTimeoutSecond())
        .Text(settings->GetCharset())
        .Text(settings->GetUserAgent())
        .Text(settings->GetCookie())
        .Text(settings->GetJSessionId())
        .Int(settings->GetMFTTransferLog() ? 1 : 0)
        .Int(transferError ? 1 : 0)
        .Run();
}

std::shared_ptr<CPropertyDataBase> CMFTDBManager::GetPropertyData(std::string transferId)
{
    std::vector<SRow> rows;
    {
        // Held alone: every sender of a transfer asks at once, and the kept statement
        // serves one caller at a time (others would prepare their own).
        std::unique_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
        if (m_propertyDataDB == nullptr)
            return nullptr;
        CStoreStatement select(m_propertyDataDB, "SELECT * FROM " + P + " WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?",
                               CStoreStatement::REUSED);
        select.Text(transferId);
        if (!ReadRows(select, rows) || rows.empty())
            return nullptr;
    }
    auto settings = std::make_shared<CPropertyDataBase>();
    for (const SRow& row : rows) {
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (row.isNull[i])
                continue;
            const std::string& name = row.names[i];
            const std::string& value = row.values[i];
            int number = 0;
            if (name == MFT_URL_COLUMN_NAME)
                settings->SetMFTServerUrl(Utf8ToWide(value));
            else if (name == MFT_BROWSERINFO_COLUMN_NAME)
                settings->SetBrowserInfo(value);
            else if (name == MFT_CONNECT_TIME_OUT_COLUMN_NAME) {
                if (DecimalTextToInt32(value, number))
                    settings->SetConnectTimeoutSecond(number);
            } else if (name == MFT_SOCKET_TIME_OUT_COLUMN_NAME) {
                if (DecimalTextToInt32(value, number))
                    settings->SetSocketTimeoutSecond(number);
            } else if (name == MFT_CHARSET_COLUMN_NAME)
                settings->SetCharset(value);
            else if (name == MFT_USERAGENT_COLUMN_NAME)
                settings->SetUserAgent(value);
            else if (name == MFT_COOKIE_COLUMN_NAME)
                settings->SetCookie(value);
            else if (name == MFT_JSESSION_COLUMN_NAME)
                settings->SetJSessionId(value);
            else if (name == MFT_LOG_COLUMN_NAME)
                settings->SetMFTTransferLog(value == "1");
        }
    }
    return settings;
}

bool CMFTDBManager::RemovePropertyData(std::string transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    if (m_propertyDataDB == nullptr)
        return false;
    CStoreStatement remove(m_propertyDataDB, "DELETE FROM " + P + " WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?");
    return remove.Text(transferId).Run();
}

bool CMFTDBManager::DeletePropertyDataTable()
{
    std::unique_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    return storesql::ExecuteFixed(m_propertyDataDB, "DELETE FROM " + P);
}

bool CMFTDBManager::DropPropertyDataTable()
{
    std::unique_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    return storesql::ExecuteFixed(m_propertyDataDB, "DROP TABLE " + P);
}

std::set<std::string> CMFTDBManager::GetTransferIds()
{
    std::set<std::string> ids;
    std::shared_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    if (m_propertyDataDB == nullptr)
        return ids;
    CStoreStatement select(m_propertyDataDB, std::string("SELECT ") + MFT_TRANSFERID_COLUMN_NAME + " FROM " + P);
    while (select.Next()) {
        if (!select.IsNull(0) && !select.ColumnText(0).empty())
            ids.insert(select.ColumnText(0));
    }
    if (select.Failed())
        ids.clear();
    return ids;
}

bool CMFTDBManager::InsertTransferError(const std::string& transferId, bool transferError)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    if (m_propertyDataDB == nullptr)
        return false;
    CStoreStatement update(m_propertyDataDB, "UPDATE " + P + " SET " + MFT_TRANSFER_ERROR_COLUMN_NAME + " = ? WHERE " +
                                                 MFT_TRANSFERID_COLUMN_NAME + " = ?");
    return update.Int(transferError ? 1 : 0).Text(transferId).Run();
}

bool CMFTDBManager::IsTransferId(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_propertyDataDBMutex);
    if (m_propertyDataDB == nullptr)
        return false;
    CStoreStatement select(m_propertyDataDB, "SELECT 1 FROM " + P + " WHERE " + MFT_TRANSFERID_COLUMN_NAME +
                                                 " = ? AND " + MFT_TRANSFER_ERROR_COLUMN_NAME + " = 0 LIMIT 1");
    select.Text(transferId);
    return select.Next();
}
