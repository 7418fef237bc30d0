#include "agent/relay/CViaTransferInfoList.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/receive/ReceivePaths.h"
#include "agent/relay/CViaTransferFileInfo.h"
#include "agent/relay/CViaTransferInfo.h"
#include "agent/relay/CViaTransferSliceInfo.h"
#include "common/core/FreedMemory.h"
#include "common/core/LocalClock.h"
#include "common/core/CorvUtility.h"

namespace {

std::mutex g_instanceLock;
std::shared_ptr<CViaTransferInfoList> g_instance;
std::mutex g_clockLock;
CViaTransferInfoList::Clock g_clock;

// How often the sweeper looks at the store's clock while transfers are held.
constexpr std::chrono::seconds SWEEP_CHECK(1);
// Store-clock seconds between two looks for abandoned transfers.
constexpr long SWEEP_SECONDS = 60;

// Removes what an earlier store left in the relay's folder (fd): the regular files of its
// transfer folders, then those folders once empty. Links and other entries stay.
void RemoveLeftovers(int fd)
{
    DIR* root = ::fdopendir(fd);
    if (root == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(root)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const int folder = ::openat(::dirfd(root), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        if (DIR* transfer = ::fdopendir(folder)) {
            while (const dirent* item = ::readdir(transfer)) {
                struct stat info;
                if (::fstatat(::dirfd(transfer), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(info.st_mode))
                    ::unlinkat(::dirfd(transfer), item->d_name, 0);
            }
            ::closedir(transfer);
        } else {
            ::close(folder);
        }
        ::unlinkat(::dirfd(root), name.c_str(), AT_REMOVEDIR);
    }
    ::closedir(root);
}

}  // namespace

CViaTransferInfoList::CViaTransferInfoList() : m_held(std::make_shared<std::atomic<uint64_t>>(0)) {}

CViaTransferInfoList::~CViaTransferInfoList() { StopSweeper(); }

std::string CViaTransferInfoList::RelayRoot(const std::string& destRoot)
{
    return AppendPathToString(destRoot, receive::RELAY_FOLDER_NAME);
}

bool CViaTransferInfoList::PrepareRelayRoot(const std::string& destRoot)
{
    const std::string root = RelayRoot(destRoot);
    std::unique_lock<std::shared_mutex> lock(m_lock);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        receive::LogError("viatransfer: cannot make the relay's folder " + root);
        return false;
    }
    // Made by the relay: a private folder of the agent's user, no link.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0700) {
        if (fd >= 0)
            ::close(fd);
        receive::LogError("viatransfer: " + root +
                          " is not the relay's folder (a folder of the agent's user, mode "
                          "0700): nothing is held");
        return false;
    }
    if (!m_preparedRoots.insert(root).second) {
        ::close(fd);
        return true;
    }
    RemoveLeftovers(fd);
    return true;
}
std::shared_ptr<CViaTransferInfoList> CViaTransferInfoList::Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance)
        g_instance = std::make_shared<CViaTransferInfoList>();
    return g_instance;
}

void CViaTransferInfoList::FreeInstance()
{
    std::shared_ptr<CViaTransferInfoList> list;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        list.swap(g_instance);
    }
    if (list) {
        list->StopSweeper();
        std::unique_lock<std::shared_mutex> lock(list->m_lock);
        list->m_transfers.clear();
    }
}

boost::posix_time::ptime CViaTransferInfoList::Now()
{
    Clock clock;
    {
        std::lock_guard<std::mutex> guard(g_clockLock);
        clock = g_clock;
    }
    return clock ? clock() : local_clock::Now();
}

void CViaTransferInfoList::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_clock = std::move(clock);
}

std::shared_ptr<CViaTransferInfo> CViaTransferInfoList::GetTransfer(const std::wstring& transferId) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    auto it = m_transfers.find(transferId);
    return it == m_transfers.end() ? nullptr : it->second;
}

std::shared_ptr<CViaTransferInfo> CViaTransferInfoList::GetOrCreateTransfer(const std::string& destRoot,
                                                                            const std::wstring& transferId)
{
    std::shared_ptr<CViaTransferInfo> transfer;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        std::shared_ptr<CViaTransferInfo>& slot = m_transfers[transferId];
        if (slot)
            return slot;
        slot = std::make_shared<CViaTransferInfo>(
            transferId, AppendPathToString(RelayRoot(destRoot), WideToUtf8(transferId)), m_held);
        m_removed.erase(transferId);
        transfer = slot;
    }
    // Each new transfer looks for abandoned ones.
    RemoveAbandoned();
    return transfer;
}

bool CViaTransferInfoList::HasTransfers() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return !m_transfers.empty();
}

