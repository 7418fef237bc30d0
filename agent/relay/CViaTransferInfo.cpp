#include "agent/relay/CViaTransferInfo.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CViaTransferFileInfo.h"
#include "agent/relay/CViaTransferInfoList.h"

CViaTransferInfo::CViaTransferInfo(const std::wstring& transferId, const std::string& folder, HeldCount held)
    : m_transferId(transferId), m_folder(folder), m_held(std::move(held))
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
    if (m_removed)
        return nullptr;
    auto it = m_files.find(fileName);
    if (it != m_files.end())
        return it->second;
    // The transfer folder is private; one that is there already must be a real folder of
    // this user's (the relay's own folder is left by no one else).
    if (::mkdir(m_folder.c_str(), 0700) == 0) {
        m_folderCreated = true;
    } else if (errno != EEXIST) {
        receive::LogError("viatransfer: cannot make the transfer folder " + m_folder);
        return nullptr;
    }
    struct stat info;
    if (::lstat(m_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        receive::LogError("viatransfer: " + m_folder + " is not a folder of the agent's");
        return nullptr;
    }
    auto file =
        std::make_shared<CViaTransferFileInfo>(m_transferId, filePath, fileName, fileSize, isFolder, m_folder, m_held);
    if (!file->CreatePlaceholder())
        return nullptr;
    m_files[fileName] = file;
    return file;
}

void CViaTransferInfo::RemoveAll()
{
    std::map<std::wstring, std::shared_ptr<CViaTransferFileInfo>> files;
    bool folder = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_fileLock);
        m_removed = true;
        files.swap(m_files);
        folder = m_folderCreated;
        m_folderCreated = false;
    }
    for (auto& entry : files)
        entry.second->RemoveFile();
    // Only an empty folder goes: a file the relay did not make stays, and so does its folder.
    if (folder)
        ::rmdir(m_folder.c_str());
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

bool CViaTransferInfo::TimedOut(const boost::posix_time::ptime& previous, long seconds)
{
    const boost::posix_time::time_duration elapsed = CViaTransferInfoList::Now() - previous;
    // Whole seconds, truncated; a clock set back is no time-out.
    return !elapsed.is_negative() && elapsed.total_seconds() > seconds;
}

bool CViaTransferInfo::SilentFor(long seconds) const
{
    boost::posix_time::ptime receive, send;
    {
        std::lock_guard<std::mutex> guard(m_timeLock);
        receive = m_previousReceiveTime;
        send = m_previousSendTime;
    }
    return TimedOut(receive, seconds) && TimedOut(send, seconds);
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
