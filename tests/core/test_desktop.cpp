// Content types, default applications and opening files, against a private
// desktop set-up (XDG folders and a PATH entry made before GIO is first used).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/core/CorvUtility.h"
#include "tests/support/TestUtil.h"

namespace fs = boost::filesystem;

namespace {

void WriteExecutable(const std::string& path, const std::string& text)
{
    testutil::WriteFile(path, text);
    chmod(path.c_str(), 0755);
}

// Private XDG data/config folders with two handlers, an opener that records its
// arguments, and a fake xdg-open first on PATH.
struct Desktop {
    std::string root;
    std::string record;
    std::string textExec;

    Desktop()
    {
        char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
        root = mkdtemp(tmpl);
        record = root + "/record";
        for (const char* d : {"/bin", "/data/applications", "/config"})
            fs::create_directories(root + d);
        const std::string recorder = "#!/bin/sh\n: > \"" + record +
                                     "\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + record +
                                     "\"; done\nexit ${CORV_RC:-0}\n";
        WriteExecutable(root + "/bin/corv-opener", recorder);
        WriteExecutable(root + "/bin/xdg-open", recorder);
        textExec = root + "/bin/corv-opener --type %t --name %s 'quoted' %U";
        testutil::WriteFile(
            root + "/data/applications/corvtest-text.desktop",
            "[Desktop Entry]\nType=Application\nName=CorvText\nExec=" + textExec + "\nMimeType=text/plain;\n");
        std::string many = root + "/bin/corv-opener";
        for (int i = 0; i < 70; ++i)
            many += " x" + std::to_string(i);
        testutil::WriteFile(root + "/data/applications/corvtest-csv.desktop",
                            "[Desktop Entry]\nType=Application\nName=CorvCsv\nExec=" + many + "\nMimeType=text/csv;\n");
        testutil::WriteFile(root + "/config/mimeapps.list", "[Default Applications]\ntext/plain=corvtest-text.desktop\n"
                                                            "text/csv=corvtest-csv.desktop\n");
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/data:/usr/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root + "/config").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        const char* path = std::getenv("PATH");
        setenv("PATH", (root + "/bin:" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    ~Desktop()
    {
        boost::system::error_code ec;
        fs::remove_all(root, ec);
    }
    std::vector<std::string> Recorded() const
    {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void ClearRecord() const { unlink(record.c_str()); }
};

const Desktop& Env()
{
    static const Desktop desktop;
    return desktop;
}
// Set up before main, so before any GIO call caches the desktop folders.
const Desktop& g_desktop = Env();

}  // namespace

TEST(GetMimeType, GuessedFromFileNameOnly)
{
    const struct {
        std::wstring path;
        std::string expected;
    } cases[] = {
        {L"/no/such/dir/report.txt", "text/plain"},
        {L"picture.png", "image/png"},
        {L"/dir.txt/noextension", "application/octet-stream"},
        {L"file.corvunknownext", "application/octet-stream"},
        {L"", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetMimeType(c.path), c.expected) << WideToUtf8(c.path);
}

TEST(GetExecuteCommand, DefaultApplicationCommandLine)
{
    EXPECT_EQ(GetExecuteCommand(L"/missing/notes.txt"), g_desktop.textExec);
    EXPECT_EQ(GetExecuteCommand(L"file.corvunknownext"), "");
}

TEST(ExecuteFile, RunsDefaultApplicationWithCodesReplaced)
{
    testutil::TempDir tmp;
    testutil::WriteFile(tmp.file("notes.txt"), "hello");
    g_desktop.ClearRecord();
    unsetenv("CORV_RC");
    EXPECT_TRUE(ExecuteFile(Utf8ToWide(tmp.file("notes.txt")), false));
    const std::vector<std::string> expected = {"--type",    "text/plain", "--name",
                                               "notes.txt", "quoted",     tmp.file("notes.txt")};
    EXPECT_EQ(g_desktop.Recorded(), expected);

    setenv("CORV_RC", "3", 1);
    EXPECT_FALSE(ExecuteFile(Utf8ToWide(tmp.file("notes.txt")), true));
    unsetenv("CORV_RC");
}

TEST(ExecuteFile, WithoutHandlerGoesThroughXdgOpenAndNeverRunsTheFile)
{
    testutil::TempDir tmp;
    const std::string marker = tmp.file("ran");
    const std::string payload = tmp.file("payload.corvunknownext");
    WriteExecutable(payload, "#!/bin/sh\ntouch '" + marker + "'\n");
    g_desktop.ClearRecord();
    unsetenv("CORV_RC");
    EXPECT_TRUE(ExecuteFile(Utf8ToWide(payload)));
    EXPECT_EQ(g_desktop.Recorded(), std::vector<std::string>{payload});
    EXPECT_FALSE(fs::exists(marker));

    setenv("CORV_RC", "3", 1);  // xdg-open finds no handler
    EXPECT_FALSE(ExecuteFile(Utf8ToWide(payload)));
    unsetenv("CORV_RC");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ExecuteFile, RefusesMissingFileAndOverlongCommand)
{
    testutil::TempDir tmp;
    g_desktop.ClearRecord();
    EXPECT_FALSE(ExecuteFile(Utf8ToWide(tmp.file("missing.txt"))));
    EXPECT_FALSE(fs::exists(g_desktop.record));  // no process was started

    testutil::WriteFile(tmp.file("table.csv"), "a,b");
    EXPECT_FALSE(ExecuteFile(Utf8ToWide(tmp.file("table.csv"))));  // 72 arguments: refused
    EXPECT_FALSE(fs::exists(g_desktop.record));
}
