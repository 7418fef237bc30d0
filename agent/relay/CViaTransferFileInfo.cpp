#include "agent/relay/CViaTransferFileInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include "agent/relay/CViaTransferSliceInfo.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

CViaTransferFileInfo::CViaTransferFileInfo(const std::wstring& transferId, const std::wstring& filePath,
                                           const std::wstring& fileName, uint64_t fileSize, bool isFolder,
                                           const std::string& folder)
    : m_transferId(transferId),
      m_filePath(filePath),
      m_fileName(fileName),
      m_fileSize(fileSize),
      m_isFolder(isFolder),
      m_folder(folder),
      m_placeholder(AppendPathToString(folder, WideToUtf8(fileName))),
      m_getFileInfo(false),
      m_uploadCompleted(false),
      m_downloadCompleted(false)
{
    // The placeholder holds no data; a failure to make it is of no consequence.
    const int fd = ::open(m_placeholder.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::GetSlice(uint64_t end) const
{
    std::shared_lock<std::shared_mutex> lock(m_sliceLock);
    auto it = m_slices.find(end);
    return it == m_slices.end() ? nullptr : it->second;
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::GetOrCreateSlice(uint64_t start, uint64_t end)
{
    std::unique_lock<std::shared_mutex> lock(m_sliceLock);
    std::shared_ptr<CViaTransferSliceInfo>& slot = m_slices[end];
    if (!slot)
        slot = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, start, end, m_folder);
    return slot;
}

std::shared_ptr<CViaTransferSliceInfo> CViaTransferFileInfo::RemoveViaTransferSlice(uint64_t end)
{
    std::shared_ptr<CViaTransferSliceInfo> slice;
    {
        std::unique_lock<std::shared_mutex> lock(m_sliceLock);
        auto it = m_slices.find(end);
        if (it == m_slices.end())
            return nullptr;
        slice = it->second;
        m_slices.erase(it);
    }
    // The other slices of the file are not held up by the file system meanwhile.
    slice->ClearTransferBuffer();
    return slice;
}

std::size_t CViaTransferFileInfo::GetSliceCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_sliceLock);
    return m_slices.size();
}

void CViaTransferFileInfo::RemoveFile() { ::unlink(m_placeholder.c_str()); }

void CViaTransferFileInfo::LoadResumeViaTransferFileInfo(const std::wstring& text)
{
    WDocument document;
    ParseWideJson(document, text);
    if (document.HasParseError() || !document.IsObject())
        return;
    auto list = document.FindMember(L"fileSliceList");
    if (list == document.MemberEnd() || !list->value.IsArray())
        return;
    std::unique_lock<std::shared_mutex> lock(m_sliceLock);
    for (const WValue& element : list->value.GetArray()) {
        if (!element.IsObject())
            continue;
        auto number = [&](const wchar_t* key) {
            auto it = element.FindMember(key);
            return it == element.MemberEnd() ? uint64_t(0) : static_cast<uint64_t>(JsonValueToUIntmax_t(it->value, 0));
        };
        auto done = element.FindMember(L"downloadCompleted");
        const bool completed = done != element.MemberEnd() && JsonValueToBool(done->value, false);
        const uint64_t start = number(L"transferStartOffset");
        const uint64_t end = number(L"transferEndOffset");
        uint64_t total = number(L"totalTransferBytes");
        // A slice must lie inside the file; what it claims to hold stays within it.
        if (end < start || (m_fileSize > 0 && end >= m_fileSize))
            continue;
        if (total > end - start + 1)
            total = end - start + 1;
        std::shared_ptr<CViaTransferSliceInfo>& slot = m_slices[end];
        if (!slot) {
            slot = std::make_shared<CViaTransferSliceInfo>(m_transferId, m_fileName, start, end, m_folder);
            slot->SetReceiveLength(total);
        }
        slot->SetSendLength(total);
        slot->IsDownloadCompleted(completed);
    }
}

std::wstring CViaTransferFileInfo::GetResumeViaTransferFileInfo() const
{
    std::shared_lock<std::shared_mutex> lock(m_sliceLock);
    if (m_slices.empty())
        return std::wstring();
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"transferId", WValue(m_transferId.c_str(), allocator), allocator);
    document.AddMember(L"filePath", WValue(m_filePath.c_str(), allocator), allocator);
    document.AddMember(L"fileName", WValue(m_fileName.c_str(), allocator), allocator);
    document.AddMember(L"fileSize", WValue(static_cast<uint64_t>(m_fileSize)), allocator);
    document.AddMember(L"isFolder", WValue(m_isFolder), allocator);
    WValue list(rapidjson::kArrayType);
    for (const auto& entry : m_slices) {
        if (!entry.second->IsUploadCompleted())
            entry.second->GetResumeViaTransferSliceInfo(list, allocator);
    }
    document.AddMember(L"fileSliceList", list, allocator);
    WStringBuffer buffer;
    WWriter writer(buffer);
    document.Accept(writer);
    std::wstring out;
    for (const wchar_t* c = buffer.GetString(); *c; ++c) {
        if (*c == L'<')
            out += L"\\u003c";
        else
            out += *c;
    }
    return out;
}

bool CViaTransferFileInfo::IsGetFileInfo() const
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_getFileInfo;
}

void CViaTransferFileInfo::IsGetFileInfo(bool flag)
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    m_getFileInfo = flag;
}

bool CViaTransferFileInfo::IsUploadCompleted() const
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_uploadCompleted;
}

void CViaTransferFileInfo::IsUploadCompleted(bool flag)
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    m_uploadCompleted = flag;
}

bool CViaTransferFileInfo::IsDownloadCompleted() const
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_downloadCompleted;
}

void CViaTransferFileInfo::IsDownloadCompleted(bool flag)
{
    std::lock_guard<std::mutex> guard(m_flagLock);
    m_downloadCompleted = flag;
}
