// Lifecycle, opening, schema and upgrades, table-wide operations, protected columns.
#include "shared/store/CTransferInfoDBManager.h"

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <utility>

#include <boost/thread/lock_algorithms.hpp>

#include <sys/stat.h>

#include "common/core/CorvUtility.h"
#include "shared/store/CStoreCipher.h"
#include "shared/store/CTransferInfoDBManagerSql.h"
#include "shared/store/TransferFileColumns.h"
#include "shared/requests/TransferInfoColumns.h"

using namespace transferstore;

namespace {

typedef std::pair<const char*, const char*> ColumnDef;  // name, declared type

// One table as CreateTableSql writes it. The order of columns becomes the column order of a newly
// made table; the pointers are not copied, so they must refer to constants that live as long as
// the program.
struct STableDef {
    const char* table;
    std::vector<ColumnDef> columns;
};

// In SQLite a TEXT primary key is not an alias of the rowid, as an INTEGER one would be. The
// tables keep a separate hidden rowid, which RekeyDomainTable uses to find the newest row.
const char* const PK = "TEXT PRIMARY KEY";
const char* const TX = "TEXT";
const char* const IN = "INTEGER";

// The columns a request table is created with. CREATE TABLE IF NOT EXISTS leaves a table that is
// already there untouched, so a column added here alone would not reach existing store files; it
// belongs in RequestUpgrades, which is applied to new and existing files alike.
const std::vector<STableDef>& RequestTables()
{
    static const std::vector<STableDef> tables = {
        {TRANSFERBASEINFO_TABLE_NAME,
         {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, PK},
          {TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_TYPE_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_ACTION_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_USERID_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_USERPART_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_SERVERID_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_SECURITY_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME, TX},
          {TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME, IN},
          {TRANSFERBASEINFO_PRODUCT_COLUMN_NAME, TX}}},
        {TRANSFERINFO_TABLE_NAME,
         {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, PK}, {TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, TX}}},
        {SENDTRANSFERINFO_TABLE_NAME,
         {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, PK},
          {SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME, TX},
          {SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME, TX},
          {SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME, TX},
          {TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME, TX},
          {SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME, IN},
          {SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME, TX}}},
        {SCHEDULETRANSFERINFO_TABLE_NAME,
         {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, PK},
          {SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, TX},
          {SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME, TX}}},
        {DIRECTORYMONITORINGTRANSFERINFO_TABLE_NAME,
         {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, PK},
          {SCHEDULETRANSFERINFO_SCHEDULEID_COLUMN_NAME, TX},
          {SCHEDULETRANSFERINFO_FILEPATH_COLUMN_NAME, TX},
          {DIRECTORYMONITORINGRANSFERINFO_JSONCHANGEDFILEINFO_COLUMN_NAME, TX}}},
        {DAILYBACKUPTRANSFERINFO_TABLE_NAME,
         {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, PK},
          {DAILYBACKUPTRANSFERINFO_SCHEDULEID_COLUMN_NAME, TX},
          {DAILYBACKUPTRANSFERINFO_USERID_COLUMN_NAME, TX},
          {DAILYBACKUPTRANSFERINFO_FILEPATH_COLUMN_NAME, TX}}},
        {DUPLICATIONINFO_TABLE_NAME,
         {{TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME, PK},
          {DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME, IN},
          {DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME, IN}}},
    };
    return tables;
}

