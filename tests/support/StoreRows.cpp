#include "tests/support/StoreRows.h"

#include <sqlite3.h>

namespace testutil {

std::set<unsigned long long> DoneSliceStarts(const std::string& database, const std::string& table)
{
    std::set<unsigned long long> starts;
    bool read = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "SELECT transferStartOffset FROM " + table + " WHERE isTransferCompleted = 1";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW)
                starts.insert(std::stoull(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
            read = step == SQLITE_DONE;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return read ? starts : std::set<unsigned long long>{kUnreadable};
}

int RowCount(const std::string& database, const std::string& table, const std::string& where)
{
    int count = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db, ("SELECT count(*) FROM " + table + (where.empty() ? std::string() : " WHERE " + where)).c_str(), -1,
                &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

std::string IntegrityCheck(const std::string& database)
{
    std::string answer = "cannot open " + database;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        answer = "cannot check " + database;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
            answer.clear();
            while (sqlite3_step(statement) == SQLITE_ROW)
                answer += (answer.empty() ? "" : "\n") +
                          std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

}  // namespace testutil
