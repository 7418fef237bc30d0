#include "common/datamodel/CTransferFileInfo.h"

#include <cstring>

#include "common/core/CorvJson.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

using datamodel::ColumnFlag;
using datamodel::ColumnNumber;
using datamodel::ColumnWideText;

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;
typedef boost::unique_lock<boost::shared_mutex> WriteLock;
}  // namespace

CTransferFileInfo::CTransferFileInfo()
    : m_sliceSize(0),
      m_transferBytes(0),
      m_creatingFileSlice(false),
      m_creationSliceCompleted(false),
      m_shouldTransferPass(false),
      m_transferStart(false),
      m_transferCompleted(false),
      m_getFileInfoCompleted(false),
      m_signalAttachFileCompleted(false),
      m_transferCancel(false),
      m_transferError(false),
      m_transferPass(false),
      m_confirmError(false),
      m_sendMFTStartedFile(false),
      m_sendMFTCompletedFile(false),
      m_existNotTransferFileSlice(true),
      m_searchNextTransferStartOffset(true),
      m_startTransferTime(boost::posix_time::not_a_date_time),
      m_startFileTransferTime(boost::posix_time::not_a_date_time),
      m_totalTransferTime(boost::posix_time::time_duration(0, 0, 0, 0)),
      m_fileTransferTime(boost::posix_time::time_duration(0, 0, 0, 0)),
      m_firstTransferCompleted(true)
{
}

CTransferFileInfo::~CTransferFileInfo() {}