// Appends the parts in the order given, so that upload and download tables can share column groups
// and still place their own columns between them. A column named in two parts would be repeated,
// and SQLite would refuse the table.
std::vector<ColumnDef> Join(std::initializer_list<std::vector<ColumnDef>> parts)
{
    std::vector<ColumnDef> out;
    for (const std::vector<ColumnDef>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The leading columns of an upload and a download file row.
const std::vector<ColumnDef> kFileRowHead = {
    {FILEINFO_UNIQUE_ID_COLUMN_NAME, PK},   {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, TX},
    {FILEINFO_CONTROL_ID_COLUMN_NAME, TX},  {FILEINFO_ROW_ID_COLUMN_NAME, TX},
    {FILEINFO_URL_COLUMN_NAME, TX},         {FILEINFO_FILENAME_COLUMN_NAME, TX},
    {FILEINFO_FILEPATH_COLUMN_NAME, TX},    {FILEINFO_FILESIZE_COLUMN_NAME, TX},
    {FILEINFO_INTEGRITY_COLUMN_NAME, TX},   {FILEINFO_IS_FOLDER_COLUMN_NAME, IN},
    {FILEINFO_IS_COMPRESS_COLUMN_NAME, IN}, {FILEINFO_IS_CRYPT_COLUMN_NAME, IN},
    {FILEINFO_POSTDATA_COLUMN_NAME, TX},    {TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, TX}};

// The transfer-state columns of both file rows.
const std::vector<ColumnDef> kFileRowState = {{TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, TX},
                                              {TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, TX},
                                              {TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME, TX},
                                              {TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME, TX},
                                              {TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME, TX},
                                              {TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME, TX},
                                              {TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME, TX},
                                              {TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME, IN},
                                              {TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME, IN},
                                              {TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME, IN},
                                              {TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME, IN},
                                              {TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME, IN}};

// Both tables are put together from the shared head (14 columns) and state (12 columns) plus their
// own: 14 + 12 + 6 = 32 for uploads and 14 + 1 + 12 + 7 = 34 for downloads. Sizes and byte counts
// are TEXT columns, so SQL compares them as characters, where "10" sorts before "9"; convert them
// before comparing or sorting by value.
const std::vector<STableDef>& FileInfoTables()
{
    static const std::vector<STableDef> tables = {
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, Join({kFileRowHead,
                                                   kFileRowState,
                                                   {{TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME, IN},
                                                    {TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, TX},
                                                    {UPLOADFILEINFO_DROPID_COLUMN_NAME, TX},
                                                    {UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, TX},
                                                    {UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME, TX},
                                                    {TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, TX}}})},
        {TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME, Join({kFileRowHead,
                                                     {{TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, TX}},
                                                     kFileRowState,
                                                     {{DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME, IN},
                                                      {DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME, IN},
                                                      {DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, TX},
                                                      {DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME, TX},
                                                      {DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, TX},
                                                      {DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME, TX},
                                                      {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME, TX}}})},
    };
    return tables;
}

// The columns of both slice rows after their own leading ones.
const std::vector<ColumnDef> kSliceRowState = {
    {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME, TX},     {FILEINFO_UNIQUE_ID_COLUMN_NAME, TX},
    {FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME, TX}, {FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME, TX},
    {FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME, TX},  {FILESLICE_TRANSFER_BYTES_COLUMN_NAME, TX},
    {FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME, IN}};

// One row per slice, keyed by the slice's own id. The file's unique id is an ordinary column here,
// since several slices may belong to one file. The seven shared columns stand between each table's
// own: 1 + 7 + 4 = 12 for uploads and 4 + 7 + 4 = 15 for downloads.
const std::vector<STableDef>& FileSliceTables()
{
    static const std::vector<STableDef> tables = {
        {TRANSFERFILESLICE_UPLOAD_TABLE_NAME, Join({{{FILESLICE_ID_COLUMN_NAME, PK}},
                                                    kSliceRowState,
                                                    {{ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME, TX},
                                                     {ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME, TX},
                                                     {ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME, TX},
                                                     {ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME, TX}}})},
        {TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME, Join({{{FILESLICE_ID_COLUMN_NAME, PK},
                                                       {DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, TX},
                                                       {DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME, TX},
                                                       {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME, TX}},
                                                      kSliceRowState,
                                                      {{DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME, TX},
                                                       {DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME, IN},
                                                       {DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME, TX},
                                                       {DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME, TX}}})},
    };
    return tables;
}

// The domain name alone is the key, so a domain has one row whatever its direction.
// RekeyDomainTable takes the first entry of this list as the new form of the domain table, so that
// entry has to stay in front.
const std::vector<STableDef>& DomainTables()
{
    static const std::vector<STableDef> tables = {
        {DOMAIN_TABLE_NAME,
         {{DOMAIN_NAME_COLUMN_NAME, PK},
          {DOMAIN_TRANSFERID_COLUMN_NAME, TX},
          {DOMAIN_FILEINFO_COLUMN_NAME, TX},
          {DOMAIN_ISUPLOAD_COLUMN_NAME, "INTEGER DEFAULT 1"}}},
    };
    return tables;
}

// Upgrade columns: table, name, type text.
struct SAddColumn {
    const char* table;
    const char* column;
    // Has to be something ALTER TABLE ADD COLUMN accepts: SQLite refuses PRIMARY KEY and UNIQUE
    // there, and NOT NULL needs a default other than NULL.
    const char* type;
};

// The default is also what rows written before the column existed will show. T has none, so such
// rows read NULL in a T column.
const char* const T = "TEXT";
const char* const I0 = "INTEGER DEFAULT 0";
const char* const I1 = "INTEGER DEFAULT 1";

// Columns added to the request tables after their creation, on new files as well as existing ones.
// The defaults decide how an existing row behaves: it reads 10 for the retry count, 5 for the
// retry delay and 60 for the socket timeout, while a text column reads NULL. Changing a default
// here has no effect on a file that already has the column.
const std::vector<SAddColumn>& RequestUpgrades()
{
    static const std::vector<SAddColumn> columns = {
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME, I1},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_DOMAIN_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_COOKIE_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_POST_DATA_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME, "INTEGER DEFAULT 10"},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME, "INTEGER DEFAULT 5"},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_CHARSET_COLUMN_NAME, T},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME, "INTEGER DEFAULT 60"},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME, I0},
        {TRANSFERBASEINFO_TABLE_NAME, TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME, I0},
        {SENDTRANSFERINFO_TABLE_NAME, SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME, T},
        {SENDTRANSFERINFO_TABLE_NAME, SENDTRANSFERINFO_RECIPIENTLIST_COLUMN_NAME, T},
        {SENDTRANSFERINFO_TABLE_NAME, SENDTRANSFERINFO_OPTIONALMESSAGE_COLUMN_NAME, T},
        {SENDTRANSFERINFO_TABLE_NAME, SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_START_COLUMN_NAME, I1},
        {SENDTRANSFERINFO_TABLE_NAME, SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_COMPLETED_COLUMN_NAME, I1},
    };
    return columns;
}

