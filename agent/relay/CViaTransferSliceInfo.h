// One held slice of a relay file: the bytes the uploader delivered, kept in a slice file
// ("<file name>.<end offset>" in the transfer folder) until the downloader has them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/core/CCorvaneFile.h"
#include "common/core/CorvJson.h"

class CViaTransferSliceInfo {
public:
    // folder: the transfer folder (UTF-8) the slice file lives in.
    CViaTransferSliceInfo(const std::wstring& transferId, const std::wstring& fileName, uint64_t start, uint64_t end,
                          const std::string& folder);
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
    // then, and on a failed write. The receive length grows by what was written beyond it.
    bool PushTransferBuffer(uint64_t position, const char* data, uint64_t length);
    // Reads up to max bytes held at position into buffer: the count, 0 when nothing is
    // held there yet, -1 when the slice file cannot be read.
    int64_t GetTransferBuffer(uint64_t position, char* buffer, uint64_t max);
    // Waits until bytes are held at position (a push wakes it), at most the time given.
    void WaitForBytes(uint64_t position, std::chrono::milliseconds timeout);
    // The downloader has the bytes before position (the send length never goes back).
    void AddSendLength(uint64_t position);

    uint64_t GetReceiveLength() const;
    uint64_t GetSendLength() const;
    void SetReceiveLength(uint64_t length);
    void SetSendLength(uint64_t length);
    bool IsUploadCompleted() const;
    bool IsDownloadCompleted() const;
    // true closes the writer (the uploader is done with the slice).
    void IsUploadCompleted(bool flag);
    // true closes the reader.
    void IsDownloadCompleted(bool flag);
    // Deletes the slice file's name; its space is freed when the slice is destroyed (which
    // can then wait until an answer is out: freeing megabytes of pages takes a while).
    void ClearTransferBuffer();
    // Appends {"transferStartOffset","transferEndOffset","totalTransferBytes","transferCompleted"}.
    void GetResumeViaTransferSliceInfo(WValue& array, WAllocator& allocator) const;

private:
    void CloseWriter();
    void CloseReader();

    const std::wstring m_transferId;
    const std::wstring m_fileName;
    const uint64_t m_start;
    const uint64_t m_end;
    const std::string m_path;
    mutable std::mutex m_lock;         // lengths, flags and both handles
    std::condition_variable m_pushed;  // with m_lock: the receive length grew
    uint64_t m_receiveLength;
    uint64_t m_sendLength;
    bool m_uploadCompleted;
    bool m_downloadCompleted;
    CCorvaneFile m_writer;
    CCorvaneFile m_reader;
};
