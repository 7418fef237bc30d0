// Small SQLite helpers of the schedule and MFT stores: one prepared statement with
// bound values; the transaction and the store files are the transfer store's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/store/CTransferInfoDBManagerSql.h"

class CStoreStatement {
public:
    // REUSED: the prepared statement is kept for the next use of the same text on db
    // (for fixed texts that recur; never for texts that vary with a list's length).
    enum EPrepare { FRESH, REUSED };

    // Prepares sql; IsValid() is false when it does not prepare (or db is null).
    CStoreStatement(sqlite3* db, const std::string& sql, EPrepare prepare = FRESH);
    ~CStoreStatement();
    CStoreStatement(const CStoreStatement&) = delete;
    CStoreStatement& operator=(const CStoreStatement&) = delete;

    bool IsValid() const { return m_stmt != nullptr && m_bindFailed == false; }

    // Bind the next parameter (1, 2, ... in call order).
    CStoreStatement& Text(const std::string& value);
    CStoreStatement& Int(int64_t value);
    CStoreStatement& Null();

    // Runs a statement that returns no rows; true when it completed.
    bool Run();
    // Steps a query: true while a row is available; Failed() tells an error from the end.
    bool Next();
    bool Failed() const { return m_failed; }

    int ColumnCount() const;
    const char* ColumnName(int column) const;
    bool IsNull(int column) const;
    std::string ColumnText(int column) const;

private:
    sqlite3_stmt* m_stmt;
    bool m_cached;
    int m_next;
    bool m_bindFailed;
    bool m_failed;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed.
typedef transferstore::CTransaction CStoreTransaction;

namespace storesql {

// One result row copied out of a statement; a NULL cell has isNull set.
struct SRow {
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<bool> isNull;
};

// Steps the statement to its end, copying every row; false when it fails.
bool ReadRows(CStoreStatement& statement, std::vector<SRow>& rows);

using transferstore::CloseStoreFile;
using transferstore::ExecuteFixed;
using transferstore::OpenStoreFile;

// "CREATE TABLE IF NOT EXISTS table(name decl, ...)".
std::string CreateTableSql(const char* table, const std::vector<std::pair<const char*, std::string>>& columns);

}  // namespace storesql
