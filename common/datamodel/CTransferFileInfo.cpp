/*
 * Keeps the transfer state of one file and its slices, for use by several threads. Two locks guard
 * it: m_sliceMapMutex for the slice map and m_lock for the fields. Code that needs both takes the
 * map mutex first, and new code must keep that order to avoid deadlock. Slices are ordered by
 * start offset; walks over them find the next slice to send, the next offset to create and the
 * moment when the work is finished. Two hint flags save repeated walks and change under the map
 * mutex. Several flags are claims, tested and set in one locked step so that one thread wins.
 */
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

// Change function for ChangeMap; the argument points to a pair of source text and parsed document.
// A null document means the text was not JSON, and it is then stored whole under "customValue",
// replacing an earlier one.
void MergeCustomValue(CWStringMap& map, const void* argument)
{
    const std::pair<const std::wstring*, const WDocument*>& change =
        *static_cast<const std::pair<const std::wstring*, const WDocument*>*>(argument);
    if (change.second == nullptr)
        map[L"customValue"] = *change.first;
    else
        datamodel::AddObjectMembers(map, *change.second);
}

// Texts that are the same for the files of a job: the server's and the folder name.
CRecordTextCache& SharedTextCache(int i)
{
    static CRecordTextCache caches[6];
    return caches[i];
}
}  // namespace

// Both search hints start true so that the first walks really look at the slices. The start times
// are not_a_date_time until set, which keeps "not started" apart from a real time.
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
      m_firstTransferCompleted(true),
      m_startTransferTime(boost::posix_time::not_a_date_time),
      m_startFileTransferTime(boost::posix_time::not_a_date_time),
      m_totalTransferTime(boost::posix_time::time_duration(0, 0, 0, 0)),
      m_fileTransferTime(boost::posix_time::time_duration(0, 0, 0, 0))
{
}

CTransferFileInfo::~CTransferFileInfo() {}

// Fills the record from one named column by passing the converted value to the matching setter,
// which does its own locking. A column name without a branch here changes nothing in this class.
void CTransferFileInfo::SetValue(const char* column, const char* value, std::size_t length)
{
    // The base class gets the column first, whether or not this class also knows it.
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
        // The overload with an argument is the setter; the one without reads the flag. The same
        // holds for IsFirstTransferCompleted.
        IsShouldTransferPass(ColumnFlag(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME) == 0) {
        // Merges into the custom map and does not replace it, so repeated calls on one record add
        // up.
        SetCustomValue(ColumnWideText(value, length));
    } else if (std::strcmp(column, TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME) == 0) {
        IsFirstTransferCompleted(ColumnFlag(value, length));
    }
}

void CTransferFileInfo::InsertFileSlices(const CFileSlicePtr& slice)
{
    if (!slice)
        return;
    CRecordWriteLock lock(m_sliceMapMutex);
    // The start offset is the key, and insert keeps an existing entry: a second slice with the
    // same start is dropped without notice.
    MapsLocked().all.insert(std::make_pair(slice->GetTransferStartOffset(), slice));
}

// Reopens the unfinished slices so that GetNextTransferFileSlice offers them again. The caller
// must hold m_sliceMapMutex exclusively.
void CTransferFileInfo::InitFileSliceCreationCompletedLocked()
{
    {
        CRecordWriteLock lock(m_lock);
        // Both hints are raised because the loop below can make slices available that an earlier
        // walk had ruled out.
        m_existNotTransferFileSlice.Ref() = true;
        m_searchNextTransferStartOffset.Ref() = true;
    }
    for (const auto& entry : SlicesLocked()) {
        const CFileSlicePtr& slice = entry.second;
        // A finished slice keeps its flags, so its data is not sent again.
        if (slice->IsTransferCompleted())
            continue;
        slice->SetTransferStart(false);
        slice->SetCreationComplete(false);
    }
}

