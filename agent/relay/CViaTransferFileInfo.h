// One file of a held relay transfer: its slices by end offset, the empty placeholder file
// in the transfer folder, and the three progress flags of the two sides.
//
// A slice a downloader's resume text names is a compact row (ResumeRow) until the uploader
// continues it; only then, or once it is pushed to, is it a slice record with its file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/relay/PageAllocator.h"

class CViaTransferSliceInfo;

class CViaTransferFileInfo {
public:
    typedef std::shared_ptr<std::atomic<uint64_t>> HeldCount;

    // A file yields at most one slice record for every SMALLEST_RESUME_SLICE bytes of it
    // (rounded up): none for an empty file.
    static constexpr uint64_t SMALLEST_RESUME_SLICE = 4096;
    static uint64_t SliceLimit(uint64_t fileSize);

    // A slice named by a resume text.
    struct ResumeRow {
        uint64_t start;
        uint64_t end;
        uint64_t total;
        bool completed;
    };
    typedef std::vector<ResumeRow, PageAllocator<ResumeRow>> ResumeRows;
    // The rows of a downloader's resume text for a file of fileSize bytes, read as a stream
    // (no document is built), sorted by end offset, the first of each end offset: elements
    // that are not objects or whose offsets do not lie inside the file name no slice and are
    // left out, as is text that does not parse. False (nothing taken) as soon as the text
    // names more slices than the file's size allows (repeated ones too); the rest of the text
    // is not read then.
    static bool ReadResumeRows(const std::wstring& text, uint64_t fileSize, ResumeRows& rows);
    // The same for a text of UTF-8 bytes (as the field came in: no widened copy is made).
    static bool ReadResumeRows(const std::string& text, uint64_t fileSize, ResumeRows& rows);

    // The record; its placeholder is made by CreatePlaceholder.
    CViaTransferFileInfo(const std::wstring& transferId, const std::wstring& filePath, const std::wstring& fileName,
                         uint64_t fileSize, bool isFolder, const std::string& folder, HeldCount held = HeldCount());
    CViaTransferFileInfo(const CViaTransferFileInfo&) = delete;
    CViaTransferFileInfo& operator=(const CViaTransferFileInfo&) = delete;

    const std::wstring& GetTransferId() const { return m_transferId; }
    const std::wstring& GetFileName() const { return m_fileName; }
    uint64_t GetFileSize() const { return m_fileSize; }
    const std::string& GetPlaceholderPath() const { return m_placeholder; }

    // The slice record with this end offset (none for a slice only a resume text named).
    std::shared_ptr<CViaTransferSliceInfo> GetSlice(uint64_t end) const;
    // Makes the empty placeholder in the transfer folder (which exists); false when the
    // name is taken already or the file cannot be made.
    bool CreatePlaceholder();
    // The slice record with this end offset, made when missing (from the resume text's row
    // for it, else starting at start); null once the file is removed.
    std::shared_ptr<CViaTransferSliceInfo> GetOrCreateSlice(uint64_t start, uint64_t end);
    // Held bytes of the slice ending at end at fileOffset (as CViaTransferSliceInfo::
    // GetTransferBuffer): 0 when none yet (or no such slice), -1 when the offset lies
    // outside the slice or the bytes there were never written here.
    int64_t GetTransferBuffer(uint64_t end, uint64_t fileOffset, char* buffer, uint64_t max);
    void IsUploadCompletedSlice(uint64_t end, bool flag);
    void IsDownloadCompletedSlice(uint64_t end, bool flag);
    // Drops the slice, then deletes its slice file (ClearTransferBuffer); returns the slice
    // record (empty when there was none), whose last holder frees the file's space.
    std::shared_ptr<CViaTransferSliceInfo> RemoveViaTransferSlice(uint64_t end);
    // Slice records and rows.
    std::size_t GetSliceCount() const;
    // Removes the file: its slices (their slice files go), then the placeholder the relay
    // made. Nothing more is made for it afterwards.
    void RemoveFile();

    // The downloader's resume rows (ReadResumeRows): slices they name are kept as rows
    // (continued at what the downloader holds, none of it held here) or get their send
    // length and download flag from them. False, changing nothing, when the file would hold
    // more slices than its size allows, or once it is removed.
    bool LoadResumeViaTransferFileInfo(ResumeRows rows);
    // Resume text for the uploader; empty without slices. "<" is written \u003c, so the
    // text can stand inside an answer item.
    std::wstring GetResumeViaTransferFileInfo() const;

    bool IsGetFileInfo() const;
    void IsGetFileInfo(bool flag);
    bool IsUploadCompleted() const;
    void IsUploadCompleted(bool flag);
    bool IsDownloadCompleted() const;
    void IsDownloadCompleted(bool flag);

private:
    const std::wstring m_transferId;
    const std::wstring m_filePath;
    const std::wstring m_fileName;
    const uint64_t m_fileSize;
    const bool m_isFolder;
    const std::string m_folder;
    const std::string m_placeholder;
    const HeldCount m_held;
    mutable std::mutex m_flagLock;
    bool m_getFileInfo;
    bool m_uploadCompleted;
    bool m_downloadCompleted;
    static constexpr std::size_t NO_ROW = SIZE_MAX;
    // The index of the row ending at end; with m_sliceLock.
    std::size_t FindRow(uint64_t end) const;
    std::size_t SliceCount() const;  // with m_sliceLock
    // The held slice ending at end; where none is, onRow is called with the index of the row
    // ending there (if any) under m_sliceLock, and the result is empty.
    std::shared_ptr<CViaTransferSliceInfo> SliceOrRow(uint64_t end, const std::function<void(std::size_t)>& onRow);

    mutable std::shared_mutex m_sliceLock;
    std::map<uint64_t, std::shared_ptr<CViaTransferSliceInfo>> m_slices;
    // The rows resume texts named (33 bytes each), sorted by end offset, and their flags;
    // a row stays when a slice record takes its place, or the slice is removed.
    ResumeRows m_rows;                                        // with m_sliceLock
    std::vector<uint8_t, PageAllocator<uint8_t>> m_rowFlags;  // with m_sliceLock
    std::size_t m_pendingRows = 0;                            // with m_sliceLock: rows neither a record nor removed
    bool m_placeholderCreated = false;                        // with m_sliceLock
    bool m_removed = false;                                   // with m_sliceLock
};
