// One held relay transfer: its files by name, its folder under the relay's destination
// folder, and when each side was last active (the 60-second rules).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class CViaTransferFileInfo;

class CViaTransferInfo {
public:
    // Seconds of silence after which a side counts as gone (more than this many).
    static constexpr long TIME_OUT_SECONDS = 60;

    // folder: the transfer folder (UTF-8). Both times start now.
    CViaTransferInfo(const std::wstring& transferId, const std::string& folder);
    CViaTransferInfo(const CViaTransferInfo&) = delete;
    CViaTransferInfo& operator=(const CViaTransferInfo&) = delete;

    const std::wstring& GetTransferId() const { return m_transferId; }
    const std::string& GetFolder() const { return m_folder; }

    std::shared_ptr<CViaTransferFileInfo> GetFile(const std::wstring& fileName) const;
    // The file record, made with the arguments (and the transfer folder, mode 0700) when
    // missing; null when the folder cannot be made.
    std::shared_ptr<CViaTransferFileInfo> GetOrCreateFile(const std::wstring& filePath, const std::wstring& fileName,
                                                          uint64_t fileSize, bool isFolder);
    void RemoveViaTransferFileInfo(const std::wstring& fileName);

    void SetPreviousReceiveTime();
    void SetPreviousSendTime();
    bool ReceiveTimeOut() const;
    bool SendTimeOut() const;

private:
    static bool TimedOut(const boost::posix_time::ptime& previous);

    const std::wstring m_transferId;
    const std::string m_folder;
    mutable std::mutex m_timeLock;
    boost::posix_time::ptime m_previousReceiveTime;
    boost::posix_time::ptime m_previousSendTime;
    mutable std::shared_mutex m_fileLock;
    std::map<std::wstring, std::shared_ptr<CViaTransferFileInfo>> m_files;
};
