#include "common/upload/CUploadCompressSlice.h"

#include <fcntl.h>
#include <ctime>
#include <vector>

#include <zlib.h>

#include "common/core/CorvUtility.h"
#include "common/datamodel/CCompressFileInfo.h"
#include "common/datamodel/CCompressFileSlice.h"
#include "common/upload/UploadUtil.h"

namespace {

void Put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xff);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}
void Put32(unsigned char* p, uint32_t v)
{
    Put16(p, v & 0xffff);
    Put16(p + 2, v >> 16);
}

// Writes all of data; false on a failed or stuck write.
bool WriteAll(CCorvaneFile& file, const unsigned char* data, std::size_t length)
{
    while (length > 0) {
        const uint32_t chunk = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        const int n = file.Write(data, chunk);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly length bytes unless the file ends; -1 on an error.
int64_t ReadFull(CCorvaneFile& file, unsigned char* buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const int n = file.Read(buffer + done, static_cast<uint32_t>(length - done));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int64_t>(done);
}

std::wstring ParentFolder(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos)
        return L".";
    if (slash == 0)
        return L"/";
    return path.substr(0, slash);
}

}  // namespace

CUploadCompressSlice::CUploadCompressSlice() {}

uint32_t CUploadCompressSlice::GetFileTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    const uint32_t time = static_cast<uint32_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
    const uint32_t date =
        static_cast<uint32_t>((local.tm_year + 1900 - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
    return date * 65536u + time;
}

uint32_t CUploadCompressSlice::MakeLocalHeader(unsigned char* b, const std::string& name, uint32_t uncompressedSize,
                                               uint32_t dosTime)
{
    Put32(b, 0x04034b50);
    Put16(b + 4, 20);
    Put16(b + 6, 0);
    Put16(b + 8, 8);
    Put16(b + 10, dosTime & 0xffff);
    Put16(b + 12, dosTime >> 16);
    Put32(b + 14, 0);
    Put32(b + 18, 0);
    Put32(b + 22, uncompressedSize);
    Put16(b + 26, static_cast<uint32_t>(name.size()));
    Put16(b + 28, 0);
    std::copy(name.begin(), name.end(), b + 30);
    return 30 + static_cast<uint32_t>(name.size());
}

uint32_t CUploadCompressSlice::MakeCentralDirectoryHeader(unsigned char* b, const std::string& name,
                                                          uint32_t uncompressedSize, uint32_t compressedSize,
                                                          uint32_t dosTime)
{
    Put32(b, 0x02014b50);
    Put16(b + 4, 20);
    Put16(b + 6, 20);
    Put16(b + 8, 0);
    Put16(b + 10, 8);
    Put16(b + 12, dosTime & 0xffff);
    Put16(b + 14, dosTime >> 16);
    Put32(b + 16, 0);
    Put32(b + 20, compressedSize);
    Put32(b + 24, uncompressedSize);
    Put16(b + 28, static_cast<uint32_t>(name.size()));
    Put16(b + 30, 0);
    Put16(b + 32, 0);
    Put16(b + 34, 0);
    Put16(b + 36, 0);
    Put32(b + 38, 0x20);
    Put32(b + 42, 0);
    std::copy(name.begin(), name.end(), b + 46);
    return 46 + static_cast<uint32_t>(name.size());
}

uint32_t CUploadCompressSlice::MakeEndCentralDirectoryHeaderHeader(unsigned char* b, uint16_t entries,
                                                                   uint32_t directorySize, uint32_t directoryOffset)
{
    Put32(b, 0x06054b50);
    Put16(b + 4, 0);
    Put16(b + 6, 0);
    Put16(b + 8, entries);
    Put16(b + 10, entries);
    Put32(b + 12, directorySize);
    Put32(b + 16, directoryOffset);
    Put16(b + 20, 0);
    return 22;
}

bool CUploadCompressSlice::ModifyLocalHeader(CCorvaneFile file, uint32_t value)
{
    if (!file.IsOpen() || file.Seek(18, SEEK_SET) < 0)
        return false;
    unsigned char bytes[4];
    Put32(bytes, value);
    return WriteAll(file, bytes, 4);
}

boost::shared_ptr<CCompressFileSlice> CUploadCompressSlice::Run(const boost::shared_ptr<CUploadFileInfo>& upload,
                                                                bool& last, bool& remade)
{
    boost::shared_ptr<CCompressFileInfo> file = boost::dynamic_pointer_cast<CCompressFileInfo>(upload);
    if (!file)
        return boost::shared_ptr<CCompressFileSlice>();
    m_source.Open(file->GetFilePath(), O_RDONLY);
    if (!file->IsFolder() && !m_source.IsOpen())
        return boost::shared_ptr<CCompressFileSlice>();
    const std::wstring folder = m_folder.empty() ? ParentFolder(file->GetFilePath()) : m_folder;
    if (!upload_util::MakePrivateDirectories(folder)) {
        m_source.Close();
        return boost::shared_ptr<CCompressFileSlice>();
    }
    const std::wstring piecePath = AppendPath(folder, Utf8ToWide(CreateUUIDString() + ".zip"));
    const uint64_t size = file->GetFileSize();

    boost::shared_ptr<CCompressFileSlice> slice;
    bool isNew = false;
    bool isLast = false;
    if (auto existing = boost::dynamic_pointer_cast<CCompressFileSlice>(file->GetNextTransferFileSlice(false))) {
        remade = true;
        m_remade = true;
        slice = existing;
        if (slice->GetCompressFilePath().empty())
            slice->SetCompressaFilePath(piecePath);
        if (size == 0)
            isLast = true;
    } else {
        uint64_t compressStart = 0, transferStart = 0;
        file->GetNextCompressStartOffset(compressStart, transferStart);
        if (compressStart != 0 && compressStart >= size) {
            last = true;
            m_source.Close();
            return boost::shared_ptr<CCompressFileSlice>();
        }
        slice.reset(new CCompressFileSlice());
        isNew = true;
        slice->SetCompressaFilePath(piecePath);
        slice->SetCompressStartOffset(compressStart);
        slice->SetTransferStartOffset(transferStart);
        if (size == 0) {
            isLast = true;
            slice->SetCompressEndOffset(0);
        } else {
            slice->SetCompressEndOffset(compressStart + static_cast<uint64_t>(file->GetSliceSize()) - 1);
        }
    }
    if (size != 0 && slice->GetCompressEndOffset() >= size - 1) {
        slice->SetCompressEndOffset(size - 1);
        isLast = true;
    }
    if (isLast)
        last = true;
    if (!CompressFileSlice(*file, slice, isLast)) {
        m_source.Close();
        return boost::shared_ptr<CCompressFileSlice>();
    }
    if (isNew)
        file->InsertFileSlices(slice);
    m_source.Close();
    return slice;
}

bool CUploadCompressSlice::CompressFileSlice(CCompressFileInfo& file, boost::shared_ptr<CCompressFileSlice>& slice,
                                             bool last)
{
    // A leftover piece of an earlier attempt is replaced, never appended to.
    CCorvaneFile piece(slice->GetCompressFilePath(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!piece.IsOpen())
        return false;
    z_stream zs{};
    if (deflateInit2_(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                      static_cast<int>(sizeof(z_stream))) != Z_OK) {
        piece.Close();
        return false;
    }
    std::vector<unsigned char> in(CHUNK_SIZE), out(CHUNK_SIZE), dictionary(DICTIONARY_SIZE);
    const std::string name = WideToUtf8(file.GetFileName());
    const uint64_t size = file.GetFileSize();
    const uint64_t S = slice->GetCompressStartOffset();
    const uint64_t E = slice->GetCompressEndOffset();
    // The running total starts from the deflate bytes before this slice: those that lie
    // between the local header and the slice's place in the archive. A slice made again
    // keeps the bytes of the slices already made after it.
    const uint64_t transferStart = slice->GetTransferStartOffset();
    const uint64_t header = S == 0 ? 30 + name.size() : file.GetLocaleHeaderSize();
    const uint64_t before = S == 0 || transferStart < header ? 0 : transferStart - header;
    uint64_t after = 0;
    if (m_remade && !last && slice->GetTransferEndOffset() >= transferStart) {
        const uint64_t piece = slice->GetTransferEndOffset() - transferStart + 1;
        const uint64_t deflated = S == 0 ? (piece > header ? piece - header : 0) : piece;
        const uint64_t known = file.GetHeaderCompressedSize();
        after = known > before + deflated ? known - before - deflated : 0;
    }
    uint32_t total = static_cast<uint32_t>(before);
    uint64_t written = transferStart;
    auto fail = [&]() {
        deflateEnd(&zs);
        piece.Close();
        return false;
    };
    if (S == 0) {
        const uint32_t dosTime = GetFileTime();
        file.SetFileModificationTime(dosTime);
        std::vector<unsigned char> header(30 + name.size());
        const uint32_t length = MakeLocalHeader(header.data(), name, static_cast<uint32_t>(size), dosTime);
        file.SetLocaleHeaderSize(length);
        if (!WriteAll(piece, header.data(), length))
            return fail();
        written += length;
    }
    bool finished = false;
    if (size != 0 && m_source.IsOpen() && E >= S) {
        uint64_t P = S;
        bool first = true;
        while (P <= E) {
            // Later chunks of the slice already have the preceding bytes in the window.
            if (first && P > DICTIONARY_SIZE) {
                if (m_source.Seek(P - DICTIONARY_SIZE, SEEK_SET) < 0 ||
                    ReadFull(m_source, dictionary.data(), DICTIONARY_SIZE) != static_cast<int64_t>(DICTIONARY_SIZE))
                    return fail();
                deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(DICTIONARY_SIZE));
            } else if (first && m_source.Seek(P, SEEK_SET) < 0) {
                return fail();
            }
            first = false;
            const uint64_t want = std::min<uint64_t>(CHUNK_SIZE, E - P + 1);
            const int64_t n = ReadFull(m_source, in.data(), static_cast<std::size_t>(want));
            if (n < 0)
                return fail();
            if (n == 0)
                break;
            const bool finish = last && P + static_cast<uint64_t>(n) > E;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(CHUNK_SIZE);
                if (deflate(&zs, finish ? Z_FINISH : Z_SYNC_FLUSH) == Z_STREAM_ERROR)
                    return fail();
                const std::size_t produced = CHUNK_SIZE - zs.avail_out;
                if (!WriteAll(piece, out.data(), produced))
                    return fail();
                total += static_cast<uint32_t>(produced);
                written += produced;
            } while (zs.avail_out == 0);
            finished = finish;
            P += static_cast<uint64_t>(n);
        }
    }
    if (last && !finished && size != 0) {
        // Close the deflate stream of a source that ended early.
        zs.next_in = in.data();
        zs.avail_in = 0;
        int rc;
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(CHUNK_SIZE);
            rc = deflate(&zs, Z_FINISH);
            if (rc == Z_STREAM_ERROR)
                return fail();
            const std::size_t produced = CHUNK_SIZE - zs.avail_out;
            if (!WriteAll(piece, out.data(), produced))
                return fail();
            total += static_cast<uint32_t>(produced);
            written += produced;
        } while (rc != Z_STREAM_END);
    }
    deflateEnd(&zs);
    file.SetHeaderCompressedSize(total + static_cast<uint32_t>(after));
    if (!last) {
        slice->SetTransferEndOffset(written - 1);
        piece.Close();
        return true;
    }
    std::vector<unsigned char> trailer(46 + name.size() + 22);
    const uint32_t cdLength = MakeCentralDirectoryHeader(trailer.data(), name, static_cast<uint32_t>(size), total,
                                                         file.GetFileModificationTime());
    const uint32_t endLength =
        MakeEndCentralDirectoryHeaderHeader(trailer.data() + cdLength, 1, cdLength, file.GetLocaleHeaderSize() + total);
    if (!WriteAll(piece, trailer.data(), cdLength + endLength)) {
        piece.Close();
        return false;
    }
    written += cdLength + endLength;
    file.SetCompressFileSize(written);
    slice->SetTransferEndOffset(written - 1);
    piece.Close();
    return true;
}
