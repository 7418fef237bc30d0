// One held slice of a relay file: the bytes the uploader delivered, kept in a slice file
// ("<file name>.<end offset>" in the transfer folder) until the downloader has them. The
// relay makes the slice file itself (O_EXCL: a name already there fails the push), reads
// only the part of it that it wrote, and removes only a file it made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/core/CCorvaneFile.h"

class CViaTransferSliceInfo {
public:
    // The relay's held bytes, counted by every slice of the store.
    typedef std::shared_ptr<std::atomic<uint64_t>> HeldCount;

    // folder: the transfer folder (UTF-8) the slice file lives in; held: the store's count
    // of held bytes (may be empty).
    CViaTransferSliceInfo(const std::wstring& transferId, const std::wstring& fileName, uint64_t start, uint64_t end,
                          const std::string& folder, HeldCount held = HeldCount());
    ~CViaTransferSliceInfo();
    CViaTransferSliceInfo(const CViaTransferSliceInfo&) = delete;
    CViaTransferSliceInfo& operator=(const CViaTransferSliceInfo&) = delete;

    uint64_t GetStartOffset() const { return m_start; }
    uint64_t GetEndOffset() const { return m_end; }
    // Bytes the slice holds when complete (end - start + 1, saturating).
    uint64_t GetSliceLength() const;
    const std::string& GetSliceFilePath() const { return m_path; }

    // Writes the bytes at position (counted from the slice's start). The position may not
    // lie past the bytes held (no gap) and nothing is written past the slice's end: false
    // then, on a failed write, when the slice file's name was already taken, and once the
    // slice is cleared. The receive length grows by what was written beyond it.
    bool PushTransferBuffer(uint64_t position, const char* data, uint64_t length);
    // Reads up to max bytes held at position into buffer: the count, 0 when nothing is
    // held there yet, -1 when the slice file cannot be read or the relay never wrote the
    // bytes there (those a resume text says the downloader has).
    int64_t GetTransferBuffer(uint64_t position, char* buffer, uint64_t max);
    // Bytes of the slice file the relay wrote (what counts as held).
    uint64_t GetHeldBytes() const;
    // Waits until bytes are held at position (a push wakes it), at most the time given.
    void WaitForBytes(uint64_t position, std::chrono::milliseconds timeout);
    // The downloader has the bytes before position (the send length never goes back).
    void AddSendLength(uint64_t position);

    uint64_t GetReceiveLength() const;
    uint64_t GetSendLength() const;
    // The downloader's resume text: the slice continues at length, and the bytes before it
    // are not held (nothing may have been written yet).
    void SetResumedLength(uint64_t length);
    void SetSendLength(uint64_t length);
    bool IsUploadCompleted() const;
    bool IsDownloadCompleted() const;
    // true closes the writer (the uploader is done with the slice).
    void IsUploadCompleted(bool flag);
    // true closes the reader.
    void IsDownloadCompleted(bool flag);
    // Deletes the slice file's name when the relay made the file; its space is freed when
    // the slice is destroyed (which can then wait until an answer is out: freeing megabytes
    // of pages takes a while). No more bytes are taken or served afterwards.
    void ClearTransferBuffer();
    // What the uploader's resume text says of the slice: the bytes received and whether the
    // downloader has them all; false (nothing said) once the uploader is done with it.
    bool GetResumeState(uint64_t& received, bool& downloaded) const;

private:
    void CloseWriter();
    void CloseReader();

    const std::wstring m_transferId;
    const std::wstring m_fileName;
    const uint64_t m_start;
    const uint64_t m_end;
    const std::string m_path;
    const HeldCount m_held;
    mutable std::mutex m_lock;         // lengths, flags and both handles
    std::condition_variable m_pushed;  // with m_lock: the receive length grew
    uint64_t m_receiveLength;
    uint64_t m_heldFrom;  // the slice file holds what the relay wrote from here to the receive length
    uint64_t m_sendLength;
    bool m_uploadCompleted;
    bool m_downloadCompleted;
    bool m_created;  // the relay made the slice file
    bool m_cleared;
    CCorvaneFile m_writer;
    CCorvaneFile m_reader;
};
