#include "tests/support/ActionTableWalk.h"

#include <gtest/gtest.h>

#include <cctype>

#include "common/core/CorvUtility.h"
#include "tests/support/HttpRaw.h"
#include "tests/support/PeerMachine.h"
#include "tests/support/TestUtil.h"

namespace testutil {

namespace {

using local_callers::Caller;

const char* const REFUSAL = " refused for this caller";

// Every caller flag with its README name, in the README's order.
const std::pair<Caller, const char*> CALLER_NAMES[] = {
    {local_callers::ListedPage, "listed page"},
    {local_callers::ManagementPage, "management page"},
    {local_callers::Tray, "the tray"},
    {local_callers::Agent, "the agent"},
    {local_callers::OtherAgent, "another agent"},
    {local_callers::Loopback, "loopback only"},
};

std::string CallerNames(unsigned callers)
{
    std::string names;
    for (const auto& entry : CALLER_NAMES) {
        if (callers & entry.first)
            names += (names.empty() ? "" : ", ") + std::string(entry.second);
    }
    return names.empty() ? "nobody" : names;
}

std::string ActionName(const local_actions::ActionRow& row) { return row.name ? WideToUtf8(row.name) : std::string(); }

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string Request(const WalkedServer& server, const CallerClass& caller, const std::string& path,
                    const std::string& action, const ActionProbe& probe)
{
    const std::string host = caller.reach == Reach::OtherMachine ? PeerMachine::kHostAddress : "127.0.0.1";
    std::string head = std::string(probe.get ? "GET " : "POST ") + path + " HTTP/1.1\r\nHost: " + host + ":" +
                       std::to_string(server.port) + "\r\nConnection: close\r\n";
    for (const std::string& header : caller.headers)
        head += header + "\r\n";
    if (probe.get)
        return head + "\r\n";
    std::vector<std::pair<std::string, std::string>> fields = {{"_action", action}};
    fields.insert(fields.end(), probe.fields.begin(), probe.fields.end());
    const std::string body = MultipartBody(fields, "b0undary");
    head += "Content-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    return head + "\r\n" + body;
}

HttpAnswer Send(const WalkedServer& server, const CallerClass& caller, const std::string& request)
{
    constexpr int timeoutMs = 60000;
    switch (caller.reach) {
    case Reach::OtherMachine:
        return server.peer->Exchange(server.port, request, timeoutMs);
    case Reach::OtherLocalUser: {
        // The root shell hands the request over on standard input; the connection is
        // uid 65534's own.
        TempDir dir;
        WriteFile(dir.file("request"), request);
        return ParseHttpAnswer(
            ShellOutput("setpriv --reuid 65534 --regid 65534 --clear-groups bash -c 'exec 3<>/dev/tcp/127.0.0.1/" +
                        std::to_string(server.port) + " && cat >&3 && timeout 60 cat <&3' < " + dir.file("request") +
                        " 2>/dev/null"));
    }
    case Reach::Loopback:
        break;
    }
    return HttpExchange("127.0.0.1", server.port, request, timeoutMs);
}

const char* const FAILURE_ANSWER =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: Authorization,DNT,X-Mx-ReqToken,Keep-Alive,User-Agent,X-Requested-With,"
    "If-Modified-Since,Cache-Control,Content-Type\r\nContent-Length: 0\r\n\r\n";

const char* const EMPTY_ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";

// The lines the error log gained since before.
std::string Added(const std::string& before, const std::string& after)
{
    return after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : after;
}

// The word with its first letter in the other case.
std::string OtherLetterCase(std::string word)
{
    const unsigned char first = static_cast<unsigned char>(word[0]);
    word[0] = static_cast<char>(std::isupper(first) ? std::tolower(first) : std::toupper(first));
    return word;
}

// False when a request got no answer at all (the program under test has likely ended).
bool WalkRow(const WalkedServer& server, const local_actions::PathActions& path, const local_actions::ActionRow& row,
             const ActionProbe& probe, const std::vector<CallerClass>& classes)
{
    unsigned pathCallers = 0;
    for (const local_actions::ActionRow& other : path.rows)
        pathCallers |= other.callers;
    const std::string action = ActionName(row);
    for (const CallerClass& caller : classes) {
        const bool served = (row.callers & caller.servedBy) != 0;
        if (served && probe.refusalOnly)
            continue;
        const std::string what = path.path + " " + (action.empty() ? "(no action)" : action) + " by " + caller.name;
        const std::string before = server.errorLog();
        const HttpAnswer answer = Send(server, caller, Request(server, caller, path.path, action, probe));
        const std::string added = Added(before, server.errorLog());
        const size_t refusals = Count(added, REFUSAL);
        if (answer.status == 0) {
            ADD_FAILURE() << what << ": no answer; the walk stops";
            return false;
        }
        if (served) {
            EXPECT_EQ(refusals, 0u) << what << ": refused\n" << added;
        } else if (caller.reach == Reach::OtherMachine && server.unmatchedForOthers.count(path.path)) {
            EXPECT_EQ(answer.status, 404) << what << "\n" << answer.raw;
            EXPECT_EQ(refusals, 0u) << what << "\n" << added;
        } else {
            EXPECT_EQ(answer.raw, FAILURE_ANSWER) << what;
            // Past the path's check the line names the action.
            const bool pastPath = row.name != nullptr && (pathCallers & caller.servedBy) != 0;
            const std::string line =
                path.path + ": " + (pastPath ? "action \"" + action + "\"" : "a request") + REFUSAL;
            EXPECT_EQ(refusals, 1u) << what << "\n" << added;
            EXPECT_NE(added.find(line), std::string::npos) << what << ": no line \"" << line << "\"\n" << added;
        }
    }
    return true;
}

}  // namespace

std::vector<CallerClass> CallerClasses(const std::string& listedOrigin, const std::string& managementOrigin,
                                       bool managementListed, const std::string& secretHeader)
{
    using namespace local_callers;
    // Any caller reaches a row of other machines' agents; every other caller must be of
    // this machine, of the program's own user, and send no Origin that is not listed.
    const unsigned anyone = OtherAgent;
    const unsigned local = OtherAgent | Loopback;
    return {
        {"a listed page", ListedPage | local, {"Origin: " + listedOrigin}, Reach::Loopback},
        {"an unlisted page", 0, {"Origin: http://unlisted.corvane.test"}, Reach::Loopback},
        {"a management page",
         managementListed ? ManagementPage | local : 0u,
         {"Origin: " + managementOrigin},
         Reach::Loopback},
        {"the secret", Tray | Agent | local, {secretHeader}, Reach::Loopback},
        {"loopback without Origin", local, {}, Reach::Loopback},
        {"another local user with a listed Origin", anyone, {"Origin: " + listedOrigin}, Reach::OtherLocalUser},
        {"another machine", anyone, {}, Reach::OtherMachine},
    };
}

void WalkActionTables(const WalkedServer& server, const std::vector<local_actions::PathActions>& paths,
                      const std::vector<CallerClass>& classes, const ProbeOf& probeOf)
{
    // Rows whose serving would end the program go last, so that a wrong answer there
    // spoils no other row's check.
    for (const bool refusalOnly : {false, true}) {
        for (const local_actions::PathActions& path : paths) {
            for (const local_actions::ActionRow& row : path.rows) {
                const ActionProbe probe = probeOf(path.path, ActionName(row));
                if (probe.refusalOnly == refusalOnly && !WalkRow(server, path, row, probe, classes))
                    return;
            }
        }
    }
}

void WalkWordsWithoutRows(const WalkedServer& server, const std::vector<local_actions::PathActions>& paths,
                          const std::vector<CallerClass>& classes, const std::map<std::string, UnknownAnswer>& answers)
{
    for (const local_actions::PathActions& path : paths) {
        std::set<std::string> names;
        unsigned pathCallers = 0;
        for (const local_actions::ActionRow& row : path.rows) {
            if (row.name)
                names.insert(ActionName(row));
            pathCallers |= row.callers;
        }
        // A module without actions: the path check alone decides.
        if (names.empty())
            continue;
        const auto answer = answers.find(path.path);
        const CallerClass* caller = nullptr;
        for (const CallerClass& each : classes) {
            if (caller == nullptr && (each.servedBy & pathCallers) != 0)
                caller = &each;
        }
        if (answer == answers.end() || caller == nullptr) {
            ADD_FAILURE() << path.path << ": no answer to a word without a row, or no caller it lets in";
            continue;
        }
        struct Word {
            const char* what;
            std::string action;
            bool get;
        };
        std::vector<Word> words = {
            {"an unknown word", "noSuchAction", false},
            {"another letter case", OtherLetterCase(ActionName(path.rows.front())), false},
            {"an empty word", "", false},
        };
        if (!names.count("GET"))
            words.push_back({"a GET without fields", "", true});
        for (const Word& word : words) {
            const std::string what = path.path + " " + word.what + " \"" + word.action + "\" by " + caller->name;
            EXPECT_EQ(names.count(word.action), 0u) << what << ": a row names it";
            ActionProbe probe;
            probe.get = word.get;
            const std::string before = server.errorLog();
            const HttpAnswer got = Send(server, *caller, Request(server, *caller, path.path, word.action, probe));
            const std::string added = Added(before, server.errorLog());
            if (got.status == 0) {
                ADD_FAILURE() << what << ": no answer; the walk stops";
                return;
            }
            EXPECT_EQ(got.raw, answer->second == UnknownAnswer::Empty ? EMPTY_ANSWER : FAILURE_ANSWER) << what;
            EXPECT_EQ(Count(added, REFUSAL), 0u) << what << "\n" << added;
        }
    }
}

std::string RenderCallerRows(const std::string& program, const std::vector<local_actions::PathActions>& paths)
{
    std::string text;
    for (const local_actions::PathActions& path : paths) {
        // The path's actions grouped by their callers, in the order the callers first appear.
        std::vector<std::pair<unsigned, std::string>> groups;
        for (const local_actions::ActionRow& row : path.rows) {
            auto group = groups.begin();
            while (group != groups.end() && group->first != row.callers)
                ++group;
            if (group == groups.end())
                group = groups.insert(groups.end(), {row.callers, std::string()});
            const std::string name = row.name ? "`" + ActionName(row) + "`" : "—";
            group->second += (group->second.empty() ? "" : ", ") + name;
        }
        for (const auto& group : groups)
            text +=
                "| " + program + " | `" + path.path + "` | " + group.second + " | " + CallerNames(group.first) + " |\n";
    }
    return text;
}

std::string ReadmeCallerRows(const std::string& program)
{
    const std::string readme = ReadFile(SourceDir() + "/README.md");
    const std::string start = "| " + program + " | ";
    std::string rows;
    size_t at = 0;
    while (at < readme.size()) {
        size_t end = readme.find('\n', at);
        if (end == std::string::npos)
            end = readme.size();
        if (readme.compare(at, start.size(), start) == 0)
            rows += readme.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return rows;
}

}  // namespace testutil
