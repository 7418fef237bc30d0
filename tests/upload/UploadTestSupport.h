// Shared pieces of the upload pipeline tests (header only): a job against the fixture
// server with real files, and checks of what the fixture assembled.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include "common/core/CPropertyDataBase.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CAdditionFileInfo.h"
#include "common/datamodel/CAdditionFileInfoQueue.h"
#include "common/datamodel/CEncryptFileInfo.h"
#include "common/datamodel/CFileInfoList.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CSpeedCheckData.h"
#include "common/upload/CUploadManagerThread.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestTransferJob.h"
#include "tests/support/TestUtil.h"

namespace uploadtest {

// The array is static, so the pointer stays valid after the call. AddFile and AddPath both use
// this key with IV(), so a test can decrypt what was stored with the same pair.
inline const unsigned char* Key()
{
    static const unsigned char key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    return key;
}
inline const unsigned char* IV()
{
    static const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    return iv;
}

const eTransferMode kPlain = static_cast<eTransferMode>(0);
const eTransferMode kEncrypt = static_cast<eTransferMode>(1);
// The modes are given by number. AddFile relies on kEncrypt yielding a record that can be cast to
// CEncryptFileInfo.
const eTransferMode kCompress = static_cast<eTransferMode>(2);

// Deterministic, partly compressible bytes.
inline std::string Bytes(std::size_t length, unsigned seed = 1)
{
    std::string out(length, '\0');
    // Unsigned 32-bit arithmetic wraps, so a seed gives the same bytes on every platform.
    uint32_t x = seed * 2654435761u + 7;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of 64 bytes alternate: 0 to 63 come from the generator, 64 to 127 are letters,
        // starting with 'm' as 64 % 26 is 12. The top byte is taken because the low bits of such a
        // generator repeat quickly.
        out[i] = (i / 64) % 2 ? static_cast<char>('a' + (i % 26)) : static_cast<char>(x >> 24);
    }
    return out;
}

