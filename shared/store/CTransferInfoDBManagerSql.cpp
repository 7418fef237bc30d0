#include "shared/store/CTransferInfoDBManagerSql.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <boost/shared_ptr.hpp>

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CTransferFileInfo.h"
#include "common/datamodel/DataModelTypes.h"
#include "shared/store/CStoreCipher.h"
#include "shared/store/TransferFileColumns.h"
#include "shared/requests/TransferInfoColumns.h"

namespace transferstore {

namespace {

// Sets the mode of an existing file or folder (flags: O_DIRECTORY for a folder); a symbolic
// link is left alone.
void SetModeIfPresent(const std::string& path, int flags, mode_t mode)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != mode)
        ::fchmod(fd, mode);
    ::close(fd);
}

bool BindOne(sqlite3_stmt* stmt, int index, const SValue& value)
{
    switch (value.kind) {
    case SValue::TEXT:
        return sqlite3_bind_text(stmt, index, value.text.data(), static_cast<int>(value.text.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    case SValue::INTEGER:
        return sqlite3_bind_int64(stmt, index, value.integer) == SQLITE_OK;
    case SValue::NONE:
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    }
    return false;
}

// The values of binds, or of the columns when binds is null.
struct SBinds {
    const std::vector<SValue>* binds;
    const std::vector<SColumn>* columns;
};

bool Bind(sqlite3_stmt* stmt, const SBinds& values)
{
    const std::size_t count = values.binds ? values.binds->size() : values.columns->size();
    for (std::size_t i = 0; i < count; ++i) {
        const SValue& value = values.binds ? (*values.binds)[i] : (*values.columns)[i].value;
        if (!BindOne(stmt, static_cast<int>(i) + 1, value))
            return false;
    }
    return true;
}

// Prepared statements are kept per store handle and SQL text and reused, so that the
// rows written for every slice of a transfer are not parsed again each time. A statement
// serves one caller at a time; a caller that finds it busy prepares its own. The MFT
// store keeps its fixed statements here too.
const std::size_t kMaxCachedStatements = 128;

struct CachedStatement {
    sqlite3* db;
    const CFixedSql* fixed;  // found by this when set, else by the text
    std::string sql;
    sqlite3_stmt* stmt;
    bool inUse;
};

std::mutex& StatementLock()
{
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::vector<CachedStatement>& Statements()
{
    static std::vector<CachedStatement>* cache = new std::vector<CachedStatement>();
    return *cache;
}

// Finalizes the cached statements of a store handle about to be closed.
void DropStatements(sqlite3* db)
{
    std::lock_guard<std::mutex> lock(StatementLock());
    std::vector<CachedStatement>& cache = Statements();
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->db == db) {
            sqlite3_finalize(it->stmt);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

sqlite3_stmt* Take(sqlite3* db, const CFixedSql* fixed, const std::string& sql, bool& cached);

sqlite3_stmt* Prepare(sqlite3* db, const CFixedSql* fixed, const std::string& sql, const SBinds& binds, bool& cached)
{
    cached = false;
    if (db == nullptr)
        return nullptr;
    sqlite3_stmt* stmt = Take(db, fixed, sql, cached);
    if (stmt == nullptr)
        return nullptr;
    if (!Bind(stmt, binds)) {
        GiveBackStatement(stmt, cached);
        return nullptr;
    }
    return stmt;
}

bool Run(sqlite3* db, const CFixedSql* fixed, const std::string& sql, const SBinds& binds)
{
    bool cached = false;
    sqlite3_stmt* stmt = Prepare(db, fixed, sql, binds, cached);
    if (stmt == nullptr)
        return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    GiveBackStatement(stmt, cached);
    return rc == SQLITE_DONE;
}

bool RunQuery(sqlite3* db, const CFixedSql* fixed, const std::string& sql, const SBinds& binds,
              const std::function<void(const SRow&)>& onRow)
{
    bool cached = false;
    sqlite3_stmt* stmt = Prepare(db, fixed, sql, binds, cached);
    if (stmt == nullptr)
        return false;
    int count = sqlite3_column_count(stmt);
    auto store = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        store->push_back(name ? name : "");
    }
    SRow row;
    row.nameStore = store;
    row.names.resize(count);
    row.values.resize(count);
    row.isNull.resize(count);
    for (int i = 0; i < count; ++i)
        row.names[i] = (*store)[i].c_str();
    // Rows are gathered first so that onRow may run statements of its own.
    std::vector<SRow> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < count; ++i) {
            const unsigned char* text = sqlite3_column_text(stmt, i);
            if (text == nullptr) {
                row.isNull[i] = true;
                row.values[i].clear();
            } else {
                row.isNull[i] = false;
                row.values[i].assign(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
        }
        rows.push_back(row);
    }
    GiveBackStatement(stmt, cached);
    if (rc != SQLITE_DONE)
        return false;
    for (const SRow& r : rows)
        onRow(r);
    return true;
}

sqlite3_stmt* Take(sqlite3* db, const CFixedSql* fixed, const std::string& sql, bool& cached)
{
    cached = false;
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(StatementLock());
        for (CachedStatement& entry : Statements()) {
            if (entry.db != db || (fixed ? entry.fixed != fixed : entry.sql != sql))
                continue;
            if (entry.inUse) {
                busy = true;
                break;
            }
            entry.inUse = true;
            cached = true;
            return entry.stmt;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), busy ? 0 : SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (busy || stmt == nullptr)
        return stmt;
    std::lock_guard<std::mutex> lock(StatementLock());
    if (Statements().size() < kMaxCachedStatements) {
        Statements().push_back(CachedStatement{db, fixed, sql, stmt, true});
        cached = true;
    }
    return stmt;
}

}  // namespace

sqlite3_stmt* TakeStatement(sqlite3* db, const std::string& sql, bool& cached)
{
    return Take(db, nullptr, sql, cached);
}

void GiveBackStatement(sqlite3_stmt* stmt, bool cached)
{
    if (stmt == nullptr)
        return;
    if (!cached) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    std::lock_guard<std::mutex> lock(StatementLock());
    for (CachedStatement& entry : Statements()) {
        if (entry.stmt == stmt) {
            entry.inUse = false;
            return;
        }
    }
}

bool Execute(sqlite3* db, const std::string& sql, const std::vector<SValue>& binds)
{
    return Run(db, nullptr, sql, SBinds{&binds, nullptr});
}

bool Execute(sqlite3* db, const CFixedSql& sql, const std::vector<SValue>& binds)
{
    return Run(db, &sql, sql.Text(), SBinds{&binds, nullptr});
}

bool Query(sqlite3* db, const std::string& sql, const std::vector<SValue>& binds,
           const std::function<void(const SRow&)>& onRow)
{
    return RunQuery(db, nullptr, sql, SBinds{&binds, nullptr}, onRow);
}

bool Query(sqlite3* db, const CFixedSql& sql, const std::vector<SValue>& binds,
           const std::function<void(const SRow&)>& onRow)
{
    return RunQuery(db, &sql, sql.Text(), SBinds{&binds, nullptr}, onRow);
}

bool ExecuteFixed(sqlite3* db, const std::string& sql)
{
    if (db == nullptr)
        return false;
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

std::string JoinNames(const std::vector<const char*>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ",";
        out += names[i];
    }
    return out;
}

std::string Where(const std::vector<const char*>& columns)
{
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i)
            out += " AND ";
        out += std::string(columns[i]) + "=?";
    }
    return out;
}

