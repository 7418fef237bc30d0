// Directory and file queries of the management commands on real trees: the walk, the name
// test, the file count and the existdir checks, permission cases in a child process with
// an unprivileged uid (root passes every permission check).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include <rapidjson/document.h>

#include "agent/command/CommandFileQueries.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvErrorTexts.h"
#include "common/core/CorvUtility.h"
#include "tests/support/TestUtil.h"

using testutil::ReadFile;
using testutil::WriteFile;
namespace q = command_queries;

namespace {

constexpr uid_t kNobody = 65534;

class QueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chmod(m_dir.path().c_str(), 0755);
        m_root = m_dir.file("tree");
        CCorvLog::SetLogPath(m_log.path());
        Mkdir("");
        WriteFile(F("a.txt"), "12345");
        WriteFile(F("Report.doc"), "1");
        Mkdir("sub");
        WriteFile(F("sub/OLD_REPORT.txt"), "22");
        WriteFile(F("sub/x.txt"), "");
        Mkdir("sub/deep");
        WriteFile(F("sub/deep/d.bin"), "333");
        Mkdir("report");
        WriteFile(F("report/x.txt"), "4444");
        WriteFile(F(".hidden"), "h");
        symlink("sub", F("link-to-sub").c_str());
        symlink("a.txt", F("link-file").c_str());
        symlink("nowhere", F("broken").c_str());
        mkfifo(F("fifo").c_str(), 0644);
    }
    std::string F(const std::string& name) const { return name.empty() ? m_root : m_root + "/" + name; }
    void Mkdir(const std::string& name) { ASSERT_EQ(mkdir(F(name).c_str(), 0755), 0) << name; }
    std::string ErrorLog() const { return ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))); }

    // name -> size of every element, and the names in answer order.
    static std::vector<std::pair<std::string, uint64_t>> Elements(const std::string& answer)
    {
        std::vector<std::pair<std::string, uint64_t>> out;
        rapidjson::Document d;
        d.Parse(answer.c_str());
        EXPECT_TRUE(d.IsArray()) << answer;
        if (!d.IsArray())
            return out;
        for (const auto& e : d.GetArray()) {
            EXPECT_EQ(e.MemberCount(), 2u);
            out.emplace_back(e["name"].GetString(), e["size"].GetUint64());
        }
        return out;
    }
    std::vector<std::string> Names(const std::string& answer, bool sorted = true)
    {
        std::vector<std::string> names;
        for (const auto& e : Elements(answer))
            names.push_back(e.first.substr(m_root.size()));
        if (sorted)
            std::sort(names.begin(), names.end());
        return names;
    }
    std::string Search(const std::string& pattern, bool icase = false, const std::string& path = std::string())
    {
        return q::SearchFiles(Utf8ToWide(path.empty() ? m_root : path), Utf8ToWide(pattern), icase);
    }

    // Runs fn as uid nobody in a child; fn's text comes back.
    static std::string AsNobody(const std::function<std::string()>& fn)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return "<pipe>";
        pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            std::string text = "<setuid>";
            if (setgid(kNobody) == 0 && setuid(kNobody) == 0)
                text = fn();
            if (write(pipeFds[1], text.data(), text.size()) < 0)
                _exit(2);
            _exit(0);
        }
        close(pipeFds[1]);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        return text;
    }

    testutil::TempDir m_dir;
    testutil::TempDir m_log;
    std::string m_root;
};

