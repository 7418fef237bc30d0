// File icons from the installed theme, looked up through an empty probe file.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>

#include "common/core/CorvUtility.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TrayDesktop.h"
#include "tray/shell/CCorvIconUtil.h"

namespace {

TEST(FileIcons, ThemeNamesAndProbeFiles)
{
    testutil::TrayDesktop desktop;
    setenv("DISPLAY", desktop.Display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    testutil::TempDir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // A same-named file of the user in the temporary folder stays untouched.
    testutil::WriteFile(tmp.file("notes.txt"), "mine");

    CCorvIconUtil util;
    std::string name;
    EXPECT_TRUE(util.FindIconName(L"/some/folder/notes.txt", 32, name));
    EXPECT_FALSE(name.empty());
    std::string bare;
    EXPECT_TRUE(util.FindIconName(L"notes.txt", 32, bare));
    EXPECT_EQ(bare, name);
    std::string unknown;
    EXPECT_TRUE(util.FindIconName(L"data.unknownextension", 32, unknown)) << "no generic icon in the theme";
    EXPECT_EQ(testutil::ReadFile(tmp.file("notes.txt")), "mine");
    // No probe file or folder is left behind.
    EXPECT_EQ(testutil::ShellOutput("ls -A " + tmp.path()), "notes.txt\n");
    std::list<std::string> tokens;
    util.Tokenize(". GThemedIcon  text-plain text-x-generic ", tokens, " ");
    EXPECT_EQ(tokens, (std::list<std::string>{".", "GThemedIcon", "text-plain", "text-x-generic"}));
    unsetenv("TMPDIR");
}

}  // namespace
