#include "common/datamodel/CDecryptFileInfo.h"

#include <algorithm>

#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/DataModelUtil.h"

CDecryptFileInfo::CDecryptFileInfo() : m_decrypting(false), m_nextDecryptStartOffset(0), m_decryptFileSize(0)
{
    m_iv.fill(0);
    m_key.fill(0);
}

CDecryptFileInfo::~CDecryptFileInfo() {}

void CDecryptFileInfo::InsertFileSlices(const CFileSlicePtr& slice)
{
    if (!slice)
        return;
    CRecordWriteLock lock(m_sliceMapMutex);
    const uint64_t start = slice->GetTransferStartOffset();
    // A slice that the map does not take is not queued either.
    SSliceMaps& maps = MapsLocked();
    if (!maps.all.insert(std::make_pair(start, slice)).second)
        return;
    CDecryptFileSlice* decrypt = dynamic_cast<CDecryptFileSlice*>(slice.get());
    const bool completed = slice->IsTransferCompleted();
    const bool writeDone = decrypt != nullptr ? decrypt->IsReadyDecrypt() : completed;
    if (!writeDone)
        maps.pendingWrite.insert(std::make_pair(start, slice));
    if (decrypt != nullptr && !completed)
        maps.pendingDecrypt.insert(std::make_pair(start, slice));
}

void CDecryptFileInfo::InitFileSliceCreationCompleted()
{
    CRecordWriteLock lock(m_sliceMapMutex);
    for (const auto& entry : SlicesLocked()) {
        if (entry.second->IsTransferCompleted())
            continue;
        CDecryptFileSlice* decrypt = dynamic_cast<CDecryptFileSlice*>(entry.second.get());
        if (decrypt == nullptr)
            continue;
        decrypt->IsDecrypting(false);
        decrypt->IsDecryptCompleted(false);
    }
    InitFileSliceCreationCompletedLocked();
}

void CDecryptFileInfo::PrepareRetryTransfer()
{
    CDownloadFileInfo::PrepareRetryTransfer();
    // Under the map, as the walk that moves the offset.
    CRecordWriteLock mapLock(m_sliceMapMutex);
    CRecordWriteLock lock(m_lock);
    m_decrypting.Ref() = false;
    m_nextDecryptStartOffset.Ref() = 0;
}

CDownloadFileInfo::CDownloadFileSlicePtr CDecryptFileInfo::GetDownloadFileSlice()
{
    CRecordWriteLock lock(m_sliceMapMutex);
    if (!m_sliceMaps)
        return CDownloadFileSlicePtr();
    FileSliceMap& pending = m_sliceMaps->pendingWrite;
    for (FileSliceMap::iterator it = pending.begin(); it != pending.end();) {
        CDecryptFileSlicePtr decrypt = boost::dynamic_pointer_cast<CDecryptFileSlice>(it->second);
        const bool done = decrypt ? decrypt->IsReadyDecrypt() : it->second->IsTransferCompleted();
        if (done) {
            it = pending.erase(it);
            continue;
        }
        CDownloadFileSlicePtr slice = boost::dynamic_pointer_cast<CDownloadFileSlice>(it->second);
        if (slice && slice->GetDownloadBufferCount() > 0)
            return slice;
        ++it;
    }
    return CDownloadFileSlicePtr();
}

void CDecryptFileInfo::Clear()
{
    std::unique_ptr<SSliceMaps> released;
    CRecordWriteLock lock(m_sliceMapMutex);
    ClearDownloadBufferLocked();
    ClearDecryptBufferLocked();
    released = ClearLocked();
    ClearDownloadFlags();
    m_decrypting.Set(m_lock, false);
    m_nextDecryptStartOffset.Set(m_lock, 0);
    lock.unlock();
}

void CDecryptFileInfo::SetDecryptIV(const unsigned char* iv) { datamodel::CopyIV(m_iv, iv); }

void CDecryptFileInfo::SetDecryptKey(const unsigned char* key)
{
    if (key != nullptr)
        std::copy(key, key + m_key.size(), m_key.begin());
}