void CTransferFileInfo::InitFileSliceCreationCompleted()
{
    CRecordWriteLock lock(m_sliceMapMutex);
    InitFileSliceCreationCompletedLocked();
}

// Resets the flags of the last attempt in one locked step, so that no reader sees half of them
// changed. The byte count, the completed flag, the slices and the started-report flag stay;
// reopening slices is left to InitFileSliceCreationCompleted.
void CTransferFileInfo::PrepareRetryTransfer()
{
    CRecordWriteLock lock(m_lock);
    m_creatingFileSlice.Ref() = false;
    m_transferStart.Ref() = false;
    m_signalAttachFileCompleted.Ref() = false;
    m_transferCancel.Ref() = false;
    m_transferError.Ref() = false;
    m_transferPass.Ref() = false;
    m_confirmError.Ref() = false;
    m_sendMFTCompletedFile.Ref() = false;
    m_creationSliceCompleted.Ref() = false;
}

void CTransferFileInfo::Clear()
{
    // The slices go after the lock, so no slice's destructor runs under it.
    std::unique_ptr<SSliceMaps> released;
    // Declared after the pointer that receives the maps, so even on an early exit the lock goes
    // first and the slices after it.
    CRecordWriteLock mapLock(m_sliceMapMutex);
    released = ClearLocked();
    mapLock.unlock();
}

// Resets the counters and flags and hands the slice maps to the caller, who must hold
// m_sliceMapMutex and destroy the result after releasing it. The names and the server texts are
// kept.
std::unique_ptr<CTransferFileInfo::SSliceMaps> CTransferFileInfo::ClearLocked()
{
    {
        CRecordWriteLock lock(m_lock);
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
    }
    // The move leaves m_sliceMaps null, which SlicesLocked treats as an empty map.
    return std::move(m_sliceMaps);
}

// Lets readers walk the slices without a null test: a record without maps gives one static empty
// map. The reference is valid just while the caller holds m_sliceMapMutex.
const CTransferFileInfo::FileSliceMap& CTransferFileInfo::SlicesLocked() const
{
    static const FileSliceMap none;
    return m_sliceMaps ? m_sliceMaps->all : none;
}

// Creates the maps on first use, so a record without slices does not pay for them. As it may write
// the pointer, the caller needs the exclusive lock.
CTransferFileInfo::SSliceMaps& CTransferFileInfo::MapsLocked()
{
    if (!m_sliceMaps)
        m_sliceMaps.reset(new SSliceMaps());
    return *m_sliceMaps;
}

std::wstring CTransferFileInfo::GetNewFileName() const { return m_newFileName.Get(m_lock).Wide(); }
void CTransferFileInfo::SetNewFileName(const std::wstring& name) { m_newFileName.Set(m_lock, CRecordText(name)); }
std::wstring CTransferFileInfo::GetFolderName() const { return m_folderName.Get(m_lock).Wide(); }
void CTransferFileInfo::SetFolderName(const std::wstring& name)
{
    // The files of one folder come one after another.
    m_folderName.Set(m_lock, SharedTextCache(5).Share(name));
}

int64_t CTransferFileInfo::GetSliceSize() const { return m_sliceSize.Get(m_lock); }
void CTransferFileInfo::SetSliceSize(int64_t size) { m_sliceSize.Set(m_lock, size); }

uint64_t CTransferFileInfo::GetTransferBytes() const { return m_transferBytes.Get(m_lock); }
void CTransferFileInfo::SetTransferBytes(uint64_t bytes) { m_transferBytes.Set(m_lock, bytes); }
// Adds under one lock. A get followed by a set would lose the bytes that another thread added in
// between.
void CTransferFileInfo::IncTransferBytes(uint64_t bytes)
{
    CRecordWriteLock lock(m_lock);
    m_transferBytes.Ref() += bytes;
}
void CTransferFileInfo::DecTransferBytes(uint64_t bytes)
{
    CRecordWriteLock lock(m_lock);
    // The count is unsigned, so the caller must not take off more than was added.
    m_transferBytes.Ref() -= bytes;
}

