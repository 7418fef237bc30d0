#include "agent/relay/CViaTransferInfoList.h"

#include <mutex>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "agent/relay/CViaTransferFileInfo.h"
#include "agent/relay/CViaTransferInfo.h"
#include "agent/relay/CViaTransferSliceInfo.h"
#include "common/core/CorvUtility.h"

namespace {

std::mutex g_instanceLock;
std::shared_ptr<CViaTransferInfoList> g_instance;
std::mutex g_clockLock;
CViaTransferInfoList::Clock g_clock;

}  // namespace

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
    return clock ? clock() : boost::posix_time::microsec_clock::local_time();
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
    std::unique_lock<std::shared_mutex> lock(m_lock);
    std::shared_ptr<CViaTransferInfo>& slot = m_transfers[transferId];
    if (!slot)
        slot = std::make_shared<CViaTransferInfo>(transferId, AppendPathToString(destRoot, WideToUtf8(transferId)));
    return slot;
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

bool CViaTransferInfoList::PushViaTransferFileInfo(const std::string& destRoot, const std::wstring& transferId,
                                                   const std::wstring& filePath, const std::wstring& fileName,
                                                   uint64_t fileSize, bool isFolder, const std::wstring& resumeText)
{
    std::shared_ptr<CViaTransferFileInfo> file =
        GetOrCreateTransfer(destRoot, transferId)->GetOrCreateFile(filePath, fileName, fileSize, isFolder);
    if (!file)
        return false;
    file->LoadResumeViaTransferFileInfo(resumeText);
    NotifyData();
    return true;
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
    if (fileOffset < slice->GetStartOffset())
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
    std::shared_ptr<CViaTransferSliceInfo> slice = GetSlice(transferId, fileName, end);
    if (!slice)
        return 0;
    if (fileOffset < slice->GetStartOffset() || fileOffset > end)
        return -1;
    return slice->GetTransferBuffer(fileOffset - slice->GetStartOffset(), buffer, max);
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
    if (std::shared_ptr<CViaTransferSliceInfo> slice = GetSlice(transferId, fileName, end))
        slice->IsUploadCompleted(flag);
}

void CViaTransferInfoList::IsDownloadCompletedViaTransferSlice(const std::wstring& transferId,
                                                               const std::wstring& fileName, uint64_t end, bool flag)
{
    if (std::shared_ptr<CViaTransferSliceInfo> slice = GetSlice(transferId, fileName, end))
        slice->IsDownloadCompleted(flag);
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
    return transfer && transfer->ReceiveTimeOut();
}

bool CViaTransferInfoList::SendTimeOut(const std::wstring& transferId) const
{
    std::shared_ptr<CViaTransferInfo> transfer = GetTransfer(transferId);
    return transfer && transfer->SendTimeOut();
}

std::wstring CViaTransferInfoList::GetResumeViaTransferFileInfo(const std::wstring& transferId,
                                                                const std::wstring& fileName) const
{
    std::shared_ptr<CViaTransferFileInfo> file = GetFile(transferId, fileName);
    return file ? file->GetResumeViaTransferFileInfo() : std::wstring();
}
