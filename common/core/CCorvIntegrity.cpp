/*
 * Computes an MD5 or a CRC-32 over a file or a byte range without holding it in memory. Both
 * methods pass a lambda to one shared reader, which feeds it chunk by chunk and reports whether
 * the whole range was read. Each call opens and closes the file itself, so an object keeps only
 * the path.
 */
#include "common/core/CCorvIntegrity.h"

#include "common/core/CCorvaneFile.h"
#include "common/core/CorvUtility.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Feeds `length` bytes from `offset` (0: to the end) to `consume`; false when
// the range cannot be read completely.
template <typename Consume>
bool ReadRange(const std::wstring& widePath, uint64_t offset, uint64_t length, int chunkSize, Consume consume)
{
    if (chunkSize <= 0)
        return false;
    std::string path = WideToUtf8(widePath);
    struct stat64 info;
    if (path.empty() || ::stat64(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;

    CCorvaneFile file(path, O_RDONLY);
    if (!file.IsOpen())
        return false;
    if (length == 0) {
        // Size of what was opened, not of what the path named before.
        int64_t size = file.Seek(0, SEEK_END);
        // An offset equal to the size passes: length becomes 0, the loop reads nothing, and the
        // result is that of empty input, for CRC-32 the text 0.
        if (size < 0 || offset > static_cast<uint64_t>(size)) {
            file.Close();
            return false;
        }
        length = static_cast<uint64_t>(size) - offset;
    }
    if (file.Seek(offset, SEEK_SET) < 0) {
        file.Close();
        return false;
    }

    std::vector<unsigned char> buffer(static_cast<size_t>(chunkSize));
    bool complete = true;
    while (length > 0) {
        // The minimum is taken in 64 bits before narrowing, so ranges over 4 GiB do not wrap.
        // Length 10000 with chunkSize 4096 asks for 4096, 4096 and 1808 bytes.
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(length, static_cast<uint64_t>(chunkSize)));
        int got = file.Read(buffer.data(), want);
        if (got <= 0) {  // read error, or the file ends inside the range
            complete = false;
            break;
        }
        consume(buffer.data(), static_cast<size_t>(got));
        length -= static_cast<uint64_t>(got);
    }
    file.Close();
    return complete;
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

CCorvIntegrity::CCorvIntegrity(const std::wstring& path) : m_path(path) {}

std::wstring CCorvIntegrity::GetMD5(uint64_t offset, uint64_t length, int chunkSize)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return std::wstring();
    bool fed = true;
    bool ok = ReadRange(m_path, offset, length, chunkSize, [&](const unsigned char* data, size_t size) {
        // The reader ignores what the lambda returns, so a failed update is remembered here and
        // checked once reading is over.
        if (EVP_DigestUpdate(ctx.get(), data, size) != 1)
            fed = false;
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!ok || !fed || EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 || digestLength != 16)
        return std::wstring();

    wchar_t text[33];
    // Each step writes two digits and a terminator that the next step overwrites; the last one
    // lands in text[32].
    for (unsigned int i = 0; i < 16; ++i)
        std::swprintf(text + 2 * i, 3, L"%02x", digest[i]);
    return std::wstring(text, 32);
}

std::wstring CCorvIntegrity::GetCRC32(uint64_t offset, uint64_t length, int chunkSize)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    bool ok = ReadRange(m_path, offset, length, chunkSize, [&](const unsigned char* data, size_t size) {
        crc = ::crc32(crc, data, static_cast<uInt>(size));
    });
    if (!ok)
        return std::wstring();
    return std::to_wstring(static_cast<unsigned long>(crc & 0xFFFFFFFFUL));
}