// The "first transfer completed" column defaults to 1, so a file row stored before the column
// existed counts as having completed it; with 0 it would count as not yet done. Upload and
// download tables list the shared columns separately, as each entry alters one table.
const std::vector<SAddColumn>& FileInfoUpgrades()
{
    static const std::vector<SAddColumn> columns = {
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, COMPRESSFILEINFO_CRC32_COLUMN_NAME, T},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, COMPRESSFILEINFO_FILESIZE_COLUMN_NAME, T},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, COMPRESSFILEINFO_COMPRESS_SIZE_FILEPATH_COLUMN_NAME, T},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, COMPRESSFILEINFO_LOCALE_HEADER_SIZE_COLUMN_NAME, T},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, COMPRESSFILEINFO_FILE_MODIFICATION_TIME_COLUMN_NAME, T},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, I0},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME, I0},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME, I0},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, FILEINFO_MRTINFO_COLUMN_NAME, T},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, I1},
        {TRANSFERFILEINFO_UPLOAD_TABLE_NAME, UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, T},
        {TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME, TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME, I0},
        {TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME, FILEINFO_MRTINFO_COLUMN_NAME, T},
        {TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME, TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, I1},
    };
    return columns;
}

// These text columns have no default, so a slice row stored without them reads NULL, which a
// reader must tell apart from an offset of "0".
const std::vector<SAddColumn>& FileSliceUpgrades()
{
    static const std::vector<SAddColumn> columns = {
        {TRANSFERFILESLICE_UPLOAD_TABLE_NAME, COMPRESSFILESLICE_START_OFFSET_COLUMN_NAME, T},
        {TRANSFERFILESLICE_UPLOAD_TABLE_NAME, COMPRESSFILESLICE_END_OFFSET_COLUMN_NAME, T},
        {TRANSFERFILESLICE_UPLOAD_TABLE_NAME, COMPRESSFILESLICE_FILE_PATH_COLUMN_NAME, T},
    };
    return columns;
}

// DomainTables already creates this column, so the entry matters for a domain table that exists
// without it: its rows then read 1, the same default a new table has.
const std::vector<SAddColumn>& DomainUpgrades()
{
    static const std::vector<SAddColumn> columns = {
        {DOMAIN_TABLE_NAME, DOMAIN_ISUPLOAD_COLUMN_NAME, I1},
    };
    return columns;
}

// Example: table "t" with the columns {"a", PK} and {"b", IN} gives "CREATE TABLE IF NOT EXISTS t
// (a TEXT PRIMARY KEY, b INTEGER)". Names go in unquoted and unescaped, so they must be plain
// constants, and an empty column list would give "t ()", which SQLite rejects.
std::string CreateTableSql(const STableDef& def)
{
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + def.table + " (";
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        if (i)
            sql += ", ";
        sql += std::string(def.columns[i].first) + " " + def.columns[i].second;
    }
    return sql + ")";
}

// CREATE TABLE IF NOT EXISTS for each table, in one transaction; nothing is left half made.
bool CreateTables(sqlite3* db, const std::vector<STableDef>& tables)
{
    CTransaction transaction(db);
    if (!transaction.IsStarted())
        return false;
    for (const STableDef& def : tables) {
        // Leaving here skips Commit, so the transaction's destructor rolls back the tables made so
        // far; SQLite undoes CREATE TABLE like any other change.
        if (!ExecuteFixed(db, CreateTableSql(def)))
            return false;
    }
    return transaction.Commit();
}

