#include "agent/relay/CViaTransferInfo.h"

#include <errno.h>
#include <sys/stat.h>

#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CViaTransferFileInfo.h"
#include "agent/relay/CViaTransferInfoList.h"

CViaTransferInfo::CViaTransferInfo(const std::wstring& transferId, const std::string& folder)
    : m_transferId(transferId), m_folder(folder)
{
    m_previousReceiveTime = m_previousSendTime = CViaTransferInfoList::Now();
}

std::shared_ptr<CViaTransferFileInfo> CViaTransferInfo::GetFile(const std::wstring& fileName) const
{
    std::shared_lock<std::shared_mutex> lock(m_fileLock);
    auto it = m_files.find(fileName);
    return it == m_files.end() ? nullptr : it->second;
}

std::shared_ptr<CViaTransferFileInfo> CViaTransferInfo::GetOrCreateFile(const std::wstring& filePath,
                                                                        const std::wstring& fileName, uint64_t fileSize,
                                                                        bool isFolder)
{
    std::unique_lock<std::shared_mutex> lock(m_fileLock);
    auto it = m_files.find(fileName);
    if (it != m_files.end())
        return it->second;
    // The transfer folder is private; an existing one must be a real folder.
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        receive::LogError("viatransfer: cannot make the transfer folder " + m_folder);
        return nullptr;
    }
    struct stat info;
    if (::lstat(m_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        receive::LogError("viatransfer: " + m_folder + " is not a folder");
        return nullptr;
    }
    auto file = std::make_shared<CViaTransferFileInfo>(m_transferId, filePath, fileName, fileSize, isFolder, m_folder);
    m_files[fileName] = file;
    return file;
}

void CViaTransferInfo::RemoveViaTransferFileInfo(const std::wstring& fileName)
{
    std::unique_lock<std::shared_mutex> lock(m_fileLock);
    auto it = m_files.find(fileName);
    if (it == m_files.end())
        return;
    it->second->RemoveFile();
    m_files.erase(it);
}

void CViaTransferInfo::SetPreviousReceiveTime()
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    m_previousReceiveTime = CViaTransferInfoList::Now();
}

void CViaTransferInfo::SetPreviousSendTime()
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    m_previousSendTime = CViaTransferInfoList::Now();
}

bool CViaTransferInfo::TimedOut(const boost::posix_time::ptime& previous)
{
    const boost::posix_time::time_duration elapsed = CViaTransferInfoList::Now() - previous;
    // Whole seconds, truncated; a clock set back is no time-out.
    return !elapsed.is_negative() && elapsed.total_seconds() > TIME_OUT_SECONDS;
}

bool CViaTransferInfo::ReceiveTimeOut() const
{
    boost::posix_time::ptime previous;
    {
        std::lock_guard<std::mutex> guard(m_timeLock);
        previous = m_previousReceiveTime;
    }
    return TimedOut(previous);
}

bool CViaTransferInfo::SendTimeOut() const
{
    boost::posix_time::ptime previous;
    {
        std::lock_guard<std::mutex> guard(m_timeLock);
        previous = m_previousSendTime;
    }
    return TimedOut(previous);
}