std::wstring CTransferFileInfo::GetServerHost() const { return m_serverHost.Get(m_lock).Wide(); }
void CTransferFileInfo::SetServerHost(const std::wstring& value)
{
    m_serverHost.Set(m_lock, SharedTextCache(0).Share(value));
}
std::wstring CTransferFileInfo::GetServerId() const { return m_serverId.Get(m_lock).Wide(); }
void CTransferFileInfo::SetServerId(const std::wstring& value)
{
    m_serverId.Set(m_lock, SharedTextCache(1).Share(value));
}
std::wstring CTransferFileInfo::GetServerGroupId() const { return m_serverGroupId.Get(m_lock).Wide(); }
void CTransferFileInfo::SetServerGroupId(const std::wstring& value)
{
    m_serverGroupId.Set(m_lock, SharedTextCache(2).Share(value));
}
std::wstring CTransferFileInfo::GetServerLatitude() const { return m_serverLatitude.Get(m_lock).Wide(); }
void CTransferFileInfo::SetServerLatitude(const std::wstring& value)
{
    m_serverLatitude.Set(m_lock, SharedTextCache(3).Share(value));
}
std::wstring CTransferFileInfo::GetServerLongitude() const { return m_serverLongitude.Get(m_lock).Wide(); }
void CTransferFileInfo::SetServerLongitude(const std::wstring& value)
{
    m_serverLongitude.Set(m_lock, SharedTextCache(4).Share(value));
}

bool CTransferFileInfo::IsCreatingFileSlice() const { return m_creatingFileSlice.Get(m_lock); }
void CTransferFileInfo::SetCreatingFileSlice(bool value) { m_creatingFileSlice.Set(m_lock, value); }
bool CTransferFileInfo::IsCreationSliceCompleted() const { return m_creationSliceCompleted.Get(m_lock); }
void CTransferFileInfo::SetCreationSliceCompleted(bool value) { m_creationSliceCompleted.Set(m_lock, value); }
// Claims the file for slice creation: of several threads calling at once, one gets true. The claim
// lasts until SetCreatingFileSlice(false) or PrepareRetryTransfer, and a file whose creation is
// complete cannot be claimed.
bool CTransferFileInfo::TakeForSliceCreation()
{
    CRecordWriteLock lock(m_lock);
    if (m_creationSliceCompleted.Ref() || m_creatingFileSlice.Ref())
        return false;
    m_creatingFileSlice.Ref() = true;
    return true;
}
bool CTransferFileInfo::IsShouldTransferPass() const { return m_shouldTransferPass.Get(m_lock); }
void CTransferFileInfo::IsShouldTransferPass(bool value) { m_shouldTransferPass.Set(m_lock, value); }
bool CTransferFileInfo::IsTransferStart() const { return m_transferStart.Get(m_lock); }
void CTransferFileInfo::SetTransferStart(bool value) { m_transferStart.Set(m_lock, value); }
bool CTransferFileInfo::IsTransferCompleted() const { return m_transferCompleted.Get(m_lock); }
void CTransferFileInfo::SetTransferCompleted(bool value) { m_transferCompleted.Set(m_lock, value); }
bool CTransferFileInfo::IsGetFileInfoCompleted() const { return m_getFileInfoCompleted.Get(m_lock); }
void CTransferFileInfo::SetGetFileInfoCompleted(bool value) { m_getFileInfoCompleted.Set(m_lock, value); }
bool CTransferFileInfo::IsSignalAttachFileCompleted() const { return m_signalAttachFileCompleted.Get(m_lock); }
void CTransferFileInfo::SetSignalAttachFileCompleted(bool value) { m_signalAttachFileCompleted.Set(m_lock, value); }
bool CTransferFileInfo::IsTransferCancel() const { return m_transferCancel.Get(m_lock); }
void CTransferFileInfo::SetTransferCancel(bool value) { m_transferCancel.Set(m_lock, value); }
bool CTransferFileInfo::IsTransferError() const { return m_transferError.Get(m_lock); }
void CTransferFileInfo::SetTransferError(bool value) { m_transferError.Set(m_lock, value); }