// CREATE INDEX IF NOT EXISTS on each column, named "<table>_<column>"; a store without
// them only answers slower.
void CreateIndexes(sqlite3* db, const char* table, std::initializer_list<const char*> columns)
{
    // The columns must exist when this runs. The callers create indexes before the upgrade columns
    // are added, so a column known only to an upgrade list could fail here without notice on the
    // first opening.
    for (const char* column : columns) {
        ExecuteFixed(db, std::string("CREATE INDEX IF NOT EXISTS ") + table + "_" + column + " ON " + table + " (" +
                             column + ")");
    }
}

bool HasColumn(sqlite3* db, const char* table, const char* column)
{
    bool found = false;
    Query(db, std::string("PRAGMA table_info(") + table + ")", {}, [&](const SRow& row) {
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (std::string(row.names[i]) == "name" && !row.isNull[i] && row.values[i] == column)
                found = true;
        }
    });
    return found;
}

// ALTER TABLE ... ADD COLUMN for each missing column, in one transaction; a column that
// cannot be added (table missing) is skipped.
void AddColumns(sqlite3* db, const std::vector<SAddColumn>& columns)
{
    // The write lock is taken before the first check, so no other connection can add a column
    // between HasColumn and ALTER TABLE. It also spares a separate commit for each column.
    CTransaction transaction(db);
    if (!transaction.IsStarted())
        return;
    for (const SAddColumn& add : columns) {
        // SQLite has no IF NOT EXISTS for ADD COLUMN, so the check is what lets this run at every
        // opening.
        if (HasColumn(db, add.table, add.column))
            continue;
        // The result is ignored on purpose: a refused ALTER TABLE undoes only itself, and the
        // other columns are still added and committed.
        ExecuteFixed(db, std::string("ALTER TABLE ") + add.table + " ADD COLUMN " + add.column + " " + add.type);
    }
    transaction.Commit();
}

// Position of the column in the table's primary key (1 based), 0 when it is not part of it.
int PrimaryKeyPosition(sqlite3* db, const char* table, const char* column)
{
    // Stays 0 when the table or the column is missing. With a key of (domain, direction) the
    // domain gives 1 and the direction 2; in a table keyed by the domain alone the direction gives
    // 0.
    int position = 0;
    Query(db, std::string("PRAGMA table_info(") + table + ")", {}, [&](const SRow& row) {
        std::string name;
        std::string pk;
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (row.isNull[i])
                continue;
            if (std::string(row.names[i]) == "name")
                name = row.values[i];
            if (std::string(row.names[i]) == "pk")
                pk = row.values[i];
        }
        if (name == column && !pk.empty())
            position = std::atoi(pk.c_str());
    });
    return position;
}

// Files of an earlier version key the domain rows by domain and direction. They are rebuilt
// keyed by the domain alone, in one transaction (on failure nothing changes). Of a domain's
// rows the one written last stays: a new or replaced row takes a rowid above every rowid in
// the table, so it is the domain's row with the highest rowid.
void RekeyDomainTable(sqlite3* db)
{
    // A table already keyed by the domain alone gives 0 here, as does a missing one, so the
    // rebuild happens once and later openings stop at this check.
    if (PrimaryKeyPosition(db, DOMAIN_TABLE_NAME, DOMAIN_ISUPLOAD_COLUMN_NAME) == 0)
        return;
    const std::string table = DOMAIN_TABLE_NAME;
    const std::string old = table + "_old";
    // Named in both the INSERT and the SELECT, so values land in the right columns even if the two
    // tables order them differently.
    const std::string columns = std::string(DOMAIN_NAME_COLUMN_NAME) + ", " + DOMAIN_TRANSFERID_COLUMN_NAME + ", " +
                                DOMAIN_FILEINFO_COLUMN_NAME + ", " + DOMAIN_ISUPLOAD_COLUMN_NAME;
    // Each early return below leaves the transaction uncommitted, and its destructor then undoes
    // the rename, the new table and the copied rows together.
    CTransaction transaction(db);
    if (!transaction.IsStarted())
        return;
    // The rename has to come first: while the old table holds the name, CREATE TABLE IF NOT EXISTS
    // would do nothing and the old key would remain.
    if (!ExecuteFixed(db, "ALTER TABLE " + table + " RENAME TO " + old))
        return;
    if (!ExecuteFixed(db, CreateTableSql(DomainTables().front())))
        return;
    // Example: rows 3 (a, upload), 7 (a, download) and 5 (b, upload) give the highest rowids 7 for
    // a and 5 for b, so rows 7 and 5 are copied. Copying all three would break the new key,
    // because a occurs twice.
    if (!ExecuteFixed(db, "INSERT INTO " + table + " (" + columns + ") SELECT " + columns + " FROM " + old +
                              " WHERE _rowid_ IN (SELECT MAX(_rowid_) FROM " + old + " GROUP BY " +
                              DOMAIN_NAME_COLUMN_NAME + ")"))
        return;
    // Part of the same transaction, so the old rows disappear only together with the commit of
    // their copies. It also frees the "_old" name.
    if (!ExecuteFixed(db, "DROP TABLE " + old))
        return;
    transaction.Commit();
}