// Decrypts a whole AES-256-CBC text in one go and strips its padding. A length that isn't a
// multiple of 16 or broken padding gives "<bad>".
inline std::string DecryptCbc(const std::string& cipher, const unsigned char* key, const unsigned char* iv)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_DecryptUpdate may write up to one block more than its input, so the buffer has spare
    // room.
    std::string out(cipher.size() + 32, '\0');
    int a = 0, b = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &a,
                                reinterpret_cast<const unsigned char*>(cipher.data()),
                                static_cast<int>(cipher.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return "<bad>";
    // Drops the padding and the spare room: for 5 plain bytes in one block, a is 0 and b is 5.
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

inline uint32_t Le32(const std::string& s, std::size_t at)
{
    // Each byte becomes unsigned before widening; a negative char would otherwise set all the
    // higher bits. The caller makes sure that four bytes exist at the offset.
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
inline uint32_t Le16(const std::string& s, std::size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// Inflates the single entry of an archive made by the pipeline, checking its headers;
// "<bad>" when it is not a well-formed single-entry archive.
inline std::string InflateZipEntry(const std::string& zip)
{
    if (zip.size() < 30 + 46 + 22 || Le32(zip, 0) != 0x04034b50)
        return "<bad>";
    // The data follows the 30-byte local header and the name, so a 5-letter name puts it at 35. An
    // extra field isn't added here and makes the size check below fail.
    const std::size_t local = 30 + Le16(zip, 26);
    // The end record must be the last 22 bytes, so an archive with a trailing comment is rejected.
    const std::size_t end = zip.size() - 22;
    if (Le32(zip, end) != 0x06054b50)
        return "<bad>";
    const uint32_t cdOffset = Le32(zip, end + 16);
    if (cdOffset > end || Le32(zip, cdOffset) != 0x02014b50)
        return "<bad>";
    const uint32_t compressed = Le32(zip, cdOffset + 20);
    // The data must end exactly where the central directory starts, which also rules out a second
    // entry or a data descriptor.
    if (local + compressed != cdOffset)
        return "<bad>";
    std::string out;
    // With no input, inflate would report an error, so empty data is answered before it.
    if (compressed == 0)
        return out;
    z_stream zs{};
    // Negative window bits mean raw deflate, as zip entries carry no zlib header.
    if (inflateInit2(&zs, -15) != Z_OK)
        return "<bad>";
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + local));
    zs.avail_in = compressed;
    char buffer[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Input that ends too early also lands here, as inflate then returns Z_BUF_ERROR, so the
        // loop can't spin.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return "<bad>";
        }
        out.append(buffer, sizeof(buffer) - zs.avail_out);
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

// The resume data lies below the test's own folder, so runs given the same folder share it.
// Retries follow without a delay.
inline std::shared_ptr<CPropertyDataBase> Settings(const testutil::FixtureServer& server, const testutil::TempDir& dir,
                                                   int sessions, int64_t sliceSize)
{
    auto settings = testutil::MakeTestSettings(server.Url("/server"), sessions);
    settings->IsHighSpeed(true);
    settings->SetUploadSliceSize(sliceSize);
    settings->SetResumeInfoPath(Utf8ToWide(dir.file("resume")));
    settings->SetRetryTransferCount(3);
    settings->SetRetryTransferDelay(0);
    return settings;
}

// One upload run. The file list is shared, so a test can keep it after this object is gone and
// hand it to a second Job to resume.
struct Job {
    std::shared_ptr<CPropertyDataBase> settings;
    boost::shared_ptr<CFileInfoList> files;
    boost::shared_ptr<CAdditionFileInfoQueue> queue;
    boost::shared_ptr<CUploadManagerThread> manager;
    std::unique_ptr<testutil::TestTransferJob> job;

    explicit Job(const std::shared_ptr<CPropertyDataBase>& s,
                 boost::shared_ptr<CFileInfoList> list = boost::shared_ptr<CFileInfoList>())
        : settings(s),
          files(list ? list : boost::shared_ptr<CFileInfoList>(new CFileInfoList())),
          queue(new CAdditionFileInfoQueue())
    {
        files->IsFinishAdditionFile(true);
        manager.reset(new CUploadManagerThread(settings, files, queue, CSpeedCheckData(), nullptr));
        // Takes a raw pointer to the manager, so it is built after it and must be released first.
        job.reset(new testutil::TestTransferJob(manager.get()));
    }
    // Also covers a test left early by a failed ASSERT: the manager's thread is stopped and joined
    // before the job object goes.
    ~Job()
    {
        if (manager) {
            manager->Terminate(false);
            manager->join();
        }
        job.reset();
    }

    // A record for a local file, as a job builds it.
    CUploadFileInfoPtr AddFile(const std::string& path, const std::string& url, eTransferMode mode = kPlain)
    {
        CUploadFileInfoPtr file = CFileInfoList::CreateUploadFileInfo(mode, Key(), IV());
        file->SetUniqueId(CreateUUIDString());
        file->SetURL(Utf8ToWide(url));
        // A path without a slash is used whole, since npos + 1 is 0.
        file->SetFileName(Utf8ToWide(path.substr(path.rfind('/') + 1)));
        file->SetFilePath(Utf8ToWide(path));
        const uint64_t size = testutil::ReadFile(path).size();
        file->SetFileSize(size);
        // CBC padding always adds 1 to 16 bytes: 100 becomes 112, and 96 becomes 112 too. An empty
        // file gets no encrypted size.
        if (mode == kEncrypt && size > 0)
            boost::dynamic_pointer_cast<CEncryptFileInfo>(file)->SetEncryptFileSize(size + 16 - size % 16);
        files->InsertFileInfo(file);
        return file;
    }
    // Unlike AddFile, this queues only the path and builds no record; the key and IV are set in
    // every mode.
    void AddPath(const std::string& path, const std::string& url, eTransferMode mode = kPlain)
    {
        boost::shared_ptr<CAdditionFileInfo> item(new CAdditionFileInfo(Utf8ToWide(url), Utf8ToWide(path), mode));
        item->SetEncryptKey(Key());
        item->SetEncryptIV(IV());
        queue->Push(item);
    }
    bool Start() { return manager->Run(false, false); }
    // True means that the run ended in time, not that it succeeded; EndState tells which end it
    // was. After a timeout the thread is left running for the destructor to stop.
    bool RunToEnd(std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        if (!Start())
            return false;
        const bool ended = job->WaitForEnd(timeout);
        if (ended)
            manager->join();
        return ended;
    }
    // The first ending event wins, so a later one doesn't show.
    std::string EndState() const
    {
        for (const std::string& e : job->Events())
            if (e == "completed" || e == "cancel" || e == "pause" || e == "error")
                return e;
        return "none";
    }
};

}  // namespace uploadtest
