#include "common/core/ActionTable.h"

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"

namespace local_actions {

namespace {

// Action words longer than this are cut in the log line.
constexpr size_t LOGGED_ACTION_SIZE = 64;

void LogRefusal(const ActionCall& call, const std::string& what)
{
    CCorvLog().Write(LOG_LEVEL_ERROR, PrintableText(call.path + ": " + what + " refused for this caller") + "\r\n",
                     LOG_LAYOUT_TIME);
}

}  // namespace

ActionRows::ActionRows(std::vector<ActionRow> rows) : m_rows(std::move(rows)) {}

unsigned ActionRows::Callers() const
{
    unsigned callers = 0;
    for (const ActionRow& row : m_rows)
        callers |= row.callers;
    return callers;
}

bool ActionRows::AdmitsPath(const ActionCall& call) const
{
    if (local_callers::Admits(Callers() & call.pathCallers, call.caller))
        return true;
    LogRefusal(call, "a request");
    return false;
}

int ActionRows::Admit(const std::wstring& action, const ActionCall& call) const
{
    size_t i = 0;
    while (i < m_rows.size() && m_rows[i].name != nullptr && action != m_rows[i].name)
        ++i;
    if (i == m_rows.size())
        return NO_ROW;
    if (local_callers::Admits(m_rows[i].callers & call.pathCallers, call.caller))
        return static_cast<int>(i);
    std::string word = WideToUtf8(action.substr(0, LOGGED_ACTION_SIZE));
    if (action.size() > LOGGED_ACTION_SIZE)
        word += "...";
    LogRefusal(call, "action \"" + word + "\"");
    return REFUSED;
}

PathActions ServedActions(const std::string& path, const ActionRows& table, unsigned pathCallers)
{
    PathActions served{path, table.Rows()};
    for (ActionRow& row : served.rows)
        row.callers &= pathCallers;
    return served;
}

}  // namespace local_actions