// Statements in one transaction; false (nothing changed) when one fails.
bool RunAll(sqlite3* db, const std::vector<std::string>& statements)
{
    // The handle is null as long as the store has not been opened, which makes every drop or
    // delete on it report false.
    if (db == nullptr)
        return false;
    CTransaction transaction(db);
    if (!transaction.IsStarted())
        return false;
    for (const std::string& sql : statements) {
        // The first failure stops the run, and the rollback takes back the statements before it.
        // An empty list commits nothing and counts as success.
        if (!ExecuteFixed(db, sql))
            return false;
    }
    return transaction.Commit();
}

// The tables of each store file.
const std::vector<const char*> kTransferInfoTables = {TRANSFERBASEINFO_TABLE_NAME,
                                                      TRANSFERINFO_TABLE_NAME,
                                                      SENDTRANSFERINFO_TABLE_NAME,
                                                      SCHEDULETRANSFERINFO_TABLE_NAME,
                                                      DIRECTORYMONITORINGTRANSFERINFO_TABLE_NAME,
                                                      DAILYBACKUPTRANSFERINFO_TABLE_NAME};
// Has to name the tables of FileInfoTables: a table created there but not listed here would be
// passed over by both the drop and the delete.
const std::vector<const char*> kFileInfoTables = {TRANSFERFILEINFO_UPLOAD_TABLE_NAME,
                                                  TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME};
const std::vector<const char*> kFileSliceTables = {TRANSFERFILESLICE_UPLOAD_TABLE_NAME,
                                                   TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME};
const std::vector<const char*> kDomainTables = {DOMAIN_TABLE_NAME};

// One statement per table ("DROP TABLE ", "DELETE FROM "), all in one transaction.
bool RunOnTables(sqlite3* db, const char* verb, const std::vector<const char*>& tables)
{
    // The verb must end in a space, because the table name is put directly behind it: "DELETE FROM
    // " and "t" give "DELETE FROM t".
    std::vector<std::string> statements;
    for (const char* table : tables)
        statements.push_back(std::string(verb) + table);
    return RunAll(db, statements);
}

// RunOnTables under the store file's mutex.
template <class TMutex>
bool RunOnTablesLocked(TMutex& mutex, sqlite3* const& db, const char* verb, const std::vector<const char*>& tables)
{
    // The handle comes in as a reference and is read after this lock is held, so an opening on
    // another thread, which sets the handle under the same mutex, is either seen whole or not
    // begun. Passed by value it would be read too early. The template serves the plain and the
    // recursive mutexes, which both name their lock type scoped_lock.
    typename TMutex::scoped_lock lock(mutex);
    return RunOnTables(db, verb, tables);
}

// Without IF EXISTS, so one missing table makes the whole run fail and the tables dropped before
// it come back. A second drop in a row therefore returns false.
const char* const kDrop = "DROP TABLE ";
// Used without a WHERE clause: every row goes, while the table, its added columns and its indexes
// stay.
const char* const kDelete = "DELETE FROM ";

}  // namespace

// Shared ownership lets a caller that still holds the pointer go on using the store after
// FreeInstance; the files are closed when the last holder lets go.
boost::shared_ptr<CTransferInfoDBManager> CTransferInfoDBManager::m_transferInfoDBManager;

// Opens nothing. Until CreateTable has run, the handles are null, the column upgrades do nothing
// and the drop and delete calls return false.
CTransferInfoDBManager::CTransferInfoDBManager()
    : m_transferInfoDB(nullptr), m_transferFileInfoDB(nullptr), m_transferFileSliceDB(nullptr), m_domainDB(nullptr)
{
}

// Takes no mutex: under shared ownership this runs once the last holder is gone, so no other
// thread may still be inside a method. A row batch holds such a pointer itself and thereby keeps
// the files open until it has committed.
CTransferInfoDBManager::~CTransferInfoDBManager()
{
    CloseStoreFile(m_transferInfoDB);
    CloseStoreFile(m_transferFileInfoDB);
    CloseStoreFile(m_transferFileSliceDB);
    CloseStoreFile(m_domainDB);
}

