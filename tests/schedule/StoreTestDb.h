// Direct access to a store's SQLite file, for what the store's interface does not show.
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

class StoreTestDb {
public:
    explicit StoreTestDb(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_busy_timeout(m_db, 2000);
    }
    ~StoreTestDb() { sqlite3_close_v2(m_db); }
    StoreTestDb(const StoreTestDb&) = delete;
    StoreTestDb& operator=(const StoreTestDb&) = delete;

    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // First column of every row; "NULL" for a null cell, {"ERROR"} when the query fails.
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return {"ERROR"};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::string One(const std::string& sql)
    {
        auto rows = Column(sql);
        return rows.empty() ? "" : rows.front();
    }

private:
    sqlite3* m_db = nullptr;
};
