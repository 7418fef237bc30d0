// What a store file holds, as a test reads it beside (or after) the program that writes it:
// opened for writing but never created, so that a write-ahead log left by a killed program
// is read too.
#pragma once

#include <set>
#include <string>

namespace testutil {

// Stands alone in the set of DoneSliceStarts when the store cannot be read.
constexpr unsigned long long kUnreadable = ~0ULL;

// Start offsets of the slices a slice table holds as done.
std::set<unsigned long long> DoneSliceStarts(const std::string& database, const std::string& table);
// Rows of a table (those that match the condition, SQL text, when one is given); -1 when
// the store cannot be read.
int RowCount(const std::string& database, const std::string& table, const std::string& where = std::string());
// What "PRAGMA integrity_check" answers ("ok" for a sound file), or why it could not run.
std::string IntegrityCheck(const std::string& database);

}  // namespace testutil
