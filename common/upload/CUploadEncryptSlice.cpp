#include "common/upload/CUploadEncryptSlice.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CEncryptFileSlice.h"
#include "common/upload/UploadUtil.h"

namespace {

std::wstring ParentFolder(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos)
        return L".";
    if (slash == 0)
        return L"/";
    return path.substr(0, slash);
}

// The source's extension with its dot, or nothing.
std::wstring Extension(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    const std::size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) || dot == slash + 1)
        return std::wstring();
    return path.substr(dot);
}

bool WriteAll(CCorvaneFile& file, const unsigned char* data, std::size_t length)
{
    while (length > 0) {
        const int n = file.Write(data, static_cast<uint32_t>(length));
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes of at most this size: the kernel copies much larger writes into the page cache
// markedly slower, and a small piece of output is still in cache when it is written.
constexpr std::size_t WRITE_SIZE = 262144;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Encrypts n bytes (a multiple of 16) on the context's chain.
bool EncryptWhole(EVP_CIPHER_CTX* ctx, const unsigned char* in, std::size_t n, unsigned char* out)
{
    int len = 0;
    return EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1 && static_cast<std::size_t>(len) == n;
}

// Encrypts the PKCS #7 padded block of the rest bytes (0 to 15) on the context's chain.
bool EncryptPaddedBlock(EVP_CIPHER_CTX* ctx, const unsigned char* in, std::size_t rest, unsigned char* out)
{
    unsigned char block[16];
    if (rest > 0)
        std::memcpy(block, in, rest);
    std::memset(block + rest, static_cast<int>(16 - rest), 16 - rest);
    return EncryptWhole(ctx, block, 16, out);
}

}  // namespace

CUploadEncryptSlice::CUploadEncryptSlice()
{
    std::memset(m_iv, 0, sizeof(m_iv));
    std::memset(m_key, 0, sizeof(m_key));
}

CUploadEncryptSlice::~CUploadEncryptSlice()
{
    // Key material does not outlive the object.
    volatile unsigned char* key = m_key;
    for (std::size_t i = 0; i < sizeof(m_key); ++i)
        key[i] = 0;
}

void CUploadEncryptSlice::SetEncryptKey(const unsigned char* key)
{
    if (key)
        std::memcpy(m_key, key, sizeof(m_key));
}

void CUploadEncryptSlice::SetEncryptIV(const unsigned char* iv)
{
    if (iv)
        std::memcpy(m_iv, iv, sizeof(m_iv));
}

boost::shared_ptr<CEncryptFileSlice> CUploadEncryptSlice::Run(const boost::shared_ptr<CUploadFileInfo>& upload,
                                                              bool& last, bool& existing)
{
    boost::shared_ptr<CEncryptFileInfo> file = boost::dynamic_pointer_cast<CEncryptFileInfo>(upload);
    if (!file)
        return boost::shared_ptr<CEncryptFileSlice>();
    m_source.Open(file->GetFilePath(), O_RDONLY);
    if (!file->IsFolder() && !m_source.IsOpen())
        return boost::shared_ptr<CEncryptFileSlice>();
    const std::wstring folder = m_folder.empty() ? ParentFolder(file->GetFilePath()) : m_folder;
    if (!upload_util::MakePrivateDirectories(folder)) {
        m_source.Close();
        return boost::shared_ptr<CEncryptFileSlice>();
    }
    const std::wstring piecePath = AppendPath(folder, Utf8ToWide(CreateUUIDString()) + Extension(file->GetFilePath()));
    const uint64_t size = file->GetFileSize();

    boost::shared_ptr<CEncryptFileSlice> slice;
    bool isNew = false;
    bool isLast = false;
    uint64_t start = 0;
    if (auto old = boost::dynamic_pointer_cast<CEncryptFileSlice>(file->GetNextTransferFileSlice(false))) {
        existing = true;
        slice = old;
        start = slice->GetTransferStartOffset();
        isLast = size == 0 || slice->GetEncryptEndOffset() >= size - 1;
        slice->RemoveEncryptFile();
    } else {
        start = file->GetNextTransferStartOffset();
        if (start != 0 && start >= size) {
            last = true;
            m_source.Close();
            return boost::shared_ptr<CEncryptFileSlice>();
        }
        slice.reset(new CEncryptFileSlice());
        isNew = true;
        slice->SetTransferStartOffset(start);
        slice->SetEncryptStartOffset(start);
        uint64_t end = 0;
        if (size == 0) {
            isLast = true;
        } else {
            end = start + static_cast<uint64_t>(file->GetSliceSize()) - 1;
            if (end >= size - 1) {
                end = size - 1;
                isLast = true;
            }
        }
        slice->SetEncryptEndOffset(end);
        slice->SetTransferEndOffset(end);
    }
    if (isLast)
        last = true;
    const CIVBytes iv = file->GetNextEncryptIV(start);
    slice->SetEncryptFilePath(piecePath);
    slice->SetBeginningEncryptIV(iv.data());
    if (size != 0 && !EncryptFileSlice(m_key, slice, isLast)) {
        m_source.Close();
        return boost::shared_ptr<CEncryptFileSlice>();
    }
    if (isNew)
        file->InsertFileSlices(slice);
    m_source.Close();
    return slice;
}

bool CUploadEncryptSlice::EncryptFileSlice(const unsigned char* key, boost::shared_ptr<CEncryptFileSlice>& slice,
                                           bool last)
{
    const std::wstring path = slice->GetEncryptFilePath();
    const uint64_t start = slice->GetTransferStartOffset();
    const uint64_t end = slice->GetEncryptEndOffset();
    CIVBytes current = slice->GetBeginningEncryptIV();
    CCorvaneFile piece(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!piece.IsOpen())
        return false;
    // One context per slice, without padding: it carries the CBC chain from read to read.
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, current.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        piece.Close();
        return false;
    }
    std::vector<unsigned char> in(READ_SIZE), out(READ_SIZE + 16);
    if (m_source.Seek(start, SEEK_SET) < 0) {
        piece.Close();
        return false;
    }
    uint64_t position = start;
    std::size_t lastRead = 0;
    bool haveOutput = false;
    bool paddedDone = false;  // out holds the padded block of the last read
    while (position <= end) {
        const uint64_t want = std::min<uint64_t>(READ_SIZE, end - position + 1);
        int got = 0;
        while (static_cast<uint64_t>(got) < want) {
            const int r = m_source.Read(in.data() + got, static_cast<uint32_t>(want - got));
            if (r <= 0)
                break;
            got += r;
        }
        if (got <= 0)
            break;
        const std::size_t n = static_cast<std::size_t>(got);
        const std::size_t whole = n - n % 16;
        for (std::size_t offset = 0; offset < whole; offset += WRITE_SIZE) {
            const std::size_t chunk = std::min(WRITE_SIZE, whole - offset);
            if (!EncryptWhole(ctx.get(), in.data() + offset, chunk, out.data() + offset) ||
                !WriteAll(piece, out.data() + offset, chunk)) {
                piece.Close();
                return false;
            }
        }
        paddedDone = n != whole;
        if (paddedDone) {
            // A read that ends inside a block: its first bytes of the padded block are written,
            // and the chain goes on from the 16 output bytes that end at n.
            if (!EncryptPaddedBlock(ctx.get(), in.data() + whole, n - whole, out.data() + whole) ||
                !WriteAll(piece, out.data() + whole, n - whole)) {
                piece.Close();
                return false;
            }
            std::memcpy(current.data(), out.data() + (n >= 16 ? n - 16 : 0), 16);
            if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, current.data()) != 1) {
                piece.Close();
                return false;
            }
        } else {
            std::memcpy(current.data(), out.data() + n - 16, 16);
        }
        lastRead = n;
        haveOutput = true;
        position += n;
        if (n < want)
            break;
    }
    uint64_t padding = 0;
    if (last && haveOutput) {
        padding = 16 - lastRead % 16;
        if (!paddedDone && !EncryptPaddedBlock(ctx.get(), nullptr, 0, out.data() + lastRead)) {
            piece.Close();
            return false;
        }
        if (!WriteAll(piece, out.data() + lastRead, static_cast<std::size_t>(padding))) {
            piece.Close();
            return false;
        }
        // The chaining value after the padding block (not used by a following slice).
    }
    piece.Close();
    if (position <= end) {
        // The source ended early: the piece would not be the file's encryption.
        return false;
    }
    slice->SetTransferEndOffset(end + padding);
    slice->SetEncryptIV(current.data());
    return true;
}
