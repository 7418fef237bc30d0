// Paths, text helpers, conversions, UUIDs, port probe and file checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/core/CorvUtility.h"
#include "tests/support/TestUtil.h"

namespace fs = boost::filesystem;
using testutil::TempDir;

namespace {

int CountEntries(const std::string& folder)
{
    int n = 0;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            ++n;
    closedir(d);
    return n;
}

int OpenFdCount() { return CountEntries("/proc/self/fd"); }

}  // namespace

TEST(TextConversion, DropsWhatCannotBeConverted)
{
    const struct {
        std::string utf8;
        std::wstring wide;
    } toWide[] = {
        {"plain", L"plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00e9\u20ac\U0001F600"},
        {"a\xFF"
         "b",
         L"ab"},  // invalid byte
        {"a\xC0\xAF"
         "b",
         L"ab"},  // overlong
        {"a\xED\xA0\x80"
         "b",
         L"ab"},  // encoded surrogate
        {"a\xF4\x90\x80\x80"
         "b",
         L"ab"},              // above U+10FFFF
        {"a\xE2\x82", L"a"},  // truncated at the end
        {"\xE2\x82"
         "b",
         L"b"},  // broken sequence, then ASCII
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : toWide)
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;

    std::wstring bad = L"a";
    bad.push_back(static_cast<wchar_t>(0xD800));
    bad.push_back(static_cast<wchar_t>(0x110000));
    bad.push_back(static_cast<wchar_t>(-1));
    bad += L"b";
    EXPECT_EQ(WideToUtf8(bad), "ab");
    EXPECT_EQ(WideToUtf8(L"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(AppendPath, AllFormsJoinByOneRule)
{
    const struct {
        std::string first, second, expected;
    } cases[] = {
        {"", "b", "b"},
        {"a", "", "a"},
        {"", "", ""},
        {"a", "b", "a/b"},
        {"a/", "b", "a/b"},
        {"a", "/b", "a/b"},
        {"a/", "/b", "a//b"},
        {"a\\", "b", "a\\/b"},  // backslash is an ordinary character
        {"/tmp/\xC3\xA9", "f\xE2\x82\xAC.txt", "/tmp/\xC3\xA9/f\xE2\x82\xAC.txt"},
    };
    for (const auto& c : cases) {
        const std::wstring wf = Utf8ToWide(c.first), ws = Utf8ToWide(c.second), we = Utf8ToWide(c.expected);
        EXPECT_EQ(AppendPath(wf, ws), we) << c.first << " + " << c.second;
        EXPECT_EQ(AppendPath(wf, c.second), we);
        EXPECT_EQ(AppendPath(c.first, ws), we);
        EXPECT_EQ(AppendPath(c.first, c.second), we);
        EXPECT_EQ(AppendPathToString(wf, ws), c.expected);
        EXPECT_EQ(AppendPathToString(wf, c.second), c.expected);
        EXPECT_EQ(AppendPathToString(c.first, ws), c.expected);
        EXPECT_EQ(AppendPathToString(c.first, c.second), c.expected);
    }
}

TEST(PathText, ConvertAndExtract)
{
    EXPECT_EQ(ConvertFilePath(L"C:\\dir\\sub/file"), L"C:/dir/sub/file");
    const struct {
        std::wstring path, expected;
    } cases[] = {
        {L"file", L""},
        {L"", L""},
        {L"C:\\dir\\file", L"C:\\dir\\"},
        {L"/tmp/x", L"/tmp/"},
        {L"/tmp/dir/", L"/tmp/dir/"},
        {L"a/b\\c/d", L"a/b\\"},  // a backslash wins over later slashes
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFilePath(c.path), c.expected) << c.path;
}

TEST(GetSubDirectory, RelativeBelowBaseOrEmpty)
{
    TempDir tmp;
    const fs::path base = fs::path(tmp.path()) / "a";
    fs::create_directories(base / "b");
    fs::create_directories(base / ".hidden");
    fs::create_directories(base / "..dots");
    fs::create_directories(fs::path(tmp.path()) / "x");
    fs::create_symlink(base, fs::path(tmp.path()) / "link");

    EXPECT_EQ(GetSubDirectory(base, base / "b" / "c.txt"), L"b/c.txt");
    EXPECT_EQ(GetSubDirectory(base, base / "new" / "deeper" / "f"), L"new/deeper/f");  // need not exist
    EXPECT_EQ(GetSubDirectory(base, base), L"");
    EXPECT_EQ(GetSubDirectory(base, fs::path(tmp.path()) / "x" / "y"), L"");
    EXPECT_EQ(GetSubDirectory(base, fs::path(tmp.path())), L"");
    // Symbolic links are resolved on both sides.
    EXPECT_EQ(GetSubDirectory(fs::path(tmp.path()) / "link", base / "b" / "c.txt"), L"b/c.txt");
    // Folders whose names begin with a dot keep their names.
    EXPECT_EQ(GetSubDirectory(base, base / ".hidden" / "f"), L".hidden/f");
    EXPECT_EQ(GetSubDirectory(base, base / "..dots" / "f"), L"..dots/f");
}

TEST(GetHomeDir, FallsBackThroughThreeVariables)
{
    struct Saved {
        std::string name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved;
    for (const char* n : {"HOME", "HOMEDRIVE", "HOMEPATH"}) {
        const char* v = std::getenv(n);
        saved.push_back({n, v != nullptr, v ? v : ""});
    }
    auto apply = [](const char* home, const char* drive, const char* path) {
        const char* values[] = {home, drive, path};
        const char* names[] = {"HOME", "HOMEDRIVE", "HOMEPATH"};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
    };
    apply("/home/u", "D", "P");
    EXPECT_EQ(GetHomeDir(), "/home/u");
    apply("", "D", "P");
    EXPECT_EQ(GetHomeDir(), "D");
    apply(nullptr, nullptr, "P");
    EXPECT_EQ(GetHomeDir(), "P");
    apply(nullptr, "", "");
    EXPECT_EQ(GetHomeDir(), "");
    for (const Saved& s : saved) {
        if (s.set)
            setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

// Lower-case version-4 UUID text: 8-4-4-4-12 hex digits, "4" and one of "89ab" in place.
static bool IsUuidV4Text(const std::string& id)
{
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(CreateUUID, RandomVersion4Text)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = CreateUUIDString();
        EXPECT_TRUE(IsUuidV4Text(id)) << id;
        seen.insert(id);
        const std::string wide = WideToUtf8(CreateUUIDWideString());
        EXPECT_TRUE(IsUuidV4Text(wide)) << wide;
        seen.insert(wide);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(CheckTcpPort, BusyFreeAndBadText)
{
    const int fdsBefore = OpenFdCount();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    EXPECT_FALSE(CheckTcpPort(std::to_string(port)));
    EXPECT_FALSE(CheckTcpPort("+" + std::to_string(port)));
    EXPECT_FALSE(CheckTcpPort(std::to_string(port + 65536)));  // low 16 bits are tried
    close(listener);
    EXPECT_TRUE(CheckTcpPort(std::to_string(port)));
    EXPECT_TRUE(CheckTcpPort("0"));
    for (const char* bad : {"abc", "", " 80", "80 ", "8.0", "2147483648"})
        EXPECT_FALSE(CheckTcpPort(bad)) << bad;
    EXPECT_EQ(OpenFdCount(), fdsBefore);  // every probe socket was closed
}

TEST(FileChecks, ReadableAndWritable)
{
    TempDir tmp;
    testutil::WriteFile(tmp.file("data"), "x");
    testutil::WriteFile(tmp.file("empty"), "");
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    const std::wstring dir = Utf8ToWide(tmp.path());

    EXPECT_TRUE(IsReadable(dir));
    EXPECT_TRUE(IsReadable(Utf8ToWide(tmp.file("data"))));
    EXPECT_TRUE(IsReadable(Utf8ToWide(tmp.file("empty"))));
    EXPECT_TRUE(IsReadable(Utf8ToWide(tmp.file("fifo"))));  // returns at once without a writer
    EXPECT_FALSE(IsReadable(Utf8ToWide(tmp.file("missing"))));

    const int before = CountEntries(tmp.path());
    EXPECT_TRUE(IsWritable(dir));
    EXPECT_EQ(CountEntries(tmp.path()), before);  // the probe file is gone
    EXPECT_TRUE(IsWritable(Utf8ToWide(tmp.file("data"))));
    EXPECT_FALSE(IsWritable(Utf8ToWide(tmp.file("missing"))));
    EXPECT_FALSE(IsWritable(Utf8ToWide(tmp.file("missing/deeper"))));

    if (geteuid() != 0) {
        chmod(tmp.file("data").c_str(), 0);
        EXPECT_FALSE(IsReadable(Utf8ToWide(tmp.file("data"))));
        EXPECT_FALSE(IsWritable(Utf8ToWide(tmp.file("data"))));
    }
}

TEST(GetFileTimes, ReadsOwnTimesWithoutFollowingLinks)
{
    TempDir tmp;
    testutil::WriteFile(tmp.file("f"), "x");
    const timespec fileTimes[2] = {{1000000000, 0}, {1200000000, 0}};  // access, modification
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("f").c_str(), fileTimes, 0), 0);
    ASSERT_EQ(symlink(tmp.file("f").c_str(), tmp.file("l").c_str()), 0);
    const timespec linkTimes[2] = {{1300000000, 0}, {1400000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("l").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);

    long changed = 0, modified = 0, accessed = 0;
    ASSERT_TRUE(GetFileTimes(Utf8ToWide(tmp.file("f")), &changed, &modified, &accessed));
    EXPECT_EQ(modified, 1200000000);
    EXPECT_EQ(accessed, 1000000000);
    EXPECT_GT(changed, 1400000000);  // status change is now
    ASSERT_TRUE(GetFileTimes(Utf8ToWide(tmp.file("l")), nullptr, &modified, nullptr));
    EXPECT_EQ(modified, 1400000000);
    EXPECT_TRUE(GetFileTimes(Utf8ToWide(tmp.file("f"))));

    modified = 7;
    EXPECT_FALSE(GetFileTimes(Utf8ToWide(tmp.file("missing")), nullptr, &modified, nullptr));
    ASSERT_EQ(symlink(tmp.file("missing").c_str(), tmp.file("dangling").c_str()), 0);
    EXPECT_FALSE(GetFileTimes(Utf8ToWide(tmp.file("dangling")), nullptr, &modified, nullptr));
    EXPECT_EQ(modified, 7);
}

TEST(GetFileCount, CountsRegularFilesAndAdds)
{
    TempDir tmp;
    const fs::path root = fs::path(tmp.path()) / "root";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(fs::path(tmp.path()) / "outside");
    for (const char* f : {"root/1", "root/a/2", "root/a/b/3", "outside/4", "outside/5"})
        testutil::WriteFile(tmp.file(f), "x");
    fs::create_symlink(fs::path(tmp.path()) / "outside" / "4", root / "filelink");  // counted
    fs::create_symlink(fs::path(tmp.path()) / "outside", root / "dirlink");         // not entered
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);                            // not regular

    int count = 10;
    GetFileCount(Utf8ToWide(root.string()), count);
    EXPECT_EQ(count, 14);

    count = 3;
    GetFileCount(Utf8ToWide(tmp.file("missing")), count);
    EXPECT_EQ(count, 3);
    GetFileCount(Utf8ToWide(tmp.file("root/1")), count);  // not a folder: no error, nothing added
    EXPECT_EQ(count, 3);
}

TEST(TextHelpers, SplitEncodeMix)
{
    using V = std::vector<std::wstring>;
    const struct {
        std::wstring text, sep;
        V expected;
    } splits[] = {
        {L"a;b;c", L";", {L"a", L"b", L"c"}},
        {L"abc", L";", {L"abc"}},
        {L"a;;b", L";", {L"a", L"", L"b"}},
        {L"a;", L";", {L"a", L""}},
        {L";a", L";", {L"", L"a"}},
        {L"", L";", {L""}},
        {L"a::b::", L"::", {L"a", L"b", L""}},
        {L"a;b", L"", {L"a;b"}},
    };
    for (const auto& c : splits)
        EXPECT_EQ(Split(c.text, c.sep), c.expected) << c.text;

    EXPECT_EQ(PostDataEncode(L"a&b=c d"), L"a%26b=c%20d");
    EXPECT_EQ(PostDataEncode(L" #$%&+@^"), L"%20%23%24%25%26%2B%40%5E");
    EXPECT_EQ(PostDataEncode(L"=?/:.-_~\u00e9\U0001F600\t\n"), L"=?/:.-_~\u00e9\U0001F600\t\n");
    EXPECT_EQ(PostDataEncode(L"100%"), L"100%25");

    const struct {
        std::string a, b, expected;
    } mixes[] = {
        {"abc", "12345", "a1b2c345"}, {"12345", "abc", "1a2b3c45"}, {"abc", "123", "a1b2c3"},
        {"", "xyz", "xyz"},           {"xyz", "", "xyz"},           {"", "", ""},
    };
    for (const auto& c : mixes)
        EXPECT_EQ(MixString(c.a, c.b), c.expected) << c.a << "|" << c.b;
}