TEST_F(QueriesTest, SearchWalksTheTreeAndTestsNames)
{
    // Every file, links to folders not entered, a link to a file with its target's size;
    // folders, broken links and pipes are no files.
    const std::string all = Search("");
    EXPECT_EQ(Names(all), (std::vector<std::string>{"/.hidden", "/Report.doc", "/a.txt", "/link-file", "/report/x.txt",
                                                    "/sub/OLD_REPORT.txt", "/sub/deep/d.bin", "/sub/x.txt"}));
    std::map<std::string, uint64_t> sizes;
    for (const auto& e : Elements(all))
        sizes[e.first.substr(m_root.size())] = e.second;
    EXPECT_EQ(sizes["/link-file"], 5u);
    EXPECT_EQ(sizes["/sub/deep/d.bin"], 3u);
    // Compact, and depth first: a folder's entries stand together.
    EXPECT_EQ(all.find(' '), std::string::npos);
    const std::vector<std::string> order = Names(all, false);
    auto firstSub =
        std::find_if(order.begin(), order.end(), [](const std::string& n) { return n.rfind("/sub/", 0) == 0; });
    ASSERT_NE(firstSub, order.end());
    EXPECT_TRUE(std::all_of(firstSub, firstSub + 3, [](const std::string& n) { return n.rfind("/sub/", 0) == 0; }));

    struct Case {
        const char* pattern;
        bool icase;
        std::vector<std::string> names;
    } cases[] = {
        {"report", true, {"/Report.doc", "/sub/OLD_REPORT.txt"}},  // names only, not folders
        {"report", false, {}},
        {"^x\\.", false, {"/report/x.txt", "/sub/x.txt"}},
        {"*.txt;*.TXT", true, {"/a.txt", "/report/x.txt", "/sub/OLD_REPORT.txt", "/sub/x.txt"}},
        {"*.txt;a*", false, {"/a.txt", "/a.txt", "/report/x.txt", "/sub/OLD_REPORT.txt", "/sub/x.txt"}},
        {"*.txt;readme", false, {"/a.txt", "/report/x.txt", "/sub/OLD_REPORT.txt", "/sub/x.txt"}},
        {"?.bin", false, {"/sub/deep/d.bin"}},
        {"*.TXT", false, {}},  // wildcards keep letter case
    };
    for (const Case& c : cases)
        EXPECT_EQ(Names(Search(c.pattern, c.icase)), c.names) << c.pattern;

    // A search path naming a file: that path unchanged; a trailing "/" is not doubled.
    EXPECT_EQ(Search("", false, F("a.txt")), "[{\"name\":\"" + F("a.txt") + "\",\"size\":5}]");
    EXPECT_EQ(Search("zzz", false, F("a.txt")), "[]");
    EXPECT_EQ(Search("d\\.bin", false, F("sub/deep/")), "[{\"name\":\"" + F("sub/deep/d.bin") + "\",\"size\":3}]");
    EXPECT_EQ(Search("", false, F("missing")), "[]");
    EXPECT_EQ(q::SearchFiles(L"", L"", false), "[]");
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(QueriesTest, NamesAreEscapedAndOddNamesSkipped)
{
    WriteFile(F("q\"uote\\\t.txt"), "x");
    WriteFile(F("bad\xff.txt"), "x");
    const std::string answer = Search("uote");
    EXPECT_EQ(answer, "[{\"name\":\"" + F("q\\\"uote\\\\\\t.txt") + "\",\"size\":1}]");
    // The name that is not UTF-8 is left out with a log line; the rest is listed.
    EXPECT_EQ(Names(Search("\\.txt$")).size(), 5u);
    EXPECT_NE(ErrorLog().find("not UTF-8"), std::string::npos) << ErrorLog();
    // fileCount counts it.
    EXPECT_EQ(q::CountFiles(Utf8ToWide(m_root)), 10);
}

TEST_F(QueriesTest, ExpressionsOverTheComplexityBoundMatchNothing)
{
    WriteFile(F(std::string(40, 'a') + "!"), "x");
    const auto start = std::chrono::steady_clock::now();
    for (const char* pattern : {"(a|aa)+c", "^(\\w+\\s?)*$", "(a+)+$"})
        EXPECT_EQ(Search(pattern), "[]") << pattern;
    // Unbounded, the backtracking would take far longer than this bound on any machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    // The pieces of an expression that does not compile are wildcards.
    EXPECT_EQ(Names(Search("(*.doc")), std::vector<std::string>{});
    EXPECT_EQ(Names(Search("*.doc;(")), std::vector<std::string>{"/Report.doc"});
}

TEST_F(QueriesTest, CountFiles)
{
    EXPECT_EQ(q::CountFiles(Utf8ToWide(m_root)), 8);
    EXPECT_EQ(q::CountFiles(Utf8ToWide(F("sub"))), 3);
    EXPECT_EQ(q::CountFiles(Utf8ToWide(F("link-to-sub"))), 3);  // the search path itself is followed
    EXPECT_EQ(q::CountFiles(Utf8ToWide(F("a.txt"))), 0);
    EXPECT_EQ(q::CountFiles(Utf8ToWide(F("missing"))), 0);
    EXPECT_EQ(q::CountFiles(L""), 0);
}

TEST_F(QueriesTest, UnreadableFoldersAreSkipped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged uid";
    ASSERT_EQ(chmod(F("sub").c_str(), 0700), 0);  // nobody cannot enter it
    // The child logs into a folder of its own.
    const std::string childLog = m_dir.file("nobody-log");
    ASSERT_EQ(mkdir(childLog.c_str(), 0700), 0);
    ASSERT_EQ(chown(childLog.c_str(), kNobody, kNobody), 0);
    const std::string text = AsNobody([this, childLog] {
        CCorvLog::SetLogPath(childLog);
        std::string out = Search("") + "\n" + std::to_string(q::CountFiles(Utf8ToWide(m_root))) + "\n";
        return out + ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR)));
    });
    const size_t split = text.find('\n');
    ASSERT_NE(split, std::string::npos) << text;
    EXPECT_EQ(Names(text.substr(0, split)),
              (std::vector<std::string>{"/.hidden", "/Report.doc", "/a.txt", "/link-file", "/report/x.txt"}));
    EXPECT_EQ(text.substr(split + 1, 2), "5\n");
    EXPECT_NE(text.find(F("sub") + " : Permission denied (skipped)"), std::string::npos) << text;
}

