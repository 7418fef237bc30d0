#include "common/core/CCorvIntegrity.h"

#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

// md5sum of `length` bytes from `offset` of a file (0 length: to the end).
std::wstring ShellMd5(const std::string& path, uint64_t offset, uint64_t length)
{
    std::string cmd = "tail -c +" + std::to_string(offset + 1) + " '" + path + "'";
    if (length != 0)
        cmd += " | head -c " + std::to_string(length);
    std::string out = testutil::ShellOutput(cmd + " | md5sum");
    return Wide(out.substr(0, 32));
}

// zlib crc32 of a byte range read with plain stream I/O.
std::wstring ZlibCrc(const std::string& path, uint64_t offset, uint64_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> buffer(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0 && in) {
        size_t want = std::min<uint64_t>(length, buffer.size());
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        size_t got = static_cast<size_t>(in.gcount());
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        length -= got;
    }
    return std::to_wstring(crc);
}

TEST(CorvIntegrity, EmptyFile)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("empty"), "");
    CCorvIntegrity integrity(Wide(dir.file("empty")));
    EXPECT_EQ(L"d41d8cd98f00b204e9800998ecf8427e", integrity.GetMD5(0, 0, 20480));
    EXPECT_EQ(L"0", integrity.GetCRC32(0, 0, 20480));
}

TEST(CorvIntegrity, SmallCrcHasNoLeadingZeros)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir.file("seven"), std::string("\x99\x13\x1d\x00", 4));  // crc32 == 7
    EXPECT_EQ(L"7", CCorvIntegrity(Wide(dir.file("seven"))).GetCRC32(0, 0, 20480));
}

TEST(CorvIntegrity, RangesMatchReferenceTools)
{
    testutil::TempDir dir;
    const std::string path = dir.file("data.bin");
    const size_t size = 100000;
    testutil::WriteFile(path, RandomBytes(size, 1));
    CCorvIntegrity integrity(Wide(path));

    struct Case {
        uint64_t offset, length;
    };
    const Case cases[] = {
        {0, 0},          // whole file
        {0, size},       // whole file, explicit
        {0, 1},          // first byte
        {size - 1, 1},   // last byte
        {20480, 20480},  // exactly one chunk
        {12345, 54321},  // unaligned
        {99000, 0},      // from an offset to the end
        {size, 0},       // from the end: no bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
        const std::wstring md5 = ShellMd5(path, c.offset, c.length);
        const std::wstring crc = ZlibCrc(path, c.offset, c.length == 0 ? size - c.offset : c.length);
        for (int chunk : {1, 7, 20480, 1 << 20}) {
            EXPECT_EQ(md5, integrity.GetMD5(c.offset, c.length, chunk)) << "chunk " << chunk;
            EXPECT_EQ(crc, integrity.GetCRC32(c.offset, c.length, chunk)) << "chunk " << chunk;
        }
    }
}

TEST(CorvIntegrity, UnreadableInputsGiveEmptyText)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f");
    testutil::WriteFile(path, "0123456789");

    struct Case {
        std::string path;
        uint64_t offset, length;
        int chunk;
        const char* what;
    };
    const Case cases[] = {
        {dir.path(), 0, 0, 20480, "folder"},       {dir.file("missing"), 0, 0, 20480, "missing file"},
        {"", 0, 0, 20480, "empty path"},           {path, 11, 0, 20480, "offset past the end"},
        {path, 5, 6, 20480, "range past the end"}, {path, 0, 11, 4, "range past the end in small chunks"},
        {path, 0, 0, 0, "no chunk size"},
    };
    for (const Case& c : cases) {
        CCorvIntegrity integrity(Wide(c.path));
        EXPECT_EQ(L"", integrity.GetMD5(c.offset, c.length, c.chunk)) << c.what;
        EXPECT_EQ(L"", integrity.GetCRC32(c.offset, c.length, c.chunk)) << c.what;
    }

    const std::string locked = dir.file("locked");
    testutil::WriteFile(locked, "x");
    ::chmod(locked.c_str(), 0);
    if (::access(locked.c_str(), R_OK) != 0) {  // root reads anyway
        EXPECT_EQ(L"", CCorvIntegrity(Wide(locked)).GetMD5(0, 0, 20480));
    }
}

TEST(CorvIntegrity, NonAsciiPath)
{
    testutil::TempDir dir;
    const std::string path = dir.file("\xc3\xa4\xe6\x97\xa5.bin");
    testutil::WriteFile(path, "abc");
    CCorvIntegrity integrity(std::wstring(dir.path().begin(), dir.path().end()) + L"/\u00e4\u65e5.bin");
    EXPECT_EQ(L"900150983cd24fb0d6963f7d28e17f72", integrity.GetMD5(0, 0, 20480));
    EXPECT_EQ(L"891568578", integrity.GetCRC32(0, 0, 20480));
}

// A sparse file just above 4 GiB, with data around the 4 GiB boundary and at the end.
TEST(CorvIntegrity, FilesAbove4GiB)
{
    testutil::TempDir dir;
    const std::string path = dir.file("big.bin");
    const uint64_t boundary = 1ULL << 32;
    const uint64_t size = boundary + (1 << 20) + 3;
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_NE(-1, fd);
        const std::string head = RandomBytes(4096, 2), middle = RandomBytes(8192, 3), tail = RandomBytes(1000, 4);
        ASSERT_EQ(4096, ::pwrite64(fd, head.data(), head.size(), 0));
        ASSERT_EQ(8192, ::pwrite64(fd, middle.data(), middle.size(), static_cast<off64_t>(boundary - 4096)));
        ASSERT_EQ(1000, ::pwrite64(fd, tail.data(), tail.size(), static_cast<off64_t>(size - 1000)));
        ::close(fd);
    }
    CCorvIntegrity integrity(Wide(path));

    // Ranges that start or end beyond 4 GiB.
    struct Case {
        uint64_t offset, length;
    };
    const Case cases[] = {
        {boundary - 100, 200},
        {boundary + 10, 5000},
        {size - 1500, 0},
        {boundary - 3000, (1 << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
        EXPECT_EQ(ShellMd5(path, c.offset, c.length), integrity.GetMD5(c.offset, c.length, 20480));
        EXPECT_EQ(ZlibCrc(path, c.offset, c.length == 0 ? size - c.offset : c.length),
                  integrity.GetCRC32(c.offset, c.length, 20480));
    }

    // A whole-file length above 4 GiB (would wrap in a 32-bit length).
    EXPECT_EQ(ShellMd5(path, 0, 0), integrity.GetMD5(0, 0, 20480));
    EXPECT_EQ(ZlibCrc(path, 0, size), integrity.GetCRC32(0, size, 20480));
}

}  // namespace