void CViaTransferInfoList::RemoveAbandoned()
{
    const boost::posix_time::ptime now = Now();
    {
        std::lock_guard<std::mutex> guard(m_sweepLock);
        m_lastSweep = now;
    }
    const long holdSeconds = GetHoldSeconds();
    std::vector<std::shared_ptr<CViaTransferInfo>> abandoned;
    {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            const std::shared_ptr<CViaTransferInfo>& transfer = it->second;
            if (!transfer->IsActive() && transfer->SilentFor(holdSeconds)) {
                abandoned.push_back(transfer);
                m_removed[it->first] = now;
                it = m_transfers.erase(it);
            } else {
                ++it;
            }
        }
        // The remembered ones: those of the last hour, at most MAX_REMOVED (the oldest go).
        for (auto it = m_removed.begin(); it != m_removed.end();) {
            const boost::posix_time::time_duration age = now - it->second;
            if (age.is_negative() || age.total_seconds() > REMOVED_KEPT_SECONDS)
                it = m_removed.erase(it);
            else
                ++it;
        }
        while (m_removed.size() > MAX_REMOVED) {
            auto oldest = m_removed.begin();
            for (auto it = m_removed.begin(); it != m_removed.end(); ++it) {
                if (it->second < oldest->second)
                    oldest = it;
            }
            m_removed.erase(oldest);
        }
    }
    // The files go without the store's lock.
    for (const std::shared_ptr<CViaTransferInfo>& transfer : abandoned) {
        receive::LogError("viatransfer: transfer " + WideToUtf8(transfer->GetTransferId()) +
                          " silent on both sides for more than " + std::to_string(holdSeconds) +
                          " s: its held files are removed");
        transfer->RemoveAll();
    }
    if (!abandoned.empty())
        NotifyData();
}

void CViaTransferInfoList::SetHoldSeconds(long seconds)
{
    m_holdSeconds = seconds > 0 ? seconds : DEFAULT_HOLD_SECONDS;
}

long CViaTransferInfoList::GetHoldSeconds() const { return m_holdSeconds.load(); }

void CViaTransferInfoList::StartSweeper()
{
    std::lock_guard<std::mutex> guard(m_sweepLock);
    m_sweepPoked = true;
    if (!m_sweeperStarted && !m_sweeperStopped) {
        m_sweeperStarted = true;
        m_sweeper = std::thread([this]() { Sweeper(); });
    }
    m_sweepWake.notify_all();
}

void CViaTransferInfoList::StopSweeper()
{
    {
        std::lock_guard<std::mutex> guard(m_sweepLock);
        m_sweeperStopped = true;
    }
    m_sweepWake.notify_all();
    if (m_sweeper.joinable() && m_sweeper.get_id() != std::this_thread::get_id())
        m_sweeper.join();
}

void CViaTransferInfoList::Sweeper()
{
    std::unique_lock<std::mutex> lock(m_sweepLock);
    while (!m_sweeperStopped) {
        // Without transfers there is nothing to look at until one is made.
        if (!HasTransfers()) {
            m_sweepPoked = false;
            m_sweepWake.wait(lock, [this] { return m_sweeperStopped || m_sweepPoked; });
            continue;
        }
        m_sweepWake.wait_for(lock, SWEEP_CHECK, [this] { return m_sweeperStopped; });
        if (m_sweeperStopped)
            break;
        const boost::posix_time::ptime last = m_lastSweep;
        lock.unlock();
        const boost::posix_time::time_duration since = Now() - last;
        // A minute of the store's clock since the last look (or the clock set back).
        if (last.is_not_a_date_time() || since.is_negative() || since.total_seconds() >= SWEEP_SECONDS)
            RemoveAbandoned();
        lock.lock();
    }
}

bool CViaTransferInfoList::WasRemoved(const std::wstring& transferId) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_transfers.find(transferId) == m_transfers.end() && m_removed.find(transferId) != m_removed.end();
}

std::shared_ptr<void> CViaTransferInfoList::KeepActive(const std::wstring& transferId)
{
    std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId);
    if (!transfer)
        return nullptr;
    transfer->AddActive();
    return std::shared_ptr<void>(transfer.get(), [transfer](void*) { transfer->RemoveActive(); });
}

uint64_t CViaTransferInfoList::GetHeldBytes() const { return m_held->load(); }