namespace {
// Guards the instance pointer alone; the data behind it is guarded by one mutex per store file.
std::mutex g_instanceMutex;
}  // namespace

// After FreeInstance the next call makes a new object with closed stores, so CreateTable has to be
// called again before it can be used.
boost::shared_ptr<CTransferInfoDBManager> CTransferInfoDBManager::Instance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!m_transferInfoDBManager)
        m_transferInfoDBManager.reset(new CTransferInfoDBManager());
    return m_transferInfoDBManager;
}

void CTransferInfoDBManager::FreeInstance()
{
    // Declared outside the block so that it is destroyed after the mutex is released. Closing the
    // four files may take time, and callers of Instance() need not wait for it.
    boost::shared_ptr<CTransferInfoDBManager> last;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        last.swap(m_transferInfoDBManager);
    }
}

// Keeps the file and slice stores locked, with a transaction open on each, for as long as the
// object lives. Row calls on the same thread still get in because the mutexes are recursive; other
// threads wait. It must therefore be destroyed on the thread that made it, and store must not be
// null. In the class, m_store has to be declared before the two locks, which take their mutexes
// from it.
CTransferInfoDBManager::CRowBatch::CRowBatch(boost::shared_ptr<CTransferInfoDBManager> store)
    : m_store(std::move(store)),
      m_fileLock(m_store->m_transferFileInfoDBMutex, boost::defer_lock),
      m_sliceLock(m_store->m_transferFileSliceDBMutex, boost::defer_lock)
{
    // Takes both mutexes without risk of deadlock, even if another thread holds one and wants the
    // other. That is why the locks were built with defer_lock, which leaves them open until here.
    boost::lock(m_fileLock, m_sliceLock);
    // Inside a batch a CTransaction's BEGIN fails: its statements join the batch.
    if (m_store->m_transferFileInfoDB != nullptr)
        m_fileStarted = Execute(m_store->m_transferFileInfoDB, "BEGIN IMMEDIATE", {});
    // The two stores are separate files with separate transactions, so one may be committed and
    // the other rolled back. Code that reads them must cope with a file row whose slices are
    // behind, or the reverse.
    if (m_store->m_transferFileSliceDB != nullptr)
        m_sliceStarted = Execute(m_store->m_transferFileSliceDB, "BEGIN IMMEDIATE", {});
}

CTransferInfoDBManager::CRowBatch::~CRowBatch()
{
    // Both locks are still held here, since members are released after the destructor's body. No
    // other thread can slip a statement in before the commit.
    for (const auto& one : {std::make_pair(m_fileStarted, m_store->m_transferFileInfoDB),
                            std::make_pair(m_sliceStarted, m_store->m_transferFileSliceDB)}) {
        sqlite3* db = one.second;
        // sqlite3_get_autocommit is nonzero when no transaction is open. SQLite can roll back by
        // itself on serious errors such as a full disk, and a COMMIT would then fail for want of a
        // transaction.
        if (!one.first || sqlite3_get_autocommit(db))
            continue;  // not begun, or SQLite ended it
        // A COMMIT can fail and leave the transaction open, for example when the file is busy.
        // Without the ROLLBACK it would stay open on the shared handle, and the next BEGIN would
        // fail.
        if (!Execute(db, "COMMIT", {}) && !sqlite3_get_autocommit(db))
            Execute(db, "ROLLBACK", {});
    }
}

// Writes the handle through the reference, so the caller must hold that store's mutex.
bool CTransferInfoDBManager::OpenDatabase(sqlite3*& db, const std::string& dbDir, const char* fileName)
{
    return OpenStoreFile(db, dbDir, TRANSFERINFO_DB_FOLDER_NAME, fileName);
}

bool CTransferInfoDBManager::CreateTable(std::string dbDir)
{
    // The secret of the protected columns lives beside the stores.
    CStoreCipher::Open(dbDir);
    // Each store is opened and created before its columns are added, because ALTER TABLE needs the
    // table. The result of opening the secret is not part of ok: without a secret the stores still
    // work, but protected values are saved as "".
    bool ok = CreateTransferInfoTable(dbDir);
    AddColumnToTransferInfoTable();
    // The call stands to the left of && so that it runs even when ok is already false. If the
    // first store fails and the others open, the result is false, yet the other three can be used.
    ok = CreateFileInfoTable(dbDir) && ok;
    AddColumnToFileInfoTable();
    ok = CreateFileSliceTable(dbDir) && ok;
    AddColumnToFileSliceTable();
    ok = CreateDomainTable(dbDir) && ok;
    AddColumnToDomainTable();
    return ok;
}