bool DeleteWhere(sqlite3* db, const char* table, const std::vector<const char*>& columns,
                 const std::vector<SValue>& binds)
{
    if (db == nullptr)
        return false;
    return Execute(db, std::string("DELETE FROM ") + table + " WHERE " + Where(columns), binds);
}

std::string Placeholders(std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += i ? ",?" : "?";
    return out;
}

std::string ReplaceText(const char* table, const std::vector<SColumn>& columns)
{
    std::vector<const char*> names;
    for (const SColumn& column : columns)
        names.push_back(column.name);
    return std::string("REPLACE INTO ") + table + " (" + JoinNames(names) + ") VALUES (" + Placeholders(names.size()) +
           ")";
}

bool ReplaceRow(sqlite3* db, const char* table, const std::vector<SColumn>& columns)
{
    return Run(db, nullptr, ReplaceText(table, columns), SBinds{nullptr, &columns});
}

bool ReplaceRow(sqlite3* db, const CFixedSql& sql, const std::vector<SColumn>& columns)
{
    return Run(db, &sql, sql.Text(), SBinds{nullptr, &columns});
}

// The three statements run with the store's kept statements: transactions are frequent.
CTransaction::CTransaction(sqlite3* db) : m_db(db), m_started(false), m_done(false)
{
    m_started = Execute(m_db, "BEGIN IMMEDIATE", {});
}

