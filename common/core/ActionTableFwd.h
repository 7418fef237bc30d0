// The names of the action-table kit (ActionTable.h) that the module headers declare
// their tables and Run with.
#pragma once

struct mg_connection;

namespace local_actions {
struct ActionCall;
class ActionRows;
template <class Module>
class ActionTable;
}  // namespace local_actions