bool CTransferInfoDBManager::CreateTransferInfoTable(std::string dbDir)
{
    // This mutex is not recursive, so a method holding it must not call another one that locks it.
    // CreateTable holds no lock between its steps for that reason.
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    if (!OpenDatabase(m_transferInfoDB, dbDir, TRANSFERINFO_DB_FILE_NAME))
        return false;
    return CreateTables(m_transferInfoDB, RequestTables());
}

bool CTransferInfoDBManager::CreateFileInfoTable(std::string dbDir)
{
    // Recursive, unlike the request and domain mutexes, because a row batch holds it while the
    // same thread calls methods that lock it again.
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (!OpenDatabase(m_transferFileInfoDB, dbDir, TRANSFERFILEINFO_DB_FILE_NAME))
        return false;
    if (!CreateTables(m_transferFileInfoDB, FileInfoTables()))
        return false;
    // Each download file looks up rows by its partial-file path, by its final path and, when
    // a job resumes, by its address; each upload file by its local path. Without them every
    // file of a resumed job would read all rows.
    CreateIndexes(m_transferFileInfoDB, TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME,
                  {DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME, DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME,
                   FILEINFO_URL_COLUMN_NAME});
    CreateIndexes(m_transferFileInfoDB, TRANSFERFILEINFO_UPLOAD_TABLE_NAME, {FILEINFO_FILEPATH_COLUMN_NAME});
    // True even if an index could not be made, since lookups then still give the same rows.
    return true;
}

bool CTransferInfoDBManager::CreateFileSliceTable(std::string dbDir)
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (!OpenDatabase(m_transferFileSliceDB, dbDir, TRANSFERFILESLICE_DB_FILE_NAME))
        return false;
    if (!CreateTables(m_transferFileSliceDB, FileSliceTables()))
        return false;
    // Slices are read and dropped by their file's unique id, download slices also by the
    // partial-file path.
    CreateIndexes(m_transferFileSliceDB, TRANSFERFILESLICE_UPLOAD_TABLE_NAME, {FILEINFO_UNIQUE_ID_COLUMN_NAME});
    CreateIndexes(m_transferFileSliceDB, TRANSFERFILESLICE_DOWNLOAD_TABLE_NAME,
                  {FILEINFO_UNIQUE_ID_COLUMN_NAME, DOWNLOADFILEINFO_CORVANE_FILE_PATH_COLUMN_NAME});
    return true;
}

bool CTransferInfoDBManager::CreateDomainTable(std::string dbDir)
{
    boost::mutex::scoped_lock lock(m_domainDBMutex);
    if (!OpenDatabase(m_domainDB, dbDir, DOMAIN_DB_FILE_NAME))
        return false;
    // A domain table keyed in the old way passes this step unchanged; AddColumnToDomainTable
    // rebuilds it afterwards.
    return CreateTables(m_domainDB, DomainTables());
}

void CTransferInfoDBManager::AddColumnToTransferInfoTable()
{
    boost::mutex::scoped_lock lock(m_transferInfoDBMutex);
    // Checked under the lock. The handle is null if the store was not opened, and there is nothing
    // to upgrade then.
    if (m_transferInfoDB)
        AddColumns(m_transferInfoDB, RequestUpgrades());
}

void CTransferInfoDBManager::AddColumnToFileInfoTable()
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileInfoDBMutex);
    if (m_transferFileInfoDB)
        AddColumns(m_transferFileInfoDB, FileInfoUpgrades());
}

void CTransferInfoDBManager::AddColumnToFileSliceTable()
{
    boost::recursive_mutex::scoped_lock lock(m_transferFileSliceDBMutex);
    if (m_transferFileSliceDB)
        AddColumns(m_transferFileSliceDB, FileSliceUpgrades());
}

void CTransferInfoDBManager::AddColumnToDomainTable()
{
    boost::mutex::scoped_lock lock(m_domainDBMutex);
    if (!m_domainDB)
        return;
    // The two steps serve different existing tables. One without the direction column gets it here
    // as an ordinary column and needs no rebuild; one with the direction in its key is left alone
    // here and rebuilt by the next call.
    AddColumns(m_domainDB, DomainUpgrades());
    RekeyDomainTable(m_domainDB);
}

// The tables are gone afterwards while the file stays open; CreateTransferInfoTable has to run
// again, and then the column upgrade, before rows can be stored.
bool CTransferInfoDBManager::DropTransferInfoTable()
{
    return RunOnTablesLocked(m_transferInfoDBMutex, m_transferInfoDB, kDrop, kTransferInfoTables);
}

