// The walk of the action-table tests: every row of a program's action tables (what its
// routes serve, local_actions::PathActions) is called by each class of caller through the
// program's real server. A class outside the row's callers must get the failure answer
// and leave exactly one refusal line in the error log, naming the path (and the action,
// once the path let the caller in); a class inside must get an answer and leave none (a
// module's own failure answer is the refusal's text, so the log line tells them apart).
//
// And the words that no row of a path names: the module's answer to an action it does
// not know, and no refusal.
//
// Also the README's callers table: the rows a program's tables render to, and the rows
// the README holds for that program.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/core/ActionTable.h"

namespace testutil {

class PeerMachine;

// How a class of callers reaches the server.
enum class Reach { Loopback, OtherLocalUser, OtherMachine };

struct CallerClass {
    std::string name;
    unsigned servedBy;                 // a row naming any of these callers serves the class
    std::vector<std::string> headers;  // its header lines
    Reach reach;
};

// The classes of both programs: a listed page, an unlisted page, a management page
// (listed only where managementListed), the agent or tray with its secret (secretHeader),
// loopback without Origin, another local user (uid 65534) with the listed Origin, and
// another machine.
std::vector<CallerClass> CallerClasses(const std::string& listedOrigin, const std::string& managementOrigin,
                                       bool managementListed, const std::string& secretHeader);

// How a row is called.
struct ActionProbe {
    std::vector<std::pair<std::string, std::string>> fields;  // form fields after "_action"
    bool get = false;                                         // a GET without fields
    bool refusalOnly = false;  // serving it would end the program under test: only refusals are checked
};

struct WalkedServer {
    int port = 0;                              // the HTTP port
    std::function<std::string()> errorLog;     // the error log's text so far
    const PeerMachine* peer = nullptr;         // another machine
    std::set<std::string> unmatchedForOthers;  // paths that other machines get 404 for
};

// The probe of a row: path and action ("" for a row without a name).
using ProbeOf = std::function<ActionProbe(const std::string& path, const std::string& action)>;

// Walks every row with every class; each mismatch is a test failure naming path, action and
// class. A request without any answer ends the walk.
void WalkActionTables(const WalkedServer& server, const std::vector<local_actions::PathActions>& paths,
                      const std::vector<CallerClass>& classes, const ProbeOf& probe);

// What a module answers a word that no row of its table names.
enum class UnknownAnswer {
    Failure,  // the failure answer
    Empty,    // 200 without CORS lines and with an empty body
};

// Calls each path whose rows have names, as the first class the path lets in, with words
// that no row names: an unknown word, its first row's word in another letter case, an
// empty `_action` and a GET without fields (not where a row "GET" takes every GET). Each
// must get the path's answer in answers and leave no refusal line.
void WalkWordsWithoutRows(const WalkedServer& server, const std::vector<local_actions::PathActions>& paths,
                          const std::vector<CallerClass>& classes, const std::map<std::string, UnknownAnswer>& answers);

// "| program | `path` | actions | callers |" lines, one per path and set of callers (in the
// order of the tables), ending in newlines.
std::string RenderCallerRows(const std::string& program, const std::vector<local_actions::PathActions>& paths);
// The lines of README.md's callers table whose first cell is program.
std::string ReadmeCallerRows(const std::string& program);

}  // namespace testutil