uint64_t FreeBytes(const std::string& path)
{
    struct statvfs info;
    statvfs(path.c_str(), &info);
    return static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
}

TEST_F(QueriesTest, ExistDir)
{
    struct Case {
        std::string path;
        bool origin;
        bool value;
        std::string free;  // folder whose free space is answered
        const wchar_t* error;
    } cases[] = {
        {F("sub"), true, true, F("sub"), L""},
        {F("a.txt"), true, true, m_root, L""},  // a file: its folder's space
        {F("missing"), true, false, "", ERROR_NOT_EXISTS_PATH},
        {F("sub"), false, true, F("sub"), L""},
        {F("new/one/two"), false, true, m_root, L""},  // nearest existing folder
        {F("a.txt"), false, false, "", ERROR_INVALID_PATH},
        {F("a.txt/below"), false, false, "", ERROR_INVALID_PATH},  // nothing can be made below a file
        {"nope-relative/x", false, false, "", ERROR_NOT_EXISTS_PATH},
        {"", true, false, "", L""},
    };
    for (const Case& c : cases) {
        const q::ExistDirResult result = q::ExistDir(Utf8ToWide(c.path), c.origin);
        EXPECT_EQ(result.value, c.value) << c.path << " " << c.origin;
        EXPECT_EQ(result.errorMessage, c.error) << c.path;
        if (!c.free.empty()) {
            const uint64_t expected = FreeBytes(c.free);
            EXPECT_LE(
                result.freeDiskSpace > expected ? result.freeDiskSpace - expected : expected - result.freeDiskSpace,
                64u << 20)
                << c.path;
            EXPECT_GT(result.freeDiskSpace, 0u);
        }
    }
    // The write test leaves nothing behind.
    EXPECT_EQ(q::CountFiles(Utf8ToWide(F("sub"))), 3);
}

TEST_F(QueriesTest, ExistDirPermissionsAsAnUnprivilegedUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged uid";
    Mkdir("locked");     // 0000: neither listed nor entered
    Mkdir("readonly");   // 0555
    Mkdir("writeonly");  // 0333
    Mkdir("closed");     // 0644: listed, not entered
    WriteFile(F("closed/f"), "x");
    WriteFile(F("secret.txt"), "x");
    chmod(F("locked").c_str(), 0);
    chmod(F("readonly").c_str(), 0555);
    chmod(F("writeonly").c_str(), 0333);
    chmod(F("secret.txt").c_str(), 0600);
    chmod(F("closed").c_str(), 0644);
    const std::string text = AsNobody([this] {
        std::string out;
        const std::pair<std::string, bool> checks[] = {
            {F("locked"), true},          {F("secret.txt"), true}, {F("readonly"), true}, {F("readonly"), false},
            {F("readonly/new/x"), false}, {F("writeonly"), false}, {F("closed/f"), true}, {F("closed/f"), false},
        };
        for (const auto& check : checks) {
            const q::ExistDirResult r = q::ExistDir(Utf8ToWide(check.first), check.second);
            out += (r.value ? "true " : "false ") + WideToUtf8(r.errorMessage) + "\n";
        }
        return out;
    });
    EXPECT_EQ(text, "false ERROR_EXISTSDIR_READ_PERMISSION\n"
                    "false ERROR_EXISTSDIR_READ_PERMISSION\n"
                    "true \n"
                    "false ERROR_EXISTSDIR_WRITE_PERMISSION\n"
                    "false ERROR_EXISTSDIR_WRITE_PERMISSION\n"
                    "false ERROR_EXISTSDIR_READ_PERMISSION\n"
                    "false ERROR_EXISTSDIR_PERMISSION_DENIED\n"
                    "false ERROR_EXISTSDIR_PERMISSION_DENIED\n");
    chmod(F("locked").c_str(), 0755);
    chmod(F("closed").c_str(), 0755);
}

TEST(ErrorMessage, NamesAndLogLine)
{
    testutil::TempDir log;
    CCorvLog::SetLogPath(log.path());
    EXPECT_EQ(GetErrorMessage(L"ExistDir", EACCES), ERROR_PERMISSION_DEFINED);
    EXPECT_EQ(GetErrorMessage(L"ExistDir", EPERM), ERROR_OPERATION_NOT_PERMITTED);
    EXPECT_EQ(ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))), "");
    EXPECT_EQ(GetErrorMessage(L"ExistDir", ENAMETOOLONG), ERROR_INVALID_PATH);
    EXPECT_NE(ReadFile(WideToUtf8(CCorvLog::GetLogFilePath(LOG_LEVEL_ERROR))).find("\tExistDir : error code (36)\r\n"),
              std::string::npos);
}

}  // namespace
