// attachFile's answer, attachFileCompleted (sizes, decryption, whole-file digests), the
// decryption of a received file and execute.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <vector>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include "agent/receive/CCorvServerModule.h"
#include "agent/receive/ReceivePaths.h"
#include "common/core/CCorvIntegrity.h"
#include "common/core/CorvUtility.h"

namespace {

bool WriteAll(CCorvaneFile& file, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const int written = file.Write(data, static_cast<uint32_t>(size > (1u << 30) ? (1u << 30) : size));
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool StoredSize(const std::string& path, uint64_t& size)
{
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

// The two size items of a failed size check, or the missing-file item.
std::wstring SizeItems(bool exists, uint64_t found, const std::wstring& required)
{
    if (!exists)
        return receive::Item(L"exist_file", L"false");
    return receive::Item(L"file_size", std::to_wstring(found)) + receive::Item(L"check_file_size", required);
}

// AES-256-CBC decryption of source into destination (an existing file, emptied), PKCS #7
// padding removed; streamed in 1 MiB blocks. False on a read or write failure, a length
// that is not whole blocks, or bad padding.
bool DecryptStream(const unsigned char* key, const unsigned char* iv, const std::string& source,
                   const std::string& destination)
{
    constexpr size_t kBlock = CryptoPP::AES::BLOCKSIZE;
    constexpr size_t kStep = 1 << 20;
    CCorvaneFile in(source, O_RDONLY | O_CLOEXEC);
    CCorvaneFile out(destination, O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = in.IsOpen() && out.IsOpen();
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key, 32, iv);
    std::vector<unsigned char> buffer(kStep + kBlock);
    size_t held = 0;  // bytes read and not yet decrypted
    uint64_t total = 0;
    while (ok) {
        const int got = in.Read(buffer.data() + held, static_cast<uint32_t>(kStep));
        if (got < 0) {
            ok = false;
            break;
        }
        held += static_cast<size_t>(got);
        total += static_cast<uint64_t>(got);
        if (got == 0)
            break;
        // Keep the last whole block (it may carry the padding) and any partial one.
        size_t ready = held - held % kBlock;
        ready = ready >= kBlock ? ready - kBlock : 0;
        if (ready == 0)
            continue;
        cipher.ProcessData(buffer.data(), buffer.data(), ready);
        ok = WriteAll(out, buffer.data(), ready);
        std::memmove(buffer.data(), buffer.data() + ready, held - ready);
        held -= ready;
    }
    if (ok && (total == 0 || held != kBlock))
        ok = false;
    if (ok) {
        cipher.ProcessData(buffer.data(), buffer.data(), kBlock);
        const unsigned pad = buffer[kBlock - 1];
        ok = pad >= 1 && pad <= kBlock;
        for (unsigned i = 0; ok && i < pad; ++i)
            ok = buffer[kBlock - 1 - i] == pad;
        ok = ok && WriteAll(out, buffer.data(), kBlock - pad);
    }
    if (in.IsOpen())
        in.Close();
    if (out.IsOpen() && !out.Close())
        ok = false;
    return ok;
}

}  // namespace

std::wstring CCorvServerModule::AttachFile()
{
    const std::wstring sizeText = GetValue(L"_filesize");
    const std::wstring startText = GetValue(L"_integrity_start_offset");
    const std::wstring endText = GetValue(L"_integrity_end_offset");
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t fileSize = 0;
    if (!receive::ParseSize(startText.empty() ? GetValue(L"_start_offset") : startText, start) ||
        !receive::ParseSize(endText.empty() ? GetValue(L"_end_offset") : endText, end) ||
        !receive::ParseSize(sizeText, fileSize) || end < start) {
        m_fileCode = L"0002";
        return receive::Item(L"file_code", m_fileCode);
    }
    if (fileSize != 0 && GetValue(L"_disableIO") != L"1") {
        // A path outside the destination folder has no digest: it differs. So does a range
        // with bytes never written (a hole): it is not read.
        const std::string path = InsidePath(GetValue(L"_serverpath"));
        const uint64_t length = receive::SaturatingAdd(end - start, 1);
        const std::wstring crc = GetValue(L"_crc32");
        const std::wstring md5 = GetValue(L"_md5");
        if ((!crc.empty() || !md5.empty()) && !path.empty() && !CCorvaneFile::FullyStored(path, start, length)) {
            m_fileCode = L"0003";
        } else if (!crc.empty()) {
            if (path.empty() || crc != CCorvIntegrity(Utf8ToWide(path)).GetCRC32(start, length, DIGEST_BLOCK_SIZE))
                m_fileCode = L"0003";
        } else if (!md5.empty()) {
            if (path.empty() || md5 != CCorvIntegrity(Utf8ToWide(path)).GetMD5(start, length, DIGEST_BLOCK_SIZE))
                m_fileCode = L"0003";
        }
    }
    std::wstring answer = receive::Item(L"file_code", m_fileCode);
    if (m_fileCode == L"0000") {
        answer += receive::Item(L"file_index", GetValue(L"_index")) +
                  receive::Item(L"file_origfilename", GetValue(L"_orig_filename")) +
                  receive::Item(L"file_savefilename", GetValue(L"_new_filename")) +
                  receive::Item(L"file_filesize", sizeText) +
                  receive::Item(L"file_clientpath", GetValue(L"_clientpath")) +
                  receive::Item(L"file_savepath", GetValue(L"_serverpath")) +
                  receive::Item(L"file_componentname", GetValue(L"_componentname"));
    }
    return answer;
}

std::wstring CCorvServerModule::AttachFileCompleted()
{
    const std::wstring sizeText = GetValue(L"_filesize");
    const bool emptyFolder = GetValue(L"_empty_folder") == L"1";
    const bool disableIO = GetValue(L"_disableIO") == L"1";
    const bool encrypted = GetValue(L"_encrypt") == L"1";
    const bool compressed = GetValue(L"_compressed") == L"1";
    const std::wstring pathItem = receive::Item(L"file_Path", GetValue(L"_new_filename"));
    const std::wstring filePath = GetValue(L"_filepath");
    // Outside the destination folder counts as missing.
    const std::string path = disableIO ? std::string() : InsidePath(filePath);
    uint64_t expected = 0;
    const bool sizeKnown = receive::ParseSize(sizeText, expected);

    if (!sizeText.empty() && !emptyFolder && !disableIO) {
        // The file as stored: the archive of a compressed file, the ciphertext of an
        // encrypted one.
        std::wstring requiredText = sizeText;
        if (compressed)
            requiredText = GetValue(L"_compressedFileSize");
        else if (encrypted)
            requiredText = GetValue(L"_encryptFileSize");
        // A size that is absent or not a number counts as 0.
        uint64_t required = 0;
        if (!receive::ParseSize(requiredText, required))
            required = 0;
        uint64_t stored = 0;
        const bool exists = StoredSize(path, stored);
        if (!exists || stored != required) {
            m_fileCode = L"0002";
            return receive::Item(L"file_code", m_fileCode) + pathItem +
                   SizeItems(exists, stored, std::to_wstring(required));
        }
    }
    // The source's size and digests say nothing about an archive.
    if (GetValue(L"_isfolder") == L"0" && sizeKnown && expected != 0 && !disableIO && !compressed) {
        // Bytes never received (holes) are missing slices: nothing is decrypted or digested.
        uint64_t stored = 0;
        if (StoredSize(path, stored) && !CCorvaneFile::FullyStored(path)) {
            m_fileCode = L"0002";
            return receive::Item(L"file_code", m_fileCode) + pathItem +
                   SizeItems(true, CCorvaneFile::StoredBytes(path, 0, stored),
                             encrypted ? GetValue(L"_encryptFileSize") : sizeText);
        }
        if (encrypted && (path.empty() || !DecryptFile(Utf8ToWide(path), true))) {
            m_fileCode = L"0004";
            return receive::Item(L"file_code", m_fileCode) + pathItem + receive::Item(L"decrypt", L"error");
        }
        if (!emptyFolder) {
            uint64_t stored = 0;
            const bool exists = StoredSize(path, stored);
            if (!exists || stored != expected) {
                m_fileCode = L"0004";
                return receive::Item(L"file_code", m_fileCode) + pathItem + SizeItems(exists, stored, sizeText);
            }
        }
        const std::wstring crc = GetValue(L"_integrity_crc32");
        const std::wstring md5 = GetValue(L"_integrity_md5");
        const std::wstring wide = Utf8ToWide(path);
        if (!crc.empty()) {
            if (path.empty() || crc != CCorvIntegrity(wide).GetCRC32(0, 0, DIGEST_BLOCK_SIZE))
                m_fileCode = L"0003";
        } else if (!md5.empty()) {
            if (path.empty() || md5 != CCorvIntegrity(wide).GetMD5(0, 0, DIGEST_BLOCK_SIZE))
                m_fileCode = L"0003";
        }
    }
    return receive::Item(L"file_code", m_fileCode);
}

bool CCorvServerModule::DecryptFile(const std::wstring& path, bool removeEncrypted)
{
    const std::string plain = InsidePath(path);
    struct stat info;
    if (plain.empty() || stat(plain.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::string encrypted = plain + ".cvnen";
    {
        std::lock_guard<std::mutex> guard(m_existFileMutex);
        if (rename(plain.c_str(), encrypted.c_str()) != 0)
            return false;
        // The placeholder keeps the name taken while the file is decrypted.
        const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, CCorvaneFile::DEFAULT_MODE);
        if (fd >= 0)
            close(fd);
    }
    // Decrypted under a temporary name first: the file takes its name only when whole.
    std::string temporary;
    for (int n = 0; n < 100 && temporary.empty(); ++n) {
        const std::string candidate = plain + ".cvnde" + (n ? std::to_string(n) : std::string());
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CCorvaneFile::DEFAULT_MODE);
        if (fd >= 0) {
            close(fd);
            temporary = candidate;
        }
    }
    bool decrypted = false;
    if (!temporary.empty()) {
        try {
            // A wrong key or damaged data fails the padding check.
            decrypted = DecryptStream(m_encryptKey, m_encryptIV, encrypted, temporary);
        } catch (const std::exception&) {
            decrypted = false;
        }
    }
    if (!decrypted || rename(temporary.c_str(), plain.c_str()) != 0) {
        if (!temporary.empty())
            unlink(temporary.c_str());
        // The encrypted file goes back under its name (over the placeholder).
        rename(encrypted.c_str(), plain.c_str());
        receive::LogError("upload: decryption of " + plain + " failed; the encrypted file is kept");
        return false;
    }
    if (removeEncrypted && unlink(encrypted.c_str()) != 0)
        return false;
    return true;
}

std::wstring CCorvServerModule::Execute()
{
    const std::string path = FileToExecute(m_destPath);
    if (!path.empty() && !LaunchFile(Utf8ToWide(path)))
        m_fileCode = L"0002";
    return receive::Item(L"file_code", m_fileCode);
}
