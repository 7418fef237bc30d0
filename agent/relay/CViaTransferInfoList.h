// The relay store: every held relay transfer by id, shared by the relay requests of all
// server workers. Slice bytes live in slice files under the relay's destination folder
// ("<dest>/<transfer id>/<file name>.<end offset>", files 0600 in 0700 folders), never in
// memory. Ids and names are checked by the caller (plain names only).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class CViaTransferInfo;
class CViaTransferFileInfo;
class CViaTransferSliceInfo;

// Relay answer codes.
inline constexpr const wchar_t* WAIT_TRANSFER_ERROR = L"0007";
inline constexpr const wchar_t* SEND_TIME_OUT_ERROR = L"0008";
inline constexpr const wchar_t* REMOVE_VIATRANSFERFILEINFO_ERROR = L"0010";

class CViaTransferInfoList {
public:
    typedef std::function<boost::posix_time::ptime()> Clock;

    static std::shared_ptr<CViaTransferInfoList> Instance();
    // Empties the store (files stay on disk); a later Instance starts a new one.
    static void FreeInstance();
    // Local time with microseconds, or the clock a test set (empty: the real one).
    static boost::posix_time::ptime Now();
    static void SetClock(Clock clock);

    // destRoot: the resolved destination folder (UTF-8), never empty.
    void PushViaTransferInfo(const std::string& destRoot, const std::wstring& transferId);
    // Makes the missing transfer and file records, then applies the downloader's resume
    // text. False when the transfer folder cannot be made.
    bool PushViaTransferFileInfo(const std::string& destRoot, const std::wstring& transferId,
                                 const std::wstring& filePath, const std::wstring& fileName, uint64_t fileSize,
                                 bool isFolder, const std::wstring& resumeText);
    // Stores bytes of the slice ending at end, at fileOffset of the file; the slice is made
    // (starting at start) when missing. False when the file is not held, the offset lies
    // before the slice, past what it holds or the bytes pass its end, or the write failed.
    bool PushTransferSlice(const std::wstring& transferId, const std::wstring& fileName, uint64_t start, uint64_t end,
                           uint64_t fileOffset, const char* data, uint64_t length);
    // Held bytes of that slice at fileOffset: count, 0 when none yet (or no such slice),
    // -1 when the offset lies outside the slice or the slice file cannot be read.
    int64_t GetTransferBuffer(const std::wstring& transferId, const std::wstring& fileName, uint64_t end,
                              uint64_t fileOffset, char* buffer, uint64_t max);
    // The downloader has the slice's bytes before fileOffset.
    void AddSendLength(const std::wstring& transferId, const std::wstring& fileName, uint64_t end, uint64_t fileOffset);

    bool ExistViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName) const;
    std::shared_ptr<CViaTransferFileInfo> GetFile(const std::wstring& transferId, const std::wstring& fileName) const;
    bool IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName) const;
    void IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName, bool flag);
    bool IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName) const;
    void IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName, bool flag);
    bool IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName) const;
    void IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName,
                                                bool flag);
    void IsUploadCompletedViaTransferSlice(const std::wstring& transferId, const std::wstring& fileName, uint64_t end,
                                           bool flag);
    void IsDownloadCompletedViaTransferSlice(const std::wstring& transferId, const std::wstring& fileName, uint64_t end,
                                             bool flag);
    void RemoveViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName);
    // The removed slice (see CViaTransferFileInfo::RemoveViaTransferSlice).
    std::shared_ptr<CViaTransferSliceInfo> RemoveViaTransferSlice(const std::wstring& transferId,
                                                                  const std::wstring& fileName, uint64_t end);
    void SetPreviousReceiveTime(const std::wstring& transferId);
    void SetPreviousSendTime(const std::wstring& transferId);
    bool ReceiveTimeOut(const std::wstring& transferId) const;
    bool SendTimeOut(const std::wstring& transferId) const;
    std::wstring GetResumeViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName) const;

    // Waiting readers: a count raised by every slice made by a push, every file record made
    // or resumed, every download completion and by NotifyData, and a wait for it to pass a
    // seen value (at most the time given).
    uint64_t GetDataGeneration() const;
    void WaitForData(uint64_t seen, std::chrono::milliseconds timeout) const;
    void NotifyData();
    // A GET's wait for bytes of the slice ending at end at fileOffset: on the slice once it
    // exists (its pushes wake it), else for the count to pass seen.
    void WaitForSliceData(const std::wstring& transferId, const std::wstring& fileName, uint64_t end,
                          uint64_t fileOffset, uint64_t seen, std::chrono::milliseconds timeout) const;
    // Waits until ready() holds, checked at every raise of the count; false after timeout.
    bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<CViaTransferInfo> GetTransfer(const std::wstring& transferId) const;
    std::shared_ptr<CViaTransferSliceInfo> GetSlice(const std::wstring& transferId, const std::wstring& fileName,
                                                    uint64_t end) const;
    std::shared_ptr<CViaTransferInfo> GetOrCreateTransfer(const std::string& destRoot, const std::wstring& transferId);

    mutable std::shared_mutex m_lock;
    std::map<std::wstring, std::shared_ptr<CViaTransferInfo>> m_transfers;
    mutable std::mutex m_dataLock;
    mutable std::condition_variable m_dataArrived;
    uint64_t m_dataGeneration = 0;
};