bool CTransferFileInfo::IsTransferPass() const { return m_transferPass.Get(m_lock); }
// Sets the flag and returns true just for the change from false to true, so one caller can act on
// it. A second call with true returns false, and so does a call with false.
bool CTransferFileInfo::IsTransferPass(bool value)
{
    const bool wasPassed = m_transferPass.Exchange(m_lock, value);
    return wasPassed ? false : value;
}

bool CTransferFileInfo::IsConfirmError() const { return m_confirmError.Get(m_lock); }
// Hands back the result of the exchange, the earlier value. The sense is opposite to
// IsTransferPass: here false after setting true means that this caller was first.
bool CTransferFileInfo::IsConfirmError(bool value) { return m_confirmError.Exchange(m_lock, value); }

bool CTransferFileInfo::IsSendMFTStartedFile() const { return m_sendMFTStartedFile.Get(m_lock); }
void CTransferFileInfo::SetSendMFTStartedFile(bool value) { m_sendMFTStartedFile.Set(m_lock, value); }
bool CTransferFileInfo::IsSendMFTCompletedFile() const { return m_sendMFTCompletedFile.Get(m_lock); }
void CTransferFileInfo::SetSendMFTCompletedFile(bool value) { m_sendMFTCompletedFile.Set(m_lock, value); }

// The hints change under the map, so that no walk in progress overwrites them.
void CTransferFileInfo::SetExistNotTransferFileSlice(bool value)
{
    CRecordWriteLock mapLock(m_sliceMapMutex);
    m_existNotTransferFileSlice.Set(m_lock, value);
}
void CTransferFileInfo::SetSearchNextTransferStartOffset(bool value)
{
    // Waits for a running GetNextTransferStartOffset, which could otherwise clear the hint right
    // after it was raised here.
    CRecordWriteLock mapLock(m_sliceMapMutex);
    m_searchNextTransferStartOffset.Set(m_lock, value);
}

boost::posix_time::ptime CTransferFileInfo::GetStartTransferTime() const { return m_startTransferTime.Get(m_lock); }
void CTransferFileInfo::SetStartTransferTime(const boost::posix_time::ptime& time)
{
    m_startTransferTime.Set(m_lock, time);
}
boost::posix_time::ptime CTransferFileInfo::GetStartFileTransferTime() const
{
    return m_startFileTransferTime.Get(m_lock);
}
void CTransferFileInfo::SetStartFileTransferTime(const boost::posix_time::ptime& time)
{
    m_startFileTransferTime.Set(m_lock, time);
}
boost::posix_time::time_duration CTransferFileInfo::GetTotalTransferTime() const
{
    return m_totalTransferTime.Get(m_lock);
}
void CTransferFileInfo::SetTotalTransferTime(const boost::posix_time::time_duration& duration)
{
    m_totalTransferTime.Set(m_lock, duration);
}
boost::posix_time::time_duration CTransferFileInfo::GetFileTransferTime() const
{
    return m_fileTransferTime.Get(m_lock);
}
void CTransferFileInfo::SetFileTransferTime(const boost::posix_time::time_duration& duration)
{
    m_fileTransferTime.Set(m_lock, duration);
}

CWStringMap CTransferFileInfo::GetCustomValue() const { return MapOf(m_customValue.Get(m_lock)); }

std::wstring CTransferFileInfo::GetCustomValue(const std::wstring& key) const
{
    // The local pointer keeps this map alive, so the search runs without the lock even if another
    // thread sets a new map meanwhile.
    const MapPtr map = m_customValue.Get(m_lock);
    if (!map)
        return std::wstring();
    CWStringMap::const_iterator it = map->find(key);
    // A missing key and a key with an empty value both give an empty string.
    return it != map->end() ? it->second : std::wstring();
}