bool CTransferInfoDBManager::DropFileInfoTable()
{
    return RunOnTablesLocked(m_transferFileInfoDBMutex, m_transferFileInfoDB, kDrop, kFileInfoTables);
}

// Touches the slice store alone. File rows live in another file with a transaction of its own, so
// a caller that wants both gone has to make both calls and check both results.
bool CTransferInfoDBManager::DropFileSliceTable()
{
    return RunOnTablesLocked(m_transferFileSliceDBMutex, m_transferFileSliceDB, kDrop, kFileSliceTables);
}

bool CTransferInfoDBManager::DropDomainTable()
{
    return RunOnTablesLocked(m_domainDBMutex, m_domainDB, kDrop, kDomainTables);
}

// Also true when the tables were already empty, since a DELETE that finds no row succeeds.
bool CTransferInfoDBManager::DeleteTransferInfoTable()
{
    return RunOnTablesLocked(m_transferInfoDBMutex, m_transferInfoDB, kDelete, kTransferInfoTables);
}

bool CTransferInfoDBManager::DeleteFileInfoTable()
{
    return RunOnTablesLocked(m_transferFileInfoDBMutex, m_transferFileInfoDB, kDelete, kFileInfoTables);
}

// No link between the files removes slices along with their file rows, so this has to be called as
// well when file rows are emptied.
bool CTransferInfoDBManager::DeleteFileSliceTable()
{
    return RunOnTablesLocked(m_transferFileSliceDBMutex, m_transferFileSliceDB, kDelete, kFileSliceTables);
}

bool CTransferInfoDBManager::DeleteDomainTable()
{
    return RunOnTablesLocked(m_domainDBMutex, m_domainDB, kDelete, kDomainTables);
}

// The id is part of the key, so the value can be read back only with the same id it was written
// with. Changing a row's id means encrypting its protected columns again.
std::string CTransferInfoDBManager::EncryptText(std::string id, std::wstring text)
{
    return CStoreCipher::EncryptText(id, text);
}

// Returns "" for an empty value as well as for one that cannot be decrypted, so a caller cannot
// tell the two apart here.
std::wstring CTransferInfoDBManager::DecryptText(std::string id, std::string text)
{
    return CStoreCipher::DecryptText(id, text);
}

// Example for 16 bytes: their Base64 text has 24 characters, 25 with the final line break; zero
// padding brings it to 32, and the Base64 of those 32 bytes has 44 characters.
std::string CTransferInfoDBManager::EncryptArray(std::string id, unsigned char* data, unsigned int length)
{
    return CStoreCipher::EncryptArray(id, data, length);
}

// The success flag is dropped, and out keeps its former content when the value cannot be read.
// Callers must therefore fill out with a known value first, and out must have room for length
// bytes.
void CTransferInfoDBManager::DecryptArray(std::string id, std::string text, unsigned char* out, unsigned int length)
{
    CStoreCipher::DecryptArray(id, text, out, length);
}

// Splits a list such as "'a','b'" into its ids. At position 0 the quote is skipped, "'," is found
// at 2, which gives "a", and the search goes on at 4; there no further "'," follows, so the rest
// "b'" loses its quote and gives "b". Order and duplicates are kept.
std::vector<std::string> CTransferInfoDBManager::ParseTransferIdList(const std::string& text)
{
    std::vector<std::string> ids;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Skip to the opening quote of the next item.
        while (pos < text.size() && (text[pos] == ',' || text[pos] == ' '))
            ++pos;
        // Reached when commas or spaces end the text, which adds no id.
        if (pos >= text.size())
            break;
        std::size_t start = pos;
        if (text[pos] == '\'')
            ++start;
        // Items end at a quote followed by a comma, not at a comma alone, so "'a,b','c'" gives
        // "a,b" and "c".
        std::size_t end = text.find("',", start);
        std::string id;
        if (end == std::string::npos) {
            id = text.substr(start);
            // The last item has no comma behind its quote, so the quote is still attached; an item
            // without one is taken as it is.
            if (!id.empty() && id.back() == '\'')
                id.pop_back();
            pos = text.size();
        } else {
            id = text.substr(start, end - start);
            // Moves past the quote and the comma. As end is not before pos, pos grows in each
            // round and the loop comes to an end.
            pos = end + 2;
        }
        // An item of two quotes with nothing between them leaves an empty id, which is dropped, so
        // callers get no empty ids.
        if (!id.empty())
            ids.push_back(id);
    }
    return ids;
}
