#include "common/core/CCorvaneFile.h"

#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint64_t kAbove4G = (1ULL << 32) + 12345;

uint64_t SizeOf(const std::string& path)
{
    struct stat64 info;
    return ::stat64(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : ~0ULL;
}

TEST(CorvaneFile, ClosedHandleFailsEveryCall)
{
    CCorvaneFile file;
    unsigned char buffer[8] = {};
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(-1, file.Read(buffer, sizeof(buffer)));
    EXPECT_EQ(-1, file.Write(buffer, sizeof(buffer)));
    EXPECT_EQ(-1, file.Write(buffer, 0));
    EXPECT_FALSE(file.Write(std::string("x")));
    EXPECT_FALSE(file.Write(std::wstring()));
    EXPECT_EQ(-1, file.Seek(0, SEEK_SET));
    EXPECT_FALSE(file.Truncate(0));
    EXPECT_EQ("", file.ReadToString());
    EXPECT_EQ(L"", file.ReadToWstring());
    EXPECT_FALSE(file.Close());
}

TEST(CorvaneFile, FailedOpenKeepsPath)
{
    testutil::TempDir dir;
    const std::string missing = dir.file("n\xc3\xa4hnadel.txt");

    CCorvaneFile wide(std::wstring(L"/no/such/dir/f\u00e4il"), O_RDONLY);
    EXPECT_FALSE(wide.IsOpen());
    EXPECT_EQ(L"/no/such/dir/f\u00e4il", wide.GetFilePath());

    CCorvaneFile narrow;
    EXPECT_FALSE(narrow.Open(missing, O_RDONLY));
    EXPECT_FALSE(narrow.IsOpen());
    EXPECT_EQ(std::wstring(dir.path().begin(), dir.path().end()) + L"/n\u00e4hnadel.txt", narrow.GetFilePath());
    EXPECT_EQ(-1, testutil::FileMode(missing));
}

TEST(CorvaneFile, CreatedFilesAreNeverExecutable)
{
    testutil::TempDir dir;
    mode_t old = ::umask(0);
    CCorvaneFile plain(dir.file("plain"), O_WRONLY | O_CREAT);
    CCorvaneFile secret(dir.file("secret"), O_WRONLY | O_CREAT, CCorvaneFile::PRIVATE_MODE);
    ::umask(022);
    CCorvaneFile masked(dir.file("masked"), O_WRONLY | O_CREAT);
    ::umask(old);
    ASSERT_TRUE(plain.IsOpen() && secret.IsOpen() && masked.IsOpen());
    EXPECT_EQ(0666, testutil::FileMode(dir.file("plain")));
    EXPECT_EQ(0600, testutil::FileMode(dir.file("secret")));
    EXPECT_EQ(0644, testutil::FileMode(dir.file("masked")));
    EXPECT_TRUE(plain.Close() && secret.Close() && masked.Close());
}

TEST(CorvaneFile, CreateWithoutTruncateKeepsContent)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("f"), "kept");
    CCorvaneFile file(dir.file("f"), O_RDWR | O_CREAT);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ("kept", file.ReadToString());
    file.Close();
}

TEST(CorvaneFile, WritesAndReadsBack)
{
    testutil::TempDir dir;
    const std::string path = dir.file("data");
    CCorvaneFile file(path, O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file.IsOpen());

    const unsigned char bytes[] = {'a', 0, 'b'};
    EXPECT_EQ(0, file.Write(bytes, 0));
    EXPECT_EQ(-1, file.Write(nullptr, 3));
    EXPECT_TRUE(file.Write(std::string()));
    EXPECT_EQ(0u, SizeOf(path));

    EXPECT_EQ(3, file.Write(bytes, 3));
    // Larger than one 4096-byte read step of the text readers.
    std::string big(10000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(file.Write(big));
    EXPECT_EQ(static_cast<int64_t>(3 + big.size()), file.Seek(0, SEEK_CUR));

    EXPECT_EQ(0, file.Seek(0, SEEK_SET));
    unsigned char head[3] = {};
    EXPECT_EQ(-1, file.Read(nullptr, 3));
    EXPECT_EQ(3, file.Read(head, 3));
    EXPECT_EQ(0, std::memcmp(head, bytes, 3));
    // The rest only, after a partial read.
    EXPECT_EQ(big, file.ReadToString());
    EXPECT_EQ(0, file.Read(head, 3));  // end of file

    EXPECT_EQ(0, file.Seek(0, SEEK_SET));
    EXPECT_EQ(std::string("a\0b", 3) + big, file.ReadToString());
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());
}

