// Statement helpers of the transfer store: every value is a bound parameter; names are fixed.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

class CFileSlice;
class CTransferFileInfo;

namespace transferstore {

// One bound value: text, integer or NULL.
struct SValue {
    enum EKind { TEXT, INTEGER, NONE } kind;
    std::string text;
    int64_t integer;

    SValue(const std::string& t) : kind(TEXT), text(t), integer(0) {}
    SValue(const char* t) : kind(TEXT), text(t ? t : ""), integer(0) {}
    SValue(int v) : kind(INTEGER), integer(v) {}
    SValue(int64_t v) : kind(INTEGER), integer(v) {}
    SValue(bool v) : kind(INTEGER), integer(v ? 1 : 0) {}
    static SValue Null()
    {
        SValue v(0);
        v.kind = NONE;
        return v;
    }
};

struct SColumn {
    const char* name;
    SValue value;
};

// One result row; a NULL cell has isNull set.
struct SRow {
    std::shared_ptr<const std::vector<std::string>> nameStore;  // what names point into
    std::vector<const char*> names;
    std::vector<std::string> values;
    std::vector<bool> isNull;
};

// A statement text made once for statements that run per file or slice: its prepared
// statement is kept per store handle and found by the object, without comparing texts.
class CFixedSql {
public:
    explicit CFixedSql(std::string text) : m_text(std::move(text)) {}
    CFixedSql(const CFixedSql&) = delete;
    CFixedSql& operator=(const CFixedSql&) = delete;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Prepares, binds, steps; false on any error (the error text stays inside SQLite).
bool Execute(sqlite3* db, const std::string& sql, const std::vector<SValue>& binds);
bool Execute(sqlite3* db, const CFixedSql& sql, const std::vector<SValue>& binds);
// Runs a query; onRow gets each row. False on any error.
bool Query(sqlite3* db, const std::string& sql, const std::vector<SValue>& binds,
           const std::function<void(const SRow&)>& onRow);
bool Query(sqlite3* db, const CFixedSql& sql, const std::vector<SValue>& binds,
           const std::function<void(const SRow&)>& onRow);
// Runs fixed SQL text without values; the error text is released.
bool ExecuteFixed(sqlite3* db, const std::string& sql);
// A prepared statement of sql on db, kept per handle and SQL text for the next caller
// (cached set) while the cache has room; one caller at a time uses a cached statement,
// a caller that finds it busy gets one of its own. Null on error. Only for SQL texts
// that recur. GiveBackStatement resets a cached one and finalizes any other.
sqlite3_stmt* TakeStatement(sqlite3* db, const std::string& sql, bool& cached);
void GiveBackStatement(sqlite3_stmt* stmt, bool cached);

// "REPLACE INTO table (c1,...) VALUES (?,...)" with the values bound.
bool ReplaceRow(sqlite3* db, const char* table, const std::vector<SColumn>& columns);
// The same with the text of ReplaceText(table, columns) made once: columns hold the
// same names in the same order on every call.
bool ReplaceRow(sqlite3* db, const CFixedSql& sql, const std::vector<SColumn>& columns);
std::string ReplaceText(const char* table, const std::vector<SColumn>& columns);

// "c1,c2,..." of names.
std::string JoinNames(const std::vector<const char*>& names);
// "c1=? AND c2=? ..." of names.
std::string Where(const std::vector<const char*>& columns);
// "DELETE FROM table WHERE c1=? AND ..." with binds; false when db is null.
bool DeleteWhere(sqlite3* db, const char* table, const std::vector<const char*>& columns,
                 const std::vector<SValue>& binds);
// "(?,?,...)"-style placeholders for count items, without parentheses.
std::string Placeholders(std::size_t count);

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed.
class CTransaction {
public:
    explicit CTransaction(sqlite3* db);
    ~CTransaction();
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    bool IsStarted() const { return m_started; }
    // False (and rolled back) when the commit fails or SQLite already ended the transaction.
    bool Commit();

private:
    sqlite3* m_db;
    bool m_started;
    bool m_done;
};

// Hands one stored column to a record; a value the record cannot parse is skipped.
template <class TRecord>
void ApplyColumn(TRecord& record, const char* column, const std::string& value)
{
    try {
        record.SetValue(column, value.c_str());
    } catch (const std::exception&) {
    }
}

// Opens dir/folder/file once: folders 0700, file 0600 (SQLite's journal files copy its
// mode), busy time-out 500 ms, WAL with synchronous=NORMAL, a checkpoint every 8192
// journal pages. A failed open leaves db null.
bool OpenStoreFile(sqlite3*& db, const std::string& databaseDirectory, const char* folderName, const char* fileName);
void CloseStoreFile(sqlite3*& db);

// Protected forms of a value (text or array form, CStoreCipher). False, with an error-log line
// naming the column and the id, when a value that needs protecting cannot get it because no
// store secret is held: the value is never stored as "" in silence. An empty text needs none.
bool ProtectText(const char* column, const std::string& id, const std::wstring& text, std::string& stored);
bool ProtectArray(const char* column, const std::string& id, const unsigned char* data, unsigned int length,
                  std::string& stored);

// The columns an upload and a download file row share.
std::vector<SColumn> TransferFileColumns(const std::string& transferId, const CTransferFileInfo& file);

// The columns an upload and a download slice row share (start: the slice's start offset text).
std::vector<SColumn> TransferSliceColumns(const std::string& transferId, const std::string& uniqueId,
                                          const std::string& start, const CFileSlice& slice);

// Writes count slice rows (writeOne(i) the i-th) in one transaction; a failing row does not stop
// the others. False when one failed or the commit did.
bool WriteSliceRows(sqlite3* db, int count, const std::function<bool(int)>& writeOne);

// Adds the stored slice rows of sql to file, each in a record of newSlice. ivColumn and
// nextIvColumn hold protected arrays under uniqueId. A row without a start offset, or with
// one the file holds already, is skipped.
bool LoadSliceRows(sqlite3* db, const std::string& sql, const std::vector<SValue>& binds, const std::string& uniqueId,
                   const char* ivColumn, const char* nextIvColumn, CFileSlice* (*newSlice)(), CTransferFileInfo& file);

// Decimal text of 64-bit numbers.
std::string Decimal(uint64_t value);
std::string Decimal(int64_t value);

}  // namespace transferstore