void CTransferFileInfo::SetValue(const char* column, const char* value, std::size_t length)
{
    CFileInfo::SetValue(column, value, length);
    if (column == nullptr || value == nullptr)
        return;
    if (std::strcmp(column, TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME) == 0) {
        SetNewFileName(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME) == 0) {
        SetFolderName(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME) == 0) {
        SetSliceSize(ColumnNumber<int64_t>(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME) == 0) {
        SetTransferBytes(ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME) == 0) {
        SetServerHost(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME) == 0) {
        SetServerId(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME) == 0) {
        SetServerGroupId(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME) == 0) {
        SetServerLatitude(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME) == 0) {
        SetServerLongitude(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME) == 0) {
        SetTransferStart(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME) == 0) {
        SetTransferCompleted(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME) == 0) {
        SetTransferCancel(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME) == 0) {
        SetTransferError(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME) == 0) {
        SetSendMFTStartedFile(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME) == 0) {
        SetSendMFTCompletedFile(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME) == 0) {
        SetSignalAttachFileCompleted(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME) == 0) {
        IsShouldTransferPass(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME) == 0) {
        SetCustomValue(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME) == 0) {
        IsFirstTransferCompleted(ColumnFlag(value, length));
    }
}

void CTransferFileInfo::InsertFileSlices(const CFileSlicePtr& slice)
{
    if (!slice)
        return;
    WriteLock lock(m_sliceMapMutex);
    m_fileSlices.insert(std::make_pair(slice->GetTransferStartOffset(), slice));
}

void CTransferFileInfo::InitFileSliceCreationCompletedLocked()
{
    m_existNotTransferFileSlice.Set(true);
    m_searchNextTransferStartOffset.Set(true);
    for (const auto& entry : m_fileSlices) {
        const CFileSlicePtr& slice = entry.second;
        if (slice->IsTransferCompleted())
            continue;
        slice->SetTransferStart(false);
        slice->SetCreationComplete(false);
    }
}

void CTransferFileInfo::InitFileSliceCreationCompleted()
{
    WriteLock lock(m_sliceMapMutex);
    InitFileSliceCreationCompletedLocked();
}

void CTransferFileInfo::PrepareRetryTransfer()
{
    m_creatingFileSlice.Set(false);
    m_transferStart.Set(false);
    m_signalAttachFileCompleted.Set(false);
    m_transferCancel.Set(false);
    m_transferError.Set(false);
    m_transferPass.Set(false);
    m_confirmError.Set(false);
    m_sendMFTCompletedFile.Set(false);
    m_creationSliceCompleted.Set(false);
}

void CTransferFileInfo::Clear()
{
    // The slice map first, as in every operation that holds several of the record's locks.
    WriteLock mapLock(m_sliceMapMutex);
    ClearLocked();
}

void CTransferFileInfo::ClearLocked()
{
    WriteLock sliceSizeLock(m_sliceSize.Mutex());
    WriteLock transferBytesLock(m_transferBytes.Mutex());
    WriteLock createdLock(m_creationSliceCompleted.Mutex());
    WriteLock startLock(m_transferStart.Mutex());
    WriteLock shouldPassLock(m_shouldTransferPass.Mutex());
    WriteLock completedLock(m_transferCompleted.Mutex());
    WriteLock cancelLock(m_transferCancel.Mutex());
    WriteLock errorLock(m_transferError.Mutex());
    WriteLock passLock(m_transferPass.Mutex());
    WriteLock confirmLock(m_confirmError.Mutex());
    WriteLock fileInfoLock(m_getFileInfoCompleted.Mutex());
    WriteLock signalLock(m_signalAttachFileCompleted.Mutex());
    WriteLock mftCompletedLock(m_sendMFTCompletedFile.Mutex());

    m_sliceSize.Ref() = 0;
    m_transferBytes.Ref() = 0;
    m_creationSliceCompleted.Ref() = false;
    m_shouldTransferPass.Ref() = false;
    m_transferStart.Ref() = false;
    m_transferCompleted.Ref() = false;
    m_transferCancel.Ref() = false;
    m_transferError.Ref() = false;
    m_transferPass.Ref() = false;
    m_confirmError.Ref() = false;
    m_getFileInfoCompleted.Ref() = false;
    m_signalAttachFileCompleted.Ref() = false;
    m_sendMFTCompletedFile.Ref() = false;
    m_fileSlices.clear();
}

std::wstring CTransferFileInfo::GetNewFileName() const { return m_newFileName.Get(); }
void CTransferFileInfo::SetNewFileName(const std::wstring& name) { m_newFileName.Set(name); }
std::wstring CTransferFileInfo::GetFolderName() const { return m_folderName.Get(); }
void CTransferFileInfo::SetFolderName(const std::wstring& name) { m_folderName.Set(name); }

int64_t CTransferFileInfo::GetSliceSize() const { return m_sliceSize.Get(); }
void CTransferFileInfo::SetSliceSize(int64_t size) { m_sliceSize.Set(size); }

uint64_t CTransferFileInfo::GetTransferBytes() const { return m_transferBytes.Get(); }
void CTransferFileInfo::SetTransferBytes(uint64_t bytes) { m_transferBytes.Set(bytes); }
void CTransferFileInfo::IncTransferBytes(uint64_t bytes)
{
    WriteLock lock(m_transferBytes.Mutex());
    m_transferBytes.Ref() += bytes;
}
void CTransferFileInfo::DecTransferBytes(uint64_t bytes)
{
    WriteLock lock(m_transferBytes.Mutex());
    m_transferBytes.Ref() -= bytes;
}

std::wstring CTransferFileInfo::GetServerHost() const { return m_serverHost.Get(); }
void CTransferFileInfo::SetServerHost(const std::wstring& value) { m_serverHost.Set(value); }
std::wstring CTransferFileInfo::GetServerId() const { return m_serverId.Get(); }
void CTransferFileInfo::SetServerId(const std::wstring& value) { m_serverId.Set(value); }
std::wstring CTransferFileInfo::GetServerGroupId() const { return m_serverGroupId.Get(); }
void CTransferFileInfo::SetServerGroupId(const std::wstring& value) { m_serverGroupId.Set(value); }
std::wstring CTransferFileInfo::GetServerLatitude() const { return m_serverLatitude.Get(); }
void CTransferFileInfo::SetServerLatitude(const std::wstring& value) { m_serverLatitude.Set(value); }
std::wstring CTransferFileInfo::GetServerLongitude() const { return m_serverLongitude.Get(); }
void CTransferFileInfo::SetServerLongitude(const std::wstring& value) { m_serverLongitude.Set(value); }

bool CTransferFileInfo::IsCreatingFileSlice() const { return m_creatingFileSlice.Get(); }
void CTransferFileInfo::SetCreatingFileSlice(bool value) { m_creatingFileSlice.Set(value); }
bool CTransferFileInfo::IsCreationSliceCompleted() const { return m_creationSliceCompleted.Get(); }
void CTransferFileInfo::SetCreationSliceCompleted(bool value) { m_creationSliceCompleted.Set(value); }
bool CTransferFileInfo::TakeForSliceCreation()
{
    ReadLock createdLock(m_creationSliceCompleted.Mutex());
    WriteLock creatingLock(m_creatingFileSlice.Mutex());
    if (m_creationSliceCompleted.Ref() || m_creatingFileSlice.Ref())
        return false;
    m_creatingFileSlice.Ref() = true;
    return true;
}
bool CTransferFileInfo::IsShouldTransferPass() const { return m_shouldTransferPass.Get(); }
void CTransferFileInfo::IsShouldTransferPass(bool value) { m_shouldTransferPass.Set(value); }
bool CTransferFileInfo::IsTransferStart() const { return m_transferStart.Get(); }
void CTransferFileInfo::SetTransferStart(bool value) { m_transferStart.Set(value); }
bool CTransferFileInfo::IsTransferCompleted() const { return m_transferCompleted.Get(); }
void CTransferFileInfo::SetTransferCompleted(bool value) { m_transferCompleted.Set(value); }
bool CTransferFileInfo::IsGetFileInfoCompleted() const { return m_getFileInfoCompleted.Get(); }
void CTransferFileInfo::SetGetFileInfoCompleted(bool value) { m_getFileInfoCompleted.Set(value); }
bool CTransferFileInfo::IsSignalAttachFileCompleted() const { return m_signalAttachFileCompleted.Get(); }
void CTransferFileInfo::SetSignalAttachFileCompleted(bool value) { m_signalAttachFileCompleted.Set(value); }
bool CTransferFileInfo::IsTransferCancel() const { return m_transferCancel.Get(); }
void CTransferFileInfo::SetTransferCancel(bool value) { m_transferCancel.Set(value); }
bool CTransferFileInfo::IsTransferError() const { return m_transferError.Get(); }
void CTransferFileInfo::SetTransferError(bool value) { m_transferError.Set(value); }

bool CTransferFileInfo::IsTransferPass() const { return m_transferPass.Get(); }
bool CTransferFileInfo::IsTransferPass(bool value)
{
    const bool wasPassed = m_transferPass.Exchange(value);
    return wasPassed ? false : value;
}

bool CTransferFileInfo::IsConfirmError() const { return m_confirmError.Get(); }
bool CTransferFileInfo::IsConfirmError(bool value) { return m_confirmError.Exchange(value); }

bool CTransferFileInfo::IsSendMFTStartedFile() const { return m_sendMFTStartedFile.Get(); }
void CTransferFileInfo::SetSendMFTStartedFile(bool value) { m_sendMFTStartedFile.Set(value); }
bool CTransferFileInfo::IsSendMFTCompletedFile() const { return m_sendMFTCompletedFile.Get(); }
void CTransferFileInfo::SetSendMFTCompletedFile(bool value) { m_sendMFTCompletedFile.Set(value); }

void CTransferFileInfo::SetExistNotTransferFileSlice(bool value) { m_existNotTransferFileSlice.Set(value); }
void CTransferFileInfo::SetSearchNextTransferStartOffset(bool value) { m_searchNextTransferStartOffset.Set(value); }

boost::posix_time::ptime CTransferFileInfo::GetStartTransferTime() const { return m_startTransferTime.Get(); }
void CTransferFileInfo::SetStartTransferTime(const boost::posix_time::ptime& time) { m_startTransferTime.Set(time); }
boost::posix_time::ptime CTransferFileInfo::GetStartFileTransferTime() const { return m_startFileTransferTime.Get(); }
void CTransferFileInfo::SetStartFileTransferTime(const boost::posix_time::ptime& time)
{
    m_startFileTransferTime.Set(time);
}
boost::posix_time::time_duration CTransferFileInfo::GetTotalTransferTime() const { return m_totalTransferTime.Get(); }
void CTransferFileInfo::SetTotalTransferTime(const boost::posix_time::time_duration& duration)
{
    m_totalTransferTime.Set(duration);
}
boost::posix_time::time_duration CTransferFileInfo::GetFileTransferTime() const { return m_fileTransferTime.Get(); }
void CTransferFileInfo::SetFileTransferTime(const boost::posix_time::time_duration& duration)
{
    m_fileTransferTime.Set(duration);
}

CWStringMap CTransferFileInfo::GetCustomValue() const { return m_customValue.Get(); }

std::wstring CTransferFileInfo::GetCustomValue(const std::wstring& key) const
{
    ReadLock lock(m_customValue.Mutex());
    CWStringMap::const_iterator it = m_customValue.Ref().find(key);
    return it != m_customValue.Ref().end() ? it->second : std::wstring();
}

std::size_t CTransferFileInfo::GetCustomValueSize() const
{
    ReadLock lock(m_customValue.Mutex());
    return m_customValue.Ref().size();
}

std::string CTransferFileInfo::GetCustomValueToString() const
{
    ReadLock lock(m_customValue.Mutex());
    return datamodel::MapToJson(m_customValue.Ref());
}

void CTransferFileInfo::SetCustomValue(const std::wstring& text)
{
    if (text.empty())
        return;
    WDocument document;
    const bool parsed = datamodel::ParseJsonText(text, document);
    WriteLock lock(m_customValue.Mutex());
    if (!parsed)
        m_customValue.Ref()[L"customValue"] = text;
    else if (document.IsObject())
        datamodel::AddObjectMembers(m_customValue.Ref(), document);
}

void CTransferFileInfo::ClearCustomValue() { m_customValue.Set(CWStringMap()); }

std::wstring CTransferFileInfo::GetErrorCode() const { return m_errorCode.Get(); }
void CTransferFileInfo::SetErrorCode(const std::wstring& value) { m_errorCode.Set(value); }
std::wstring CTransferFileInfo::GetErrorMessage() const { return m_errorMessage.Get(); }
void CTransferFileInfo::SetErrorMessage(const std::wstring& value) { m_errorMessage.Set(value); }
std::wstring CTransferFileInfo::GetErrorTitle() const { return m_errorTitle.Get(); }
void CTransferFileInfo::SetErrorTitle(const std::wstring& value) { m_errorTitle.Set(value); }

bool CTransferFileInfo::IsFirstTransferCompleted() const { return m_firstTransferCompleted.Get(); }
void CTransferFileInfo::IsFirstTransferCompleted(bool value) { m_firstTransferCompleted.Set(value); }

void CTransferFileInfo::EraseFileSlice(uint64_t start)
{
    WriteLock lock(m_sliceMapMutex);
    m_fileSlices.erase(start);
}

int CTransferFileInfo::GetFileSliceCount() const
{
    ReadLock lock(m_sliceMapMutex);
    return static_cast<int>(m_fileSlices.size());
}

CTransferFileInfo::CFileSlicePtr CTransferFileInfo::GetFileSliceFromIndex(int i) const
{
    ReadLock lock(m_sliceMapMutex);
    if (i < 0 || static_cast<std::size_t>(i) >= m_fileSlices.size())
        return CFileSlicePtr();
    FileSliceMap::const_iterator it = m_fileSlices.begin();
    std::advance(it, i);
    return it->second;
}

CTransferFileInfo::CFileSlicePtr CTransferFileInfo::GetFileSliceFromStartOffset(uint64_t start) const
{
    ReadLock lock(m_sliceMapMutex);
    FileSliceMap::const_iterator it = m_fileSlices.find(start);
    return it != m_fileSlices.end() ? it->second : CFileSlicePtr();
}

CTransferFileInfo::CFileSlicePtr CTransferFileInfo::GetNextTransferFileSlice(bool force)
{
    ReadLock mapLock(m_sliceMapMutex);
    WriteLock hintLock(m_existNotTransferFileSlice.Mutex());
    if (!force && !m_existNotTransferFileSlice.Ref())
        return CFileSlicePtr();

    uint64_t expectedStart = 0;  // a map reloaded without its first slice has a gap at 0
    for (const auto& entry : m_fileSlices) {
        const CFileSlicePtr& slice = entry.second;
        if (slice->GetTransferStartOffset() != expectedStart)
            return CFileSlicePtr();
        if (!slice->IsTransferCompleted() && !slice->IsCreationComplete())
            return slice;
        expectedStart = slice->GetTransferEndOffset() + 1;
    }
    m_existNotTransferFileSlice.Ref() = false;
    return CFileSlicePtr();
}

uint64_t CTransferFileInfo::GetNextTransferStartOffset()
{
    ReadLock mapLock(m_sliceMapMutex);
    WriteLock hintLock(m_searchNextTransferStartOffset.Mutex());
    if (m_fileSlices.empty())
        return 0;

    if (m_searchNextTransferStartOffset.Ref()) {
        uint64_t expectedStart = 0;
        for (const auto& entry : m_fileSlices) {
            const CFileSlicePtr& slice = entry.second;
            if (slice->GetTransferStartOffset() != expectedStart)
                return expectedStart;
            expectedStart = slice->GetTransferEndOffset() + 1;
        }
    }
    m_searchNextTransferStartOffset.Ref() = false;
    return m_fileSlices.rbegin()->second->GetTransferEndOffset() + 1;
}

bool CTransferFileInfo::CheckCreateSliceComplete() const
{
    ReadLock mapLock(m_sliceMapMutex);
    ReadLock fileSizeLock(m_fileSize.Mutex());
    ReadLock sliceSizeLock(m_sliceSize.Mutex());
    const uint64_t fileSize = m_fileSize.Ref();
    const int64_t sliceSize = m_sliceSize.Ref();

    uint64_t expected = 1;  // an empty file has one slice
    if (fileSize > 0) {
        if (sliceSize <= 0)
            return false;  // slices of a non-empty file need a slice size
        const uint64_t size = static_cast<uint64_t>(sliceSize);
        expected = fileSize / size + (fileSize % size != 0 ? 1 : 0);
    }
    if (m_fileSlices.size() != expected)
        return false;
    for (const auto& entry : m_fileSlices)
        if (!entry.second->IsCreationComplete() && !entry.second->IsTransferCompleted())
            return false;
    return true;
}

bool CTransferFileInfo::CheckSignalAttachFileCompleted()
{
    ReadLock mapLock(m_sliceMapMutex);
    ReadLock createdLock(m_creationSliceCompleted.Mutex());
    WriteLock signalLock(m_signalAttachFileCompleted.Mutex());
    if (!m_creationSliceCompleted.Ref() || m_signalAttachFileCompleted.Ref())
        return false;
    for (const auto& entry : m_fileSlices)
        if (!entry.second->IsTransferCompleted())
            return false;
    m_signalAttachFileCompleted.Ref() = true;
    return true;
}

bool CTransferFileInfo::ClaimSignalledAttachFileCompleted()
{
    WriteLock createdLock(m_creationSliceCompleted.Mutex());
    ReadLock signalLock(m_signalAttachFileCompleted.Mutex());
    if (m_creationSliceCompleted.Ref() || !m_signalAttachFileCompleted.Ref())
        return false;
    m_creationSliceCompleted.Ref() = true;
    return true;
}

bool CTransferFileInfo::IsTransferCompletedAllFileSlice() const
{
    ReadLock mapLock(m_sliceMapMutex);
    ReadLock createdLock(m_creationSliceCompleted.Mutex());
    if (!m_creationSliceCompleted.Ref())
        return false;
    // From the last slice, where unfinished slices are found first.
    for (auto it = m_fileSlices.rbegin(); it != m_fileSlices.rend(); ++it)
        if (!it->second->IsTransferCompleted())
            return false;
    return true;
}

void CTransferFileInfo::InitFileSlice()
{
    WriteLock mapLock(m_sliceMapMutex);
    for (const auto& entry : m_fileSlices) {
        const CFileSlicePtr& slice = entry.second;
        DecTransferBytes(static_cast<uint64_t>(slice->GetTotalTransferBytes()));
        slice->SetTotalTransferBytes(0);
        slice->SetTransferBytes(0);
        slice->SetTransferCompleted(false);
        slice->SetCreationComplete(false);
        slice->SetTransferStart(false);
    }
}
