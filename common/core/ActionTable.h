// The action tables of the local modules: each module dispatches its `_action` from a
// table of rows (action word, handler, callers), so who may call an action is written
// where the action is dispatched. The routers of both programs ask the module's table:
// before the body is read, whether the caller may call some action of the path; once the
// module has read the form, whether it may call that action. A module without actions
// (/info, /version, /deviceId) has one row without a name, which the path check alone
// decides.
//
// A refusal writes one line to the error log naming the path and the action; the module
// then gives its failure answer, and nothing has run. A word that no row names (another
// letter case, an empty one, a GET without fields) is no refusal: nothing runs, and the
// module gives the answer it gives an action it does not know (its unknown handler), or
// its failure answer when it has none.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "common/core/ActionTableFwd.h"
#include "common/core/LocalCallers.h"

namespace local_actions {

// What the router knows of a request, handed to the module it builds.
struct ActionCall {
    mg_connection* connection = nullptr;
    std::string path;                   // the route's path
    local_callers::CallerFacts caller;  // what the request shows of its caller
    // The callers the path lets reach its module at all (where one module serves two
    // paths for different callers); every caller elsewhere.
    unsigned pathCallers = ~0u;
};

struct ActionRow {
    const wchar_t* name;  // the `_action` word; null: the one row of a module without actions
    unsigned callers;     // local_callers::Caller flags
};

// The rows of a table without their handlers: what the routers, the README check and the
// tests read.
class ActionRows {
public:
    explicit ActionRows(std::vector<ActionRow> rows);

    const std::vector<ActionRow>& Rows() const { return m_rows; }
    // The callers of some action: who may be let in before the body is read.
    unsigned Callers() const;
    // Whether the call's caller may call some action of the path; false logs the refusal.
    bool AdmitsPath(const ActionCall& call) const;

protected:
    static constexpr int NO_ROW = -1;
    static constexpr int REFUSED = -2;
    // The row of the action when the call's caller is one of its callers; NO_ROW when no
    // row names the word; REFUSED (logged) when its row does not name the caller.
    int Admit(const std::wstring& action, const ActionCall& call) const;

private:
    std::vector<ActionRow> m_rows;
};

// A path and the rows of its module's table with the callers that path serves (what the
// README's table and the tests show of a program).
struct PathActions {
    std::string path;
    std::vector<ActionRow> rows;
};
PathActions ServedActions(const std::string& path, const ActionRows& table, unsigned pathCallers = ~0u);

template <class Module>
class ActionTable : public ActionRows {
public:
    // Runs the action; the result is the module's own (for most: false gives the failure
    // answer). param is the form's `_param`.
    using Handler = bool (*)(Module& module, mg_connection* connection, const std::wstring& param);

    struct Action {
        const wchar_t* name;
        Handler run;
        unsigned callers;
    };

    ActionTable(std::initializer_list<Action> actions) : ActionRows(RowsOf(actions))
    {
        for (const Action& action : actions)
            m_handlers.push_back(action.run);
    }

    // The handler of action when the call's caller may call it; unknown when no row names
    // the word (the module's answer to an action it does not know: it runs nothing); null
    // when the row refuses the caller, or no row names the word and unknown is null.
    Handler Admit(const std::wstring& action, const ActionCall& call, Handler unknown = nullptr) const
    {
        const int row = ActionRows::Admit(action, call);
        if (row == NO_ROW)
            return unknown;
        return row < 0 ? nullptr : m_handlers[static_cast<size_t>(row)];
    }

    // Runs the handler Admit gives with the module's `_param`; false without one.
    bool Dispatch(Module& module, const ActionCall& call, const std::wstring& action, Handler unknown = nullptr) const
    {
        const Handler run = Admit(action, call, unknown);
        return run != nullptr && run(module, call.connection, module.GetValue(L"_param"));
    }
    // The same for the form's `_action`.
    bool Dispatch(Module& module, const ActionCall& call, Handler unknown = nullptr) const
    {
        return Dispatch(module, call, module.GetValue(L"_action"), unknown);
    }

private:
    static std::vector<ActionRow> RowsOf(std::initializer_list<Action> actions)
    {
        std::vector<ActionRow> rows;
        for (const Action& action : actions)
            rows.push_back({action.name, action.callers});
        return rows;
    }

    std::vector<Handler> m_handlers;
};

// The unknown handler of a module that answers a word without a row as an action that left
// no answer text.
template <class Module>
bool NoAnswerText(Module&, mg_connection*, const std::wstring&)
{
    return true;
}

}  // namespace local_actions