bool CViaTransferInfoList::ReserveHeldBytes(const std::string& destRoot, uint64_t bytes, uint64_t limit)
{
    std::lock_guard<std::mutex> guard(m_reserveLock);
    const uint64_t reserved = m_reserved;
    bool ok;
    if (limit > 0) {
        const uint64_t held = m_held->load();
        ok = held <= limit && reserved <= limit - held && bytes <= limit - held - reserved;
    } else {
        // The file system keeps KeptFree of its size free (held bytes are on it already).
        struct statvfs fs;
        if (::statvfs(RelayRoot(destRoot).c_str(), &fs) != 0 && ::statvfs(destRoot.c_str(), &fs) != 0)
            return false;
        const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
        const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * unit;
        const uint64_t keep = KeptFree(static_cast<uint64_t>(fs.f_blocks) * unit);
        ok = available >= keep && reserved <= available - keep && bytes <= available - keep - reserved;
    }
    if (ok)
        m_reserved += bytes;
    return ok;
}

uint64_t CViaTransferInfoList::KeptFree(uint64_t fileSystemBytes)
{
    constexpr uint64_t most = uint64_t(1) << 30;
    const uint64_t share = fileSystemBytes / 100 + (fileSystemBytes % 100 != 0 ? 1 : 0);
    return share < most ? share : most;
}

void CViaTransferInfoList::ReleaseHeldBytes(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(m_reserveLock);
    m_reserved -= bytes;
}

std::shared_ptr<CViaTransferFileInfo> CViaTransferInfoList::GetFile(const std::wstring& transferId,
                                                                    const std::wstring& fileName) const
{
    std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId);
    return transfer ? transfer->GetFile(fileName) : nullptr;
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferInfoList::GetSlice(const std::wstring& transferId,
                                                                      const std::wstring& fileName, uint64_t end) const
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file ? file->GetSlice(end) : nullptr;
}

void CViaTransferInfoList::PushViaTransferInfo(const std::string& destRoot, const std::wstring& transferId)
{
    GetOrCreateTransfer(destRoot, transferId);
}

template <class Text>
bool CViaTransferInfoList::PushFileInfo(const std::string& destRoot, const std::wstring& transferId,
                                        const std::wstring& filePath, const std::wstring& fileName, uint64_t fileSize,
                                        bool isFolder, const Text& resumeText)
{
    // The rows are read for the file as held (an existing record keeps its size) before
    // anything is made.
    std::shared_ptr<CViaTransferFileInfo> held = GetFile(transferId, fileName);
    CViaTransferFileInfo::ResumeRows rows;
    if (!CViaTransferFileInfo::ReadResumeRows(resumeText, held ? held->GetFileSize() : fileSize, rows)) {
        // The pages of the refused rows go back at once.
        ReturnFreedMemory();
        return false;
    }
    if (!PrepareRelayRoot(destRoot))
        return false;
    std::shared_ptr<CViaTransferFileInfo> file =
        GetOrCreateTransfer(destRoot, transferId)->GetOrCreateFile(filePath, fileName, fileSize, isFolder);
    if (!file || !file->LoadResumeViaTransferFileInfo(std::move(rows)))
        return false;
    NotifyData();
    return true;
}

bool CViaTransferInfoList::PushViaTransferFileInfo(const std::string& destRoot, const std::wstring& transferId,
                                                   const std::wstring& filePath, const std::wstring& fileName,
                                                   uint64_t fileSize, bool isFolder, const std::wstring& resumeText)
{
    return PushFileInfo(destRoot, transferId, filePath, fileName, fileSize, isFolder, resumeText);
}

bool CViaTransferInfoList::PushViaTransferFileInfo(const std::string& destRoot, const std::wstring& transferId,
                                                   const std::wstring& filePath, const std::wstring& fileName,
                                                   uint64_t fileSize, bool isFolder, const std::string& resumeText)
{
    return PushFileInfo(destRoot, transferId, filePath, fileName, fileSize, isFolder, resumeText);
}

bool CViaTransferInfoList::PushTransferSlice(const std::wstring& transferId, const std::wstring& fileName,
                                             uint64_t start, uint64_t end, uint64_t fileOffset, const char* data,
                                             uint64_t length)
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    if (!file || end < start)
        return false;
    // A GET waits on its own slice once the slice exists, for the store's count before.
    const bool created = !file->GetSlice(end);
    std::shared_ptr<CViaTransferSliceInfo> slice = file->GetOrCreateSlice(start, end);
    if (created)
        NotifyData();
    // No slice once the file was removed meanwhile (its download completed).
    if (!slice || fileOffset < slice->GetStartOffset())
        return false;
    return slice->PushTransferBuffer(fileOffset - slice->GetStartOffset(), data, length);
}

uint64_t CViaTransferInfoList::GetDataGeneration() const
{
    std::lock_guard<std::mutex> guard(m_dataLock);
    return m_dataGeneration;
}

void CViaTransferInfoList::WaitForData(uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_dataLock);
    m_dataArrived.wait_for(lock, timeout, [&] { return m_dataGeneration != seen; });
}

