// One held relay transfer: its files by name, its folder in the relay's own folder, and
// when each side was last active (the 60-second rules, and the hold time).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class CViaTransferFileInfo;

class CViaTransferInfo {
public:
    typedef std::shared_ptr<std::atomic<uint64_t>> HeldCount;

    // Seconds of silence after which a side counts as gone (more than this many).
    static constexpr long TIME_OUT_SECONDS = 60;

    // folder: the transfer folder (UTF-8); held: the store's count of held bytes. Both
    // times start now.
    CViaTransferInfo(const std::wstring& transferId, const std::string& folder, HeldCount held = HeldCount());
    CViaTransferInfo(const CViaTransferInfo&) = delete;
    CViaTransferInfo& operator=(const CViaTransferInfo&) = delete;

    const std::wstring& GetTransferId() const { return m_transferId; }
    const std::string& GetFolder() const { return m_folder; }

    std::shared_ptr<CViaTransferFileInfo> GetFile(const std::wstring& fileName) const;
    // The file record, made with the arguments (the transfer folder, mode 0700, and the
    // placeholder with it) when missing; null when the folder or the placeholder cannot be
    // made, or once the transfer is removed.
    std::shared_ptr<CViaTransferFileInfo> GetOrCreateFile(const std::wstring& filePath, const std::wstring& fileName,
                                                          uint64_t fileSize, bool isFolder);
    void RemoveViaTransferFileInfo(const std::wstring& fileName);
    // Removes every file (RemoveFile), then the transfer folder when the relay made it;
    // nothing is made for the transfer afterwards.
    void RemoveAll();

    void SetPreviousReceiveTime();
    void SetPreviousSendTime();
    bool ReceiveTimeOut() const;
    bool SendTimeOut() const;
    // Both sides silent for more than seconds.
    bool SilentFor(long seconds) const;

    // Requests that work on the transfer now (a GET, a body being stored): while there are
    // any, it is not abandoned whatever its times say.
    void AddActive() { ++m_active; }
    void RemoveActive() { --m_active; }
    bool IsActive() const { return m_active.load() > 0; }

private:
    static bool TimedOut(const boost::posix_time::ptime& previous, long seconds = TIME_OUT_SECONDS);

    const std::wstring m_transferId;
    const std::string m_folder;
    const HeldCount m_held;
    mutable std::mutex m_timeLock;
    boost::posix_time::ptime m_previousReceiveTime;
    boost::posix_time::ptime m_previousSendTime;
    mutable std::shared_mutex m_fileLock;
    std::map<std::wstring, std::shared_ptr<CViaTransferFileInfo>> m_files;
    bool m_folderCreated = false;  // with m_fileLock
    bool m_removed = false;        // with m_fileLock
    std::atomic<int> m_active{0};
};