std::size_t CTransferFileInfo::GetCustomValueSize() const
{
    const MapPtr map = m_customValue.Get(m_lock);
    return map ? map->size() : 0;
}

std::string CTransferFileInfo::GetCustomValueToString() const
{
    return datamodel::MapToJson(MapOf(m_customValue.Get(m_lock)));
}

// Adds to the custom values. An object contributes its members, and text that does not parse is
// kept whole. An empty text is ignored, so ClearCustomValue is the way to remove values.
void CTransferFileInfo::SetCustomValue(const std::wstring& text)
{
    if (text.empty())
        return;
    WDocument document;
    const bool parsed = datamodel::ParseJsonText(text, document);
    // Valid JSON of another type, such as the array [1,2], has no keys to merge and is dropped.
    if (parsed && !document.IsObject())
        return;
    // One cache for all records, so files with equal custom values can share a single map.
    static CSharedValueCache<CWStringMap> cache;
    // Holds pointers to the caller's text and the local document, so it must not outlive this
    // call.
    const std::pair<const std::wstring*, const WDocument*> change(&text, parsed ? &document : nullptr);
    ChangeMap(m_customValue, cache, MergeCustomValue, &change);
}

void CTransferFileInfo::ClearCustomValue() { m_customValue.Set(m_lock, MapPtr()); }

std::wstring CTransferFileInfo::GetErrorCode() const { return m_errorCode.Get(m_lock).Wide(); }
void CTransferFileInfo::SetErrorCode(const std::wstring& value) { m_errorCode.Set(m_lock, CRecordText(value)); }
std::wstring CTransferFileInfo::GetErrorMessage() const { return m_errorMessage.Get(m_lock).Wide(); }
void CTransferFileInfo::SetErrorMessage(const std::wstring& value) { m_errorMessage.Set(m_lock, CRecordText(value)); }
std::wstring CTransferFileInfo::GetErrorTitle() const { return m_errorTitle.Get(m_lock).Wide(); }
void CTransferFileInfo::SetErrorTitle(const std::wstring& value) { m_errorTitle.Set(m_lock, CRecordText(value)); }

bool CTransferFileInfo::IsFirstTransferCompleted() const { return m_firstTransferCompleted.Get(m_lock); }
void CTransferFileInfo::IsFirstTransferCompleted(bool value) { m_firstTransferCompleted.Set(m_lock, value); }

// Removes the slice with exactly this start; an unknown start changes nothing. The file's byte
// count is not adjusted.
void CTransferFileInfo::EraseFileSlice(uint64_t start)
{
    CRecordWriteLock lock(m_sliceMapMutex);
    if (m_sliceMaps)
        m_sliceMaps->all.erase(start);
}

// Removes the slices that start at or after the given offset. With starts 0, 100 and 200, an
// argument of 100 removes two and 150 removes one; a slice that begins earlier stays even if it
// reaches past the offset.
void CTransferFileInfo::EraseFileSlicesFrom(uint64_t start)
{
    FileSliceMap released;
    CRecordWriteLock lock(m_sliceMapMutex);
    if (!m_sliceMaps)
        return;
    FileSliceMap& all = m_sliceMaps->all;
    // The second set of pointers keeps the slices alive through the erase, so their destructors do
    // not run under the lock.
    released.insert(all.lower_bound(start), all.end());
    all.erase(all.lower_bound(start), all.end());
    lock.unlock();
}

// Drops the slices alone; unlike Clear it leaves the counters and flags as they are.
void CTransferFileInfo::ReleaseFileSlices()
{
    std::unique_ptr<SSliceMaps> released;
    CRecordWriteLock lock(m_sliceMapMutex);
    released = std::move(m_sliceMaps);
    // Unlocking here lets the slices be destroyed after other threads can use the map again.
    lock.unlock();
}

