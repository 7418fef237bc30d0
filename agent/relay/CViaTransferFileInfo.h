// One file of a held relay transfer: its slices by end offset, the empty placeholder file
// in the transfer folder, and the three progress flags of the two sides.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

class CViaTransferSliceInfo;

class CViaTransferFileInfo {
public:
    // Makes the record with its placeholder in folder (the transfer folder, which exists).
    CViaTransferFileInfo(const std::wstring& transferId, const std::wstring& filePath, const std::wstring& fileName,
                         uint64_t fileSize, bool isFolder, const std::string& folder);
    CViaTransferFileInfo(const CViaTransferFileInfo&) = delete;
    CViaTransferFileInfo& operator=(const CViaTransferFileInfo&) = delete;

    const std::wstring& GetTransferId() const { return m_transferId; }
    const std::wstring& GetFileName() const { return m_fileName; }
    uint64_t GetFileSize() const { return m_fileSize; }
    const std::string& GetPlaceholderPath() const { return m_placeholder; }

    std::shared_ptr<CViaTransferSliceInfo> GetSlice(uint64_t end) const;
    // The slice with this end offset, made (starting at start) when missing.
    std::shared_ptr<CViaTransferSliceInfo> GetOrCreateSlice(uint64_t start, uint64_t end);
    // Drops the slice, then deletes its slice file (ClearTransferBuffer); returns the slice
    // (empty when there was none), whose last holder frees the file's space.
    std::shared_ptr<CViaTransferSliceInfo> RemoveViaTransferSlice(uint64_t end);
    std::size_t GetSliceCount() const;
    // Deletes the placeholder (slice files stay).
    void RemoveFile();

    // The downloader's resume text: slices it names are made (receive and send length at
    // what it holds) or get their send length and download flag from it. Text that does
    // not parse, and elements that are not objects or whose offsets do not fit the file,
    // are ignored.
    void LoadResumeViaTransferFileInfo(const std::wstring& text);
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
    mutable std::mutex m_flagLock;
    bool m_getFileInfo;
    bool m_uploadCompleted;
    bool m_downloadCompleted;
    mutable std::shared_mutex m_sliceLock;
    std::map<uint64_t, std::shared_ptr<CViaTransferSliceInfo>> m_slices;
};
