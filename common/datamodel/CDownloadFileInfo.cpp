#include "common/datamodel/CDownloadFileInfo.h"

#include <cstring>
#include <fcntl.h>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CDownloadFileSlice.h"
#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;
typedef boost::unique_lock<boost::shared_mutex> WriteLock;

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
    WriteLock lock(m_sliceMapMutex);
    const uint64_t start = slice->GetTransferStartOffset();
    // A slice that the map does not take is not queued either.
    if (!m_fileSlices.insert(std::make_pair(start, slice)).second)
        return;
    if (!slice->IsTransferCompleted())
        m_pendingWriteSlices.insert(std::make_pair(start, slice));
}

void CDownloadFileInfo::PrepareRetryTransfer()
{
    CTransferFileInfo::PrepareRetryTransfer();
    m_sendDownloadStart.Set(false);
    m_fileHandlePos.Set(0);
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
    WriteLock lock(m_sliceMapMutex);
    return boost::dynamic_pointer_cast<CDownloadFileSlice>(
        FirstPendingSlice(m_pendingWriteSlices, [](const CFileSlicePtr& slice) {
            CDownloadFileSlice* download = dynamic_cast<CDownloadFileSlice*>(slice.get());
            return download != nullptr && download->GetDownloadBufferCount() > 0;
        }));
}

void CDownloadFileInfo::ClearDownloadFlags()
{
    m_firstSchedule.Set(false);
    m_sendDownloadStart.Set(false);
    m_sendDownloadFileInfo.Set(false);
    m_completelySliceSize.Set(false);
}

void CDownloadFileInfo::Clear()
{
    WriteLock lock(m_sliceMapMutex);
    ClearLocked();
    ClearDownloadFlags();
    ClearDownloadBufferLocked();
    m_pendingWriteSlices.clear();
}

bool CDownloadFileInfo::GetFirstSchedule() const { return m_firstSchedule.Get(); }
void CDownloadFileInfo::SetFirstSchedule(bool value) { m_firstSchedule.Set(value); }
bool CDownloadFileInfo::IsSendDownloadStart() const { return m_sendDownloadStart.Get(); }
void CDownloadFileInfo::IsSendDownloadStart(bool value) { m_sendDownloadStart.Set(value); }
bool CDownloadFileInfo::IsSendDownloadFileInfo() const { return m_sendDownloadFileInfo.Get(); }
void CDownloadFileInfo::IsSendDownloadFileInfo(bool value) { m_sendDownloadFileInfo.Set(value); }
std::wstring CDownloadFileInfo::GetDownloadPath() const { return m_downloadPath.Get(); }
void CDownloadFileInfo::SetDownloadPath(const std::wstring& path) { m_downloadPath.Set(path); }
std::wstring CDownloadFileInfo::GetCorvaneFileName() const { return m_corvaneFileName.Get(); }
void CDownloadFileInfo::SetCorvaneFileName(const std::wstring& name) { m_corvaneFileName.Set(name); }
std::wstring CDownloadFileInfo::GetIntegrityValue() const { return m_integrityValue.Get(); }
void CDownloadFileInfo::SetIntegrityValue(const std::wstring& value) { m_integrityValue.Set(value); }
bool CDownloadFileInfo::IsExecute() const { return m_execute.Get(); }
void CDownloadFileInfo::SetExecute(bool value) { m_execute.Set(value); }
bool CDownloadFileInfo::IsCompletelySliceSize() const { return m_completelySliceSize.Get(); }
void CDownloadFileInfo::SetCompletelySliceSize(bool value) { m_completelySliceSize.Set(value); }
uint64_t CDownloadFileInfo::GetCreatedSliceSize() const { return m_createdSliceSize.Get(); }
void CDownloadFileInfo::SetCreatedSliceSize(uint64_t size) { m_createdSliceSize.Set(size); }
uint64_t CDownloadFileInfo::GetFileHandlePos() const { return m_fileHandlePos.Get(); }
void CDownloadFileInfo::SetFileHandlePos(uint64_t pos) { m_fileHandlePos.Set(pos); }

bool CDownloadFileInfo::OpenFile(const std::wstring& path)
{
    WriteLock lock(m_fileHandle.Mutex());
    CCorvaneFile& handle = m_fileHandle.Ref();
    if (handle.IsOpen())
        handle.Close();
    // A link at the partial name is never followed: the open fails instead.
    return handle.Open(path, O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, CCorvaneFile::PRIVATE_MODE);
}

bool CDownloadFileInfo::CloseFile()
{
    WriteLock lock(m_fileHandle.Mutex());
    CCorvaneFile& handle = m_fileHandle.Ref();
    if (!handle.IsOpen())
        return true;
    return handle.Close();
}

bool CDownloadFileInfo::Truncate(uint64_t size)
{
    WriteLock lock(m_fileHandle.Mutex());
    CCorvaneFile& handle = m_fileHandle.Ref();
    if (!handle.IsOpen())
        return false;
    return handle.Truncate(size);
}

bool CDownloadFileInfo::IsOpenFile() const
{
    ReadLock lock(m_fileHandle.Mutex());
    return m_fileHandle.Ref().IsOpen();
}

CCorvaneFile CDownloadFileInfo::GetFileHandle() const { return m_fileHandle.Get(); }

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
    for (const auto& entry : m_pendingWriteSlices) {
        CDownloadFileSlice* slice = dynamic_cast<CDownloadFileSlice*>(entry.second.get());
        if (slice != nullptr)
            slice->ClearDownloadBuffer();
    }
}

void CDownloadFileInfo::ClearDownloadBuffer()
{
    WriteLock lock(m_sliceMapMutex);
    ClearDownloadBufferLocked();
}

bool CDownloadFileInfo::CheckPushDownloadBufferComplete() const
{
    ReadLock lock(m_sliceMapMutex);
    // From the last slice: the newest are the ones still receiving, so a running file is
    // told at once instead of after every finished slice before them.
    for (auto it = m_fileSlices.rbegin(); it != m_fileSlices.rend(); ++it) {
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
    ReadLock lock(m_sliceMapMutex);
    if (m_fileSlices.empty())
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
    for (const auto& entry : m_fileSlices)
        datamodel::AppendSliceResumeInfo(*entry.second, list, allocator);
    document.AddMember(L"fileSliceList", list, allocator);
    return JsonToWideString(document);
}