TEST(CorvaneFile, WideTextIsUtf8)
{
    testutil::TempDir dir;
    const std::wstring text = L"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600 end";
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f"
                             "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 end";
    std::wstring widePath = L"/w\u00e4de";
    widePath = std::wstring(dir.path().begin(), dir.path().end()) + widePath;

    CCorvaneFile out(widePath, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_TRUE(out.Write(text));
    out.Close();
    EXPECT_EQ(utf8, testutil::ReadFile(dir.path() + "/w\xc3\xa4"
                                                    "de"));

    CCorvaneFile in(widePath, O_RDONLY);
    ASSERT_TRUE(in.IsOpen());
    EXPECT_EQ(text, in.ReadToWstring());
    in.Close();
}

TEST(CorvaneFile, ReadToWstringStopsAtZeroAndDropsInvalidBytes)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("t"), std::string("a\xff"
                                                   "b\xc3\xa9\0tail",
                                                   9));
    CCorvaneFile in(dir.file("t"), O_RDONLY);
    EXPECT_EQ(L"ab\u00e9", in.ReadToWstring());
    in.Close();
}

TEST(CorvaneFile, OffsetsAbove4GiB)
{
    testutil::TempDir dir;
    const std::string path = dir.file("sparse");
    CCorvaneFile file(path, O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file.IsOpen());

    ASSERT_TRUE(file.Truncate(kAbove4G));
    EXPECT_EQ(kAbove4G, SizeOf(path));
    EXPECT_EQ(static_cast<int64_t>(kAbove4G), file.Seek(0, SEEK_CUR));  // left at the new end
    EXPECT_EQ(static_cast<int64_t>(kAbove4G), file.Seek(0, SEEK_END));

    const uint64_t at = (1ULL << 32) + 7;
    EXPECT_EQ(static_cast<int64_t>(at), file.Seek(at, SEEK_SET));
    EXPECT_TRUE(file.Write(std::string("high")));
    EXPECT_EQ(static_cast<int64_t>(7), file.Seek(7, SEEK_SET));  // not wrapped onto the low offset
    unsigned char low[4] = {1, 1, 1, 1};
    EXPECT_EQ(4, file.Read(low, 4));
    EXPECT_EQ(0, low[0] | low[1] | low[2] | low[3]);
    file.Seek(at, SEEK_SET);
    unsigned char high[4] = {};
    EXPECT_EQ(4, file.Read(high, 4));
    EXPECT_EQ(0, std::memcmp(high, "high", 4));

    EXPECT_EQ(-1, file.Seek(static_cast<uint64_t>(-10), SEEK_SET));
    EXPECT_TRUE(file.Truncate(0));
    EXPECT_EQ(0u, SizeOf(path));
    EXPECT_EQ(0, file.Seek(0, SEEK_END));
    file.Close();
}

TEST(CorvaneFile, DestroyingAHandleDoesNotClose)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("f"), "abcdef");
    CCorvaneFile copy;
    {
        CCorvaneFile original(dir.file("f"), O_RDONLY);
        ASSERT_TRUE(original.IsOpen());
        copy = original;
    }
    ASSERT_TRUE(copy.IsOpen());
    EXPECT_EQ(L'f', copy.GetFilePath().back());
    EXPECT_EQ("abcdef", copy.ReadToString());
    EXPECT_TRUE(copy.Close());
}

}  // namespace