int CTransferFileInfo::GetFileSliceCount() const
{
    CRecordReadLock lock(m_sliceMapMutex);
    return static_cast<int>(SlicesLocked().size());
}

// The index counts in order of start offset and is valid for the current map only: an insert or
// erase between two calls can shift it. An index out of range gives a null pointer.
CTransferFileInfo::CFileSlicePtr CTransferFileInfo::GetFileSliceFromIndex(int i) const
{
    CRecordReadLock lock(m_sliceMapMutex);
    if (i < 0 || static_cast<std::size_t>(i) >= SlicesLocked().size())
        return CFileSlicePtr();
    FileSliceMap::const_iterator it = SlicesLocked().begin();
    // A map iterator moves step by step, so the cost grows with the index.
    std::advance(it, i);
    return it->second;
}

// Looks for a slice that begins at this offset, not one that contains it; otherwise the pointer is
// null.
CTransferFileInfo::CFileSlicePtr CTransferFileInfo::GetFileSliceFromStartOffset(uint64_t start) const
{
    CRecordReadLock lock(m_sliceMapMutex);
    FileSliceMap::const_iterator it = SlicesLocked().find(start);
    return it != SlicesLocked().end() ? it->second : CFileSlicePtr();
}

// The walks that move a hint hold the map exclusively, so they never overlap.
CTransferFileInfo::CFileSlicePtr CTransferFileInfo::GetNextTransferFileSlice(bool force)
{
    CRecordWriteLock mapLock(m_sliceMapMutex);
    if (!force && !m_existNotTransferFileSlice.Get(m_lock))
        return CFileSlicePtr();

    uint64_t expectedStart = 0;  // a map reloaded without its first slice has a gap at 0
    for (const auto& entry : SlicesLocked()) {
        const CFileSlicePtr& slice = entry.second;
        // A gap ends the search, but the hint stays up, as slices beyond the gap have not been
        // looked at. With 0-99 followed by 200-299, the expected start is 100 and the result is
        // null.
        if (slice->GetTransferStartOffset() != expectedStart)
            return CFileSlicePtr();
        if (!slice->IsTransferCompleted() && !slice->IsCreationComplete())
            return slice;
        // The end offset is inclusive: a slice ending at 99 is followed by one starting at 100.
        expectedStart = slice->GetTransferEndOffset() + 1;
    }
    // The walk reached the end without an open slice, so later calls return at once until the hint
    // is raised again.
    m_existNotTransferFileSlice.Set(m_lock, false);
    return CFileSlicePtr();
}

// Gives the offset where the next slice should begin: the first gap, or else the position after
// the last slice. Slices 0-99 and 200-299 give 100; 0-99 and 100-199 give 200.
uint64_t CTransferFileInfo::GetNextTransferStartOffset()
{
    CRecordWriteLock mapLock(m_sliceMapMutex);
    // The hint stays up for an empty map, and the last-slice access below needs at least one
    // entry.
    if (SlicesLocked().empty())
        return 0;

    if (m_searchNextTransferStartOffset.Get(m_lock)) {
        uint64_t expectedStart = 0;
        for (const auto& entry : SlicesLocked()) {
            const CFileSlicePtr& slice = entry.second;
            if (slice->GetTransferStartOffset() != expectedStart)
                return expectedStart;
            expectedStart = slice->GetTransferEndOffset() + 1;
        }
    }
    // No gap was found, so following calls skip the walk and go straight to the end of the last
    // slice.
    m_searchNextTransferStartOffset.Set(m_lock, false);
    return SlicesLocked().rbegin()->second->GetTransferEndOffset() + 1;
}