void CViaTransferInfoList::WaitForSliceData(const std::wstring& transferId, const std::wstring& fileName, uint64_t end,
                                            uint64_t fileOffset, uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::shared_ptr<CViaTransferSliceInfo> slice = GetSlice(transferId, fileName, end);
    if (slice && fileOffset >= slice->GetStartOffset())
        slice->WaitForBytes(fileOffset - slice->GetStartOffset(), timeout);
    else
        WaitForData(seen, timeout);
}

bool CViaTransferInfoList::WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const uint64_t seen = GetDataGeneration();
        if (ready())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        WaitForData(
            seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
    }
}

void CViaTransferInfoList::NotifyData()
{
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        ++m_dataGeneration;
    }
    m_dataArrived.notify_all();
}

int64_t CViaTransferInfoList::GetTransferBuffer(const std::wstring& transferId, const std::wstring& fileName,
                                                uint64_t end, uint64_t fileOffset, char* buffer, uint64_t max)
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file ? file->GetTransferBuffer(end, fileOffset, buffer, max) : 0;
}

void CViaTransferInfoList::AddSendLength(const std::wstring& transferId, const std::wstring& fileName, uint64_t end,
                                         uint64_t fileOffset)
{
    std::shared_ptr<CViaTransferSliceInfo> slice = GetSlice(transferId, fileName, end);
    if (slice && fileOffset >= slice->GetStartOffset())
        slice->AddSendLength(fileOffset - slice->GetStartOffset());
}

bool CViaTransferInfoList::ExistViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName) const
{
    return GetFile(transferId, fileName) != nullptr;
}

bool CViaTransferInfoList::IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId,
                                                            const std::wstring& fileName) const
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file && file->IsGetFileInfo();
}

void CViaTransferInfoList::IsGetFileInfoViaTransferFileInfo(const std::wstring& transferId,
                                                            const std::wstring& fileName, bool flag)
{
    if (std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName))
        file->IsGetFileInfo(flag);
}

bool CViaTransferInfoList::IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                const std::wstring& fileName) const
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file && file->IsUploadCompleted();
}

void CViaTransferInfoList::IsUploadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                const std::wstring& fileName, bool flag)
{
    if (std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName))
        file->IsUploadCompleted(flag);
}

bool CViaTransferInfoList::IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                  const std::wstring& fileName) const
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file && file->IsDownloadCompleted();
}

void CViaTransferInfoList::IsDownloadCompletedViaTransferFileInfo(const std::wstring& transferId,
                                                                  const std::wstring& fileName, bool flag)
{
    if (std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName)) {
        file->IsDownloadCompleted(flag);
        NotifyData();
    }
}

void CViaTransferInfoList::IsUploadCompletedViaTransferSlice(const std::wstring& transferId,
                                                             const std::wstring& fileName, uint64_t end, bool flag)
{
    if (std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName))
        file->IsUploadCompletedSlice(end, flag);
}

void CViaTransferInfoList::IsDownloadCompletedViaTransferSlice(const std::wstring& transferId,
                                                               const std::wstring& fileName, uint64_t end, bool flag)
{
    if (std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName))
        file->IsDownloadCompletedSlice(end, flag);
}

void CViaTransferInfoList::RemoveViaTransferFileInfo(const std::wstring& transferId, const std::wstring& fileName)
{
    if (std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId))
        transfer->RemoveViaTransferFileInfo(fileName);
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferInfoList::RemoveViaTransferSlice(const std::wstring& transferId,
                                                                                    const std::wstring& fileName,
                                                                                    uint64_t end)
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file ? file->RemoveViaTransferSlice(end) : nullptr;
}

void CViaTransferInfoList::SetPreviousReceiveTime(const std::wstring& transferId)
{
    if (std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId))
        transfer->SetPreviousReceiveTime();
}

void CViaTransferInfoList::SetPreviousSendTime(const std::wstring& transferId)
{
    if (std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId))
        transfer->SetPreviousSendTime();
}

bool CViaTransferInfoList::ReceiveTimeOut(const std::wstring& transferId) const
{
    std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId);
    return transfer ? transfer->ReceiveTimeOut() : WasRemoved(transferId);
}

bool CViaTransferInfoList::SendTimeOut(const std::wstring& transferId) const
{
    std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId);
    return transfer ? transfer->SendTimeOut() : WasRemoved(transferId);
}

std::wstring CViaTransferInfoList::GetResumeViaTransferFileInfo(const std::wstring& transferId,
                                                                const std::wstring& fileName) const
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file ? file->GetResumeViaTransferFileInfo() : std::wstring();
}
