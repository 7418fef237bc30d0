/*
 * Wraps one SQLite prepared statement: the constructor prepares it or takes one kept for reuse,
 * the bind calls fill its parameters in call order, and Run or Next steps it. Failures are
 * remembered in flags instead of thrown, so a chain of binds can be written without checks and the
 * outcome read once at the end. ReadRows drives Next to copy a whole result, and CreateTableSql
 * composes table texts.
 */
#include "shared/store/CStoreStatement.h"

#include <utility>

#include <sqlite3.h>

CStoreStatement::CStoreStatement(sqlite3* db, const std::string& sql, EPrepare prepare)
    : m_stmt(nullptr), m_cached(false), m_next(1), m_bindFailed(false), m_failed(false)
{
    if (db == nullptr)
        return;
    if (prepare == REUSED) {
        m_stmt = transferstore::TakeStatement(db, sql, m_cached);
        return;
    }
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

CStoreStatement::~CStoreStatement() { transferstore::GiveBackStatement(m_stmt, m_cached); }

CStoreStatement& CStoreStatement::Text(const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so value may be a temporary.
    if (m_stmt != nullptr &&
        sqlite3_bind_text(m_stmt, m_next, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_bindFailed = true;
    // Counts on after a failed bind too, so the values that follow still meet their own
    // parameters.
    ++m_next;
    return *this;
}

CStoreStatement& CStoreStatement::Int(int64_t value)
{
    if (m_stmt != nullptr && sqlite3_bind_int64(m_stmt, m_next, static_cast<sqlite3_int64>(value)) != SQLITE_OK)
        m_bindFailed = true;
    ++m_next;
    return *this;
}

CStoreStatement& CStoreStatement::Null()
{
    if (m_stmt != nullptr && sqlite3_bind_null(m_stmt, m_next) != SQLITE_OK)
        m_bindFailed = true;
    ++m_next;
    return *this;
}

bool CStoreStatement::Run()
{
    if (!IsValid())
        return false;
    int rc;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        m_failed = true;
    return rc == SQLITE_DONE;
}

bool CStoreStatement::Next()
{
    // Counts as a failure, so a loop over Next() that ends at once is not taken for an empty
    // result.
    if (!IsValid()) {
        m_failed = true;
        return false;
    }
    if (m_failed)
        return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        m_failed = true;
    return false;
}

int CStoreStatement::ColumnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

const char* CStoreStatement::ColumnName(int column) const
{
    return m_stmt ? sqlite3_column_name(m_stmt, column) : nullptr;
}

bool CStoreStatement::IsNull(int column) const
{
    return m_stmt == nullptr || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::string CStoreStatement::ColumnText(int column) const
{
    if (m_stmt == nullptr)
        return std::string();
    // The text is fetched before its length: this call may convert the cell to UTF-8, and
    // sqlite3_column_bytes then counts that form.
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (text == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

namespace storesql {

bool ReadRows(CStoreStatement& statement, std::vector<SRow>& rows)
{
    while (statement.Next()) {
        SRow row;
        int count = statement.ColumnCount();
        for (int i = 0; i < count; ++i) {
            const char* name = statement.ColumnName(i);
            row.names.push_back(name ? name : "");
            // Asked before ColumnText, because SQLite leaves a cell's type undefined once its
            // value has been converted.
            row.isNull.push_back(statement.IsNull(i));
            row.values.push_back(statement.ColumnText(i));
        }
        rows.push_back(std::move(row));
    }
    return !statement.Failed();
}

std::string CreateTableSql(const char* table, const std::vector<std::pair<const char*, std::string>>& columns)
{
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table + "(";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i)
            sql += ", ";
        sql += columns[i].first;
        sql += " ";
        sql += columns[i].second;
    }
    return sql + ")";
}

}  // namespace storesql
