#include "common/datamodel/CDownloadFileInfo.h"

#include <cstring>
#include <fcntl.h>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

namespace {

// base / folder (when set) / name
std::wstring JoinDownloadPath(const std::wstring& base, const std::wstring& folder, const std::wstring& name)
{
    std::wstring path = base;
    if (!folder.empty())
        path = AppendPath(path, folder);
    return AppendPath(path, name);
}

WValue WideString(const std::wstring& text, WAllocator& allocator)
{
    return WValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}
}  // namespace

CDownloadFileInfo::CDownloadFileInfo()
    : m_firstSchedule(false),
      m_sendDownloadStart(false),
      m_sendDownloadFileInfo(false),
      m_execute(false),
      m_completelySliceSize(false),
      m_createdSliceSize(0),
      m_fileHandlePos(0)
{
}

CDownloadFileInfo::~CDownloadFileInfo() {}

void CDownloadFileInfo::SetValue(const char* column, const char* value, std::size_t length)
{
    CTransferFileInfo::SetValue(column, value, length);
    if (column == nullptr || value == nullptr)
        return;
    if (std::strcmp(column, DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME) == 0) {
        SetCreatedSliceSize(datamodel::ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME) == 0) {
        SetFirstSchedule(datamodel::ColumnFlag(value, length));
    } else if (std::strcmp(column, DOWNLOADFILEINFO_CORVANE_FILE_NAME_COLUMN_NAME) == 0) {
        SetCorvaneFileName(datamodel::ColumnWideText(value, length));
    }
}

void CDownloadFileInfo::InsertFileSlices(const CFileSlicePtr& slice)
{
    if (!slice)
        return;
    CRecordWriteLock lock(m_sliceMapMutex);
    const uint64_t start = slice->GetTransferStartOffset();
    // A slice that the map does not take is not queued either.
    SSliceMaps& maps = MapsLocked();
    if (!maps.all.insert(std::make_pair(start, slice)).second)
        return;
    if (!slice->IsTransferCompleted())
        maps.pendingWrite.insert(std::make_pair(start, slice));
}

void CDownloadFileInfo::PrepareRetryTransfer()
{
    CTransferFileInfo::PrepareRetryTransfer();
    CRecordWriteLock lock(m_lock);
    m_sendDownloadStart.Ref() = false;
    m_fileHandlePos.Ref() = 0;
}

CDownloadFileInfo::CFileSlicePtr CDownloadFileInfo::FirstPendingSlice(FileSliceMap& pending,
                                                                      bool (*take)(const CFileSlicePtr& slice))
{
    for (FileSliceMap::iterator it = pending.begin(); it != pending.end();) {
        if (it->second->IsTransferCompleted()) {
            it = pending.erase(it);
            continue;
        }
        if (take(it->second))
            return it->second;
        ++it;
    }
    return CFileSlicePtr();
}

CDownloadFileInfo::CDownloadFileSlicePtr CDownloadFileInfo::GetDownloadFileSlice()
{
    CRecordWriteLock lock(m_sliceMapMutex);
    if (!m_sliceMaps)
        return CDownloadFileSlicePtr();
    return boost::dynamic_pointer_cast<CDownloadFileSlice>(
        FirstPendingSlice(m_sliceMaps->pendingWrite, [](const CFileSlicePtr& slice) {
            CDownloadFileSlice* download = dynamic_cast<CDownloadFileSlice*>(slice.get());
            return download != nullptr && download->GetDownloadBufferCount() > 0;
        }));
}

void CDownloadFileInfo::ClearDownloadFlags()
{
    CRecordWriteLock lock(m_lock);
    m_firstSchedule.Ref() = false;
    m_sendDownloadStart.Ref() = false;
    m_sendDownloadFileInfo.Ref() = false;
    m_completelySliceSize.Ref() = false;
}

void CDownloadFileInfo::Clear()
{
    // The slices go after the lock; their queued data is dropped at once, as others may
    // still hold a slice.
    std::unique_ptr<SSliceMaps> released;
    CRecordWriteLock lock(m_sliceMapMutex);
    ClearDownloadBufferLocked();
    released = ClearLocked();
    ClearDownloadFlags();
    lock.unlock();
}

bool CDownloadFileInfo::GetFirstSchedule() const { return m_firstSchedule.Get(m_lock); }
void CDownloadFileInfo::SetFirstSchedule(bool value) { m_firstSchedule.Set(m_lock, value); }
bool CDownloadFileInfo::IsSendDownloadStart() const { return m_sendDownloadStart.Get(m_lock); }
void CDownloadFileInfo::IsSendDownloadStart(bool value) { m_sendDownloadStart.Set(m_lock, value); }
bool CDownloadFileInfo::IsSendDownloadFileInfo() const { return m_sendDownloadFileInfo.Get(m_lock); }
void CDownloadFileInfo::IsSendDownloadFileInfo(bool value) { m_sendDownloadFileInfo.Set(m_lock, value); }
std::wstring CDownloadFileInfo::GetDownloadPath() const { return m_downloadPath.Get(m_lock).Wide(); }
void CDownloadFileInfo::SetDownloadPath(const std::wstring& path)
{
    static CRecordTextCache cache;
    m_downloadPath.Set(m_lock, cache.Share(path));
}
std::wstring CDownloadFileInfo::GetCorvaneFileName() const { return m_corvaneFileName.Get(m_lock).Wide(); }
void CDownloadFileInfo::SetCorvaneFileName(const std::wstring& name)
{
    m_corvaneFileName.Set(m_lock, CRecordText(name));
}
std::wstring CDownloadFileInfo::GetIntegrityValue() const { return m_integrityValue.Get(m_lock).Wide(); }
void CDownloadFileInfo::SetIntegrityValue(const std::wstring& value)
{
    m_integrityValue.Set(m_lock, CRecordText(value));
}
bool CDownloadFileInfo::IsExecute() const { return m_execute.Get(m_lock); }
void CDownloadFileInfo::SetExecute(bool value) { m_execute.Set(m_lock, value); }
bool CDownloadFileInfo::IsCompletelySliceSize() const { return m_completelySliceSize.Get(m_lock); }
void CDownloadFileInfo::SetCompletelySliceSize(bool value) { m_completelySliceSize.Set(m_lock, value); }
uint64_t CDownloadFileInfo::GetCreatedSliceSize() const { return m_createdSliceSize.Get(m_lock); }
void CDownloadFileInfo::SetCreatedSliceSize(uint64_t size) { m_createdSliceSize.Set(m_lock, size); }
uint64_t CDownloadFileInfo::GetFileHandlePos() const { return m_fileHandlePos.Get(m_lock); }
void CDownloadFileInfo::SetFileHandlePos(uint64_t pos) { m_fileHandlePos.Set(m_lock, pos); }