CTransaction::~CTransaction()
{
    if (m_started && !m_done && !sqlite3_get_autocommit(m_db))
        Execute(m_db, "ROLLBACK", {});
}

bool CTransaction::Commit()
{
    if (!m_started || m_done)
        return false;
    m_done = true;
    if (sqlite3_get_autocommit(m_db))
        return false;  // SQLite rolled it back already
    if (Execute(m_db, "COMMIT", {}))
        return true;
    if (!sqlite3_get_autocommit(m_db))
        Execute(m_db, "ROLLBACK", {});
    return false;
}

namespace {

const int kWalCheckpointPages = 8192;
const long kWalSizeLimitBytes = 4194304;

}  // namespace

bool OpenStoreFile(sqlite3*& db, const std::string& databaseDirectory, const char* folderName, const char* fileName)
{
    if (db != nullptr)
        return true;
    std::string folder = AppendPathToString(databaseDirectory, std::string(folderName));
    if (!CStoreCipher::MakePrivateDirectories(folder))
        return false;
    std::string path = AppendPathToString(folder, std::string(fileName));
    // Made first so that the file (and SQLite's journal files, which copy its mode) is private.
    if (!CStoreCipher::MakePrivateFile(path))
        return false;
    // Stores made by an older install become private too.
    SetModeIfPresent(folder, O_DIRECTORY, S_IRWXU);
    for (const char* suffix : {"", "-wal", "-shm"})
        SetModeIfPresent(path + suffix, 0, S_IRUSR | S_IWUSR);
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        if (handle != nullptr)
            sqlite3_close_v2(handle);
        return false;
    }
    sqlite3_busy_timeout(handle, 500);
    ExecuteFixed(handle, "PRAGMA synchronous = NORMAL; PRAGMA temp_store = memory; PRAGMA auto_vacuum = 1; "
                         "pragma journal_mode = WAL;");
    // Slice rows are rewritten all through a transfer, by the threads that move its bytes.
    // A checkpoint syncs the file, which waits behind the transfer's own dirty data, so
    // checkpoints come once per kWalCheckpointPages pages instead of SQLite's 1000; the
    // journal file is cut back afterwards.
    ExecuteFixed(handle, "PRAGMA wal_autocheckpoint = " + std::to_string(kWalCheckpointPages) +
                             "; PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimitBytes) + ";");
    db = handle;
    return true;
}

void CloseStoreFile(sqlite3*& db)
{
    if (db != nullptr) {
        DropStatements(db);
        sqlite3_close_v2(db);
    }
    db = nullptr;
}

namespace {

bool Refused(const char* column, const std::string& id)
{
    CCorvLog().Write(LOG_LEVEL_ERROR,
                     std::string("Transfer store: ") + column + " of " + id +
                         " not saved, the store key (store.key) could not be read or made\r\n",
                     LOG_LAYOUT_TIME);
    return false;
}

}  // namespace

bool ProtectText(const char* column, const std::string& id, const std::wstring& text, std::string& stored)
{
    stored = CStoreCipher::EncryptText(id, text);
    return text.empty() || !stored.empty() || Refused(column, id);
}

bool ProtectArray(const char* column, const std::string& id, const unsigned char* data, unsigned int length,
                  std::string& stored)
{
    stored = CStoreCipher::EncryptArray(id, data, length);
    return !stored.empty() || Refused(column, id);
}

