// The relay store: every held relay transfer by id, shared by the relay requests of all
// server workers. Slice bytes live in slice files in the relay's own folder of the
// destination folder ("<dest>/.corvane-relay/<transfer id>/<file name>.<end offset>",
// files 0600 in 0700 folders; the receiving server's path rule refuses that folder),
// never in memory. Ids and names are checked by the caller (plain names only).
//
// A transfer whose two sides have both been silent for more than the hold time (and on
// which no request works) is removed with its files: looked for at each new transfer, and
// once a minute of the store's clock while transfers are held. A downloader may come back
// long after its uploader delivered everything: the hold time is a day by default.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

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

    // Transfers removed for silence are remembered this long (store clock), at most
    // MAX_REMOVED of them: their uploader hears "0008" as before the removal.
    static constexpr long REMOVED_KEPT_SECONDS = 3600;
    static constexpr std::size_t MAX_REMOVED = 4096;
    // Seconds both sides of a transfer may be silent before it is removed, by default.
    static constexpr long DEFAULT_HOLD_SECONDS = 24 * 3600;

    CViaTransferInfoList();
    ~CViaTransferInfoList();
    CViaTransferInfoList(const CViaTransferInfoList&) = delete;
    CViaTransferInfoList& operator=(const CViaTransferInfoList&) = delete;

    static std::shared_ptr<CViaTransferInfoList> Instance();
    // Stops the sweeping and empties the store (files stay on disk, for the next store to
    // remove); a later Instance starts a new one.
    static void FreeInstance();
    // Local time with microseconds, or the clock a test set (empty: the real one).
    static boost::posix_time::ptime Now();
    static void SetClock(Clock clock);

    // The relay's own folder in a destination folder.
    static std::string RelayRoot(const std::string& destRoot);

    // destRoot: the resolved destination folder (UTF-8), never empty.
    void PushViaTransferInfo(const std::string& destRoot, const std::wstring& transferId);
    // Makes the missing transfer and file records, then applies the downloader's resume
    // text. False when the relay's folder, the transfer folder or the placeholder cannot be
    // made, and when the resume text names more slices than the file's size allows (no
    // record is made then).
    bool PushViaTransferFileInfo(const std::string& destRoot, const std::wstring& transferId,
                                 const std::wstring& filePath, const std::wstring& fileName, uint64_t fileSize,
                                 bool isFolder, const std::string& resumeText);
    // The same with a wide resume text.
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
    // Also true for a transfer removed for silence.
    bool ReceiveTimeOut(const std::wstring& transferId) const;
    bool SendTimeOut(const std::wstring& transferId) const;
    // Whether the transfer was removed for silence (and not made again since).
    bool WasRemoved(const std::wstring& transferId) const;

    // Marks a request working on the transfer until the result goes; empty when the
    // transfer is not held.
    std::shared_ptr<void> KeepActive(const std::wstring& transferId);
    // Removes the transfers whose two sides have been silent past the hold time (a request
    // working on one keeps it); they are remembered for WasRemoved.
    void RemoveAbandoned();
    // The hold time in seconds; 0 or less: DEFAULT_HOLD_SECONDS.
    void SetHoldSeconds(long seconds);
    long GetHoldSeconds() const;
    // Starts the thread that calls RemoveAbandoned once a minute of the store's clock while
    // transfers are held (the relay's server does; a store alone only looks at each new
    // transfer). It ends with FreeInstance.
    void StartSweeper();

    // Bytes of slice files the relay wrote and holds.
    uint64_t GetHeldBytes() const;
    // Sets aside room for bytes an attachFile brings: false when the held bytes, the room
    // set aside and these would pass limit (0: what leaves KeptFree of destRoot's file
    // system free).
    bool ReserveHeldBytes(const std::string& destRoot, uint64_t bytes, uint64_t limit);
    // What the relay leaves free of a file system of that many bytes by default: 1 % of
    // it (rounded up), at most 1 GiB.
    static uint64_t KeptFree(uint64_t fileSystemBytes);
    void ReleaseHeldBytes(uint64_t bytes);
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
    // PushViaTransferFileInfo for a resume text of either width.
    template <class Text>
    bool PushFileInfo(const std::string& destRoot, const std::wstring& transferId, const std::wstring& filePath,
                      const std::wstring& fileName, uint64_t fileSize, bool isFolder, const Text& resumeText);
    std::shared_ptr<CViaTransferInfo> GetTransfer(const std::wstring& transferId) const;
    std::shared_ptr<CViaTransferSliceInfo> GetSlice(const std::wstring& transferId, const std::wstring& fileName,
                                                    uint64_t end) const;
    std::shared_ptr<CViaTransferInfo> GetOrCreateTransfer(const std::string& destRoot, const std::wstring& transferId);
    // Makes the relay's folder (0700) or checks the one there; the first time this store
    // uses it, what an earlier store left in it goes. False when it cannot be used.
    bool PrepareRelayRoot(const std::string& destRoot);
    void StopSweeper();
    void Sweeper();
    bool HasTransfers() const;

    mutable std::shared_mutex m_lock;
    std::map<std::wstring, std::shared_ptr<CViaTransferInfo>> m_transfers;
    std::map<std::wstring, boost::posix_time::ptime> m_removed;  // with m_lock
    std::set<std::string> m_preparedRoots;                       // with m_lock
    const std::shared_ptr<std::atomic<uint64_t>> m_held;
    uint64_t m_reserved = 0;  // with m_reserveLock
    std::mutex m_reserveLock;
    mutable std::mutex m_dataLock;
    mutable std::condition_variable m_dataArrived;
    uint64_t m_dataGeneration = 0;

    std::mutex m_sweepLock;
    std::condition_variable m_sweepWake;  // with m_sweepLock
    bool m_sweeperStarted = false;
    bool m_sweeperStopped = false;
    bool m_sweepPoked = false;
    std::thread m_sweeper;
    boost::posix_time::ptime m_lastSweep;  // with m_sweepLock
    std::atomic<long> m_holdSeconds{DEFAULT_HOLD_SECONDS};
};