bool CDecryptFileInfo::IsDecrypting() const { return m_decrypting.Get(m_lock); }
void CDecryptFileInfo::IsDecrypting(bool value) { m_decrypting.Set(m_lock, value); }
void CDecryptFileInfo::InitNxtDecryptStartOffset()
{
    CRecordWriteLock mapLock(m_sliceMapMutex);
    m_nextDecryptStartOffset.Set(m_lock, 0);
}
uint64_t CDecryptFileInfo::GetDecryptFileSize() const { return m_decryptFileSize.Get(m_lock); }
void CDecryptFileInfo::SetDecryptFileSize(uint64_t size) { m_decryptFileSize.Set(m_lock, size); }

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::FindNextDecryptFileSlice(bool take)
{
    // The map held exclusively keeps the offset to this walk; it is stored at every step.
    CRecordWriteLock mapLock(m_sliceMapMutex);
    uint64_t next = m_nextDecryptStartOffset.Get(m_lock);
    for (;;) {
        FileSliceMap::const_iterator it = SlicesLocked().find(next);
        if (it == SlicesLocked().end())
            return CDecryptFileSlicePtr();
        CDecryptFileSlicePtr slice = boost::dynamic_pointer_cast<CDecryptFileSlice>(it->second);
        if (!slice)
            return CDecryptFileSlicePtr();
        const bool completed = slice->IsTransferCompleted();
        const bool decryptCompleted = slice->IsDecryptCompleted();
        if (slice->IsReadyDecrypt() && !slice->IsDecrypting() && !decryptCompleted && !completed) {
            if (take)
                m_nextDecryptStartOffset.Set(m_lock, slice->GetTransferEndOffset() + 1);
            return slice;
        }
        if (!decryptCompleted && !completed)
            return CDecryptFileSlicePtr();
        const uint64_t following = slice->GetTransferEndOffset() + 1;
        if (following <= next)
            return CDecryptFileSlicePtr();  // a broken range must not loop
        next = following;
        m_nextDecryptStartOffset.Set(m_lock, next);
    }
}

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::GetNextDecryptFileSlice()
{
    return FindNextDecryptFileSlice(true);
}

bool CDecryptFileInfo::HasEnableDcryptFileSlice() { return static_cast<bool>(FindNextDecryptFileSlice(false)); }

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::GetPrevDecryptFileSlice(uint64_t start) const
{
    CRecordReadLock mapLock(m_sliceMapMutex);
    const int64_t sliceSize = GetSliceSize();
    if (sliceSize <= 0 || start < static_cast<uint64_t>(sliceSize))
        return CDecryptFileSlicePtr();
    FileSliceMap::const_iterator it = SlicesLocked().find(start - static_cast<uint64_t>(sliceSize));
    if (it == SlicesLocked().end())
        return CDecryptFileSlicePtr();
    return boost::dynamic_pointer_cast<CDecryptFileSlice>(it->second);
}

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::GetDecryptFileSlice()
{
    CRecordWriteLock lock(m_sliceMapMutex);
    if (!m_sliceMaps)
        return CDecryptFileSlicePtr();
    return boost::dynamic_pointer_cast<CDecryptFileSlice>(
        FirstPendingSlice(m_sliceMaps->pendingDecrypt, [](const CFileSlicePtr& slice) {
            CDecryptFileSlice* decrypt = dynamic_cast<CDecryptFileSlice*>(slice.get());
            return decrypt != nullptr && decrypt->GetDecryptBufferCount() > 0;
        }));
}

void CDecryptFileInfo::ClearDecryptBufferLocked()
{
    if (!m_sliceMaps)
        return;
    for (const auto& entry : m_sliceMaps->pendingDecrypt) {
        CDecryptFileSlice* slice = dynamic_cast<CDecryptFileSlice*>(entry.second.get());
        if (slice != nullptr)
            slice->ClearDecryptBuffer();
    }
}

void CDecryptFileInfo::ClearDecryptBuffer()
{
    CRecordWriteLock lock(m_sliceMapMutex);
    ClearDecryptBufferLocked();
}