std::vector<SColumn> TransferFileColumns(const std::string& transferId, const CTransferFileInfo& file)
{
    return {{FILEINFO_UNIQUE_ID_COLUMN_NAME, file.GetUniqueId()},
            {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, transferId},
            {FILEINFO_CONTROL_ID_COLUMN_NAME, file.GetControlId()},
            {FILEINFO_ROW_ID_COLUMN_NAME, file.GetRowId()},
            {FILEINFO_URL_COLUMN_NAME, WideToUtf8(file.GetUrlToString())},
            {FILEINFO_FILENAME_COLUMN_NAME, WideToUtf8(file.GetFileName())},
            {FILEINFO_FILEPATH_COLUMN_NAME, WideToUtf8(file.GetFilePath())},
            {FILEINFO_FILESIZE_COLUMN_NAME, Decimal(file.GetFileSize())},
            {FILEINFO_INTEGRITY_COLUMN_NAME, WideToUtf8(file.GetIntegrity())},
            {FILEINFO_IS_FOLDER_COLUMN_NAME, file.IsFolder()},
            {FILEINFO_IS_COMPRESS_COLUMN_NAME, file.IsCompress()},
            {FILEINFO_IS_CRYPT_COLUMN_NAME, file.IsCrypt()},
            {FILEINFO_POSTDATA_COLUMN_NAME, file.GetPostDataToString()},
            {TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, WideToUtf8(file.GetNewFileName())},
            {TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, WideToUtf8(file.GetFolderName())},
            {TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, Decimal(file.GetSliceSize())},
            {TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, Decimal(file.GetTransferBytes())},
            {TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME, WideToUtf8(file.GetServerHost())},
            {TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME, WideToUtf8(file.GetServerId())},
            {TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME, WideToUtf8(file.GetServerGroupId())},
            {TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME, WideToUtf8(file.GetServerLatitude())},
            {TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME, WideToUtf8(file.GetServerLongitude())},
            {TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME, file.IsTransferStart()},
            {TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME, file.IsTransferCompleted()},
            {TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME, file.IsTransferCancel()},
            {TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME, file.IsTransferError()},
            {TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME, file.IsSendMFTStartedFile()},
            {TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME, file.IsSendMFTCompletedFile()},
            {FILEINFO_MRTINFO_COLUMN_NAME, file.GetMrtInfoToString()}};
}

std::vector<SColumn> TransferSliceColumns(const std::string& transferId, const std::string& uniqueId,
                                          const std::string& start, const CFileSlice& slice)
{
    return {{FILESLICE_ID_COLUMN_NAME, uniqueId + "_" + start},
            {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, transferId},
            {FILEINFO_UNIQUE_ID_COLUMN_NAME, uniqueId},
            {FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, start},
            {FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, Decimal(slice.GetTransferEndOffset())},
            {FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME, Decimal(slice.GetTotalTransferBytes())},
            {FILESLICE_TRANSFER_BYTES_COLUMN_NAME, Decimal(slice.GetTransferBytes())},
            {FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME, slice.IsTransferCompleted()}};
}

bool WriteSliceRows(sqlite3* db, int count, const std::function<bool(int)>& writeOne)
{
    CTransaction transaction(db);
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        if (!writeOne(i))
            ok = false;
    }
    if (transaction.IsStarted() && !transaction.Commit())
        ok = false;
    return ok;
}

bool LoadSliceRows(sqlite3* db, const std::string& sql, const std::vector<SValue>& binds, const std::string& uniqueId,
                   const char* ivColumn, const char* nextIvColumn, CFileSlice* (*newSlice)(), CTransferFileInfo& file)
{
    return Query(db, sql, binds, [&](const SRow& row) {
        boost::shared_ptr<CFileSlice> slice(newSlice());
        bool hasStart = false;
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (row.isNull[i])
                continue;
            const char* name = row.names[i];
            if (std::strcmp(name, ivColumn) == 0 || std::strcmp(name, nextIvColumn) == 0) {
                unsigned char iv[DATAMODEL_IV_SIZE];
                if (CStoreCipher::DecryptArray(uniqueId, row.values[i], iv, sizeof(iv))) {
                    try {
                        slice->SetValue(name, reinterpret_cast<const char*>(iv), sizeof(iv));
                    } catch (const std::exception&) {
                    }
                }
                continue;
            }
            if (std::strcmp(name, FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME) == 0) {
                try {
                    slice->SetValue(name, row.values[i].c_str());
                    hasStart = true;
                } catch (const std::exception&) {
                }
                continue;
            }
            ApplyColumn(*slice, name, row.values[i]);
        }
        if (!hasStart)
            return;  // a damaged row: nothing to key the slice by
        // A slice already held keeps its place and its bytes are not counted twice.
        if (file.GetFileSliceFromStartOffset(slice->GetTransferStartOffset()))
            return;
        file.InsertFileSlices(slice);
        int64_t bytes = slice->GetTotalTransferBytes();
        if (bytes > 0)
            file.IncTransferBytes(static_cast<uint64_t>(bytes));
    });
}

std::string Decimal(uint64_t value) { return std::to_string(value); }
std::string Decimal(int64_t value) { return std::to_string(value); }

}  // namespace transferstore
