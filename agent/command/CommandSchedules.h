// The schedule changes of the management commands (/schedule, /command and the remote
// command executor), through the agent's schedule manager.
#pragma once

#include <string>

#include "common/core/CorvJson.h"

namespace command_schedules {

// Builds the record from the definition and stores it; false when no record results or
// the manager refuses it.
bool Insert(const WValue& definition);
bool Remove(const std::wstring& scheduleId);
// Replaces the stored schedule of the definition's id in one step (its last-run time
// kept); false for an id the manager does not hold, no record or a refused insert (the
// old schedule then stays).
bool Update(const WValue& definition);
// Inserts each element that gives a record (manager created with the database path when
// none exists); false when the list is not an array.
bool Sync(const WValue& list, const std::string& databasePath);
// Removes every schedule.
bool RemoveAll(const std::string& databasePath);

}  // namespace command_schedules