bool CDownloadFileInfo::OpenFile(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_fileHandleMutex);
    CCorvaneFile& handle = m_fileHandle;
    if (handle.IsOpen())
        handle.Close();
    // A link at the partial name is never followed: the open fails instead.
    return handle.Open(path, O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, CCorvaneFile::PRIVATE_MODE);
}

bool CDownloadFileInfo::CloseFile()
{
    std::lock_guard<std::mutex> lock(m_fileHandleMutex);
    CCorvaneFile& handle = m_fileHandle;
    if (!handle.IsOpen())
        return true;
    return handle.Close();
}

bool CDownloadFileInfo::Truncate(uint64_t size)
{
    std::lock_guard<std::mutex> lock(m_fileHandleMutex);
    CCorvaneFile& handle = m_fileHandle;
    if (!handle.IsOpen())
        return false;
    return handle.Truncate(size);
}

bool CDownloadFileInfo::IsOpenFile() const
{
    std::lock_guard<std::mutex> lock(m_fileHandleMutex);
    return m_fileHandle.IsOpen();
}

CCorvaneFile CDownloadFileInfo::GetFileHandle() const
{
    std::lock_guard<std::mutex> lock(m_fileHandleMutex);
    return m_fileHandle;
}

void CDownloadFileInfo::CreateCorvaneFileName(const std::wstring& suffix)
{
    SetCorvaneFileName(GetNewFileName() + suffix);
}

std::wstring CDownloadFileInfo::GetOriginalFilePath() const
{
    return JoinDownloadPath(GetDownloadPath(), GetFolderName(), GetFileName());
}

std::wstring CDownloadFileInfo::GetDownloadFullPath() const
{
    const std::wstring name = GetNewFileName();
    if (name.empty())
        return std::wstring();
    return JoinDownloadPath(GetDownloadPath(), GetFolderName(), name);
}

std::wstring CDownloadFileInfo::GetCorvaneFilePath() const
{
    const std::wstring name = GetCorvaneFileName();
    if (name.empty())
        return std::wstring();
    return JoinDownloadPath(GetDownloadPath(), GetFolderName(), name);
}

void CDownloadFileInfo::ClearDownloadBufferLocked()
{
    if (!m_sliceMaps)
        return;
    for (const auto& entry : m_sliceMaps->pendingWrite) {
        CDownloadFileSlice* slice = dynamic_cast<CDownloadFileSlice*>(entry.second.get());
        if (slice != nullptr)
            slice->ClearDownloadBuffer();
    }
}

void CDownloadFileInfo::ClearDownloadBuffer()
{
    CRecordWriteLock lock(m_sliceMapMutex);
    ClearDownloadBufferLocked();
}

bool CDownloadFileInfo::CheckPushDownloadBufferComplete() const
{
    CRecordReadLock lock(m_sliceMapMutex);
    // From the last slice: the newest are the ones still receiving, so a running file is
    // told at once instead of after every finished slice before them.
    for (auto it = SlicesLocked().rbegin(); it != SlicesLocked().rend(); ++it) {
        if (it->second->IsTransferCompleted())
            continue;
        const CDownloadFileSlice* slice = dynamic_cast<const CDownloadFileSlice*>(it->second.get());
        if (slice == nullptr || !slice->IsPushComplete())
            return false;
    }
    return true;
}

std::wstring CDownloadFileInfo::GetResumeDownloadFileInfo(const std::wstring& transferId) const
{
    CRecordReadLock lock(m_sliceMapMutex);
    if (SlicesLocked().empty())
        return std::wstring();

    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(L"transferId", WideString(transferId, allocator), allocator);
    document.AddMember(L"filePath", WideString(GetFilePath(), allocator), allocator);
    document.AddMember(L"fileName", WideString(GetFileName(), allocator), allocator);
    document.AddMember(L"fileSize", WValue(static_cast<uint64_t>(GetFileSize())), allocator);
    document.AddMember(L"isFolder", WValue(IsFolder()), allocator);
    WValue list(rapidjson::kArrayType);
    for (const auto& entry : SlicesLocked())
        datamodel::AppendSliceResumeInfo(*entry.second, list, allocator);
    document.AddMember(L"fileSliceList", list, allocator);
    return JsonToWideString(document);
}