// Compares the number of slices with the number that the file size and slice size call for, then
// requires each one to be created or completed.
bool CTransferFileInfo::CheckCreateSliceComplete() const
{
    CRecordReadLock mapLock(m_sliceMapMutex);
    uint64_t fileSize;
    int64_t sliceSize;
    {
        // Both sizes are copied under one lock, so they belong together even if another thread is
        // changing them.
        CRecordReadLock lock(m_lock);
        fileSize = m_fileSize.Ref();
        sliceSize = m_sliceSize.Ref();
    }

    uint64_t expected = 1;  // an empty file has one slice
    if (fileSize > 0) {
        if (sliceSize <= 0)
            return false;  // slices of a non-empty file need a slice size
        const uint64_t size = static_cast<uint64_t>(sliceSize);
        // Rounds up without adding to the file size first, which could overflow. A size of 250
        // with slices of 100 gives 2 + 1 = 3, and 200 gives exactly 2.
        expected = fileSize / size + (fileSize % size != 0 ? 1 : 0);
    }
    if (SlicesLocked().size() != expected)
        return false;
    for (const auto& entry : SlicesLocked())
        if (!entry.second->IsCreationComplete() && !entry.second->IsTransferCompleted())
            return false;
    return true;
}

// Claims the right to signal that the file is done: true goes to one caller, once slice creation
// is complete and no unfinished slice remains. Later callers get false until the signal flag is
// cleared.
bool CTransferFileInfo::CheckSignalAttachFileCompleted()
{
    CRecordWriteLock mapLock(m_sliceMapMutex);
    {
        // A cheap first test under the shared lock, released before the slices are asked. It
        // spares the walk in the usual cases of not ready or already signalled.
        CRecordReadLock lock(m_lock);
        if (!m_creationSliceCompleted.Ref() || m_signalAttachFileCompleted.Ref())
            return false;
    }
    for (const auto& entry : SlicesLocked())
        if (!entry.second->IsTransferCompleted())
            return false;
    // The fields were unlocked during the walk, and PrepareRetryTransfer needs no map mutex to
    // change them, so the test is repeated in the same locked step as the write.
    CRecordWriteLock lock(m_lock);
    // Cleared or signalled meanwhile: not this caller's.
    if (!m_creationSliceCompleted.Ref() || m_signalAttachFileCompleted.Ref())
        return false;
    m_signalAttachFileCompleted.Ref() = true;
    return true;
}

// Handles a record that is signalled but not marked as created. SetValue can leave this state,
// since it has a branch for the signal column and none for the creation flag. Setting the creation
// flag makes the next call return false, so one caller wins.
bool CTransferFileInfo::ClaimSignalledAttachFileCompleted()
{
    CRecordWriteLock lock(m_lock);
    if (m_creationSliceCompleted.Ref() || !m_signalAttachFileCompleted.Ref())
        return false;
    m_creationSliceCompleted.Ref() = true;
    return true;
}

bool CTransferFileInfo::IsTransferCompletedAllFileSlice() const
{
    CRecordReadLock mapLock(m_sliceMapMutex);
    // Until creation is complete, more slices may follow, and finished ones so far do not mean
    // that the file is finished.
    if (!m_creationSliceCompleted.Get(m_lock))
        return false;
    // From the last slice, where unfinished slices are found first.
    for (auto it = SlicesLocked().rbegin(); it != SlicesLocked().rend(); ++it)
        if (!it->second->IsTransferCompleted())
            return false;
    return true;
}

// Puts the slices back to the untransferred state, finished ones included, where
// InitFileSliceCreationCompleted spares those.
void CTransferFileInfo::InitFileSlice()
{
    CRecordWriteLock mapLock(m_sliceMapMutex);
    for (const auto& entry : SlicesLocked()) {
        const CFileSlicePtr& slice = entry.second;
        // Must come before the slice total is set to 0, or nothing would be taken off. A file
        // count of 300 with slices of 100 and 50 drops to 150. The call takes m_lock inside the
        // map mutex, in the usual order.
        DecTransferBytes(static_cast<uint64_t>(slice->GetTotalTransferBytes()));
        slice->SetTotalTransferBytes(0);
        slice->SetTransferBytes(0);
        slice->SetTransferCompleted(false);
        slice->SetCreationComplete(false);
        slice->SetTransferStart(false);
    }
}
