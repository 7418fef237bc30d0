#include "common/datamodel/CDecryptFileInfo.h"

#include <algorithm>

#include "common/datamodel/CDecryptFileSlice.h"
#include "common/datamodel/DataModelUtil.h"

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;
typedef boost::unique_lock<boost::shared_mutex> WriteLock;
}  // namespace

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
    WriteLock lock(m_sliceMapMutex);
    const uint64_t start = slice->GetTransferStartOffset();
    // A slice that the map does not take is not queued either.
    if (!m_fileSlices.insert(std::make_pair(start, slice)).second)
        return;
    CDecryptFileSlice* decrypt = dynamic_cast<CDecryptFileSlice*>(slice.get());
    const bool completed = slice->IsTransferCompleted();
    const bool writeDone = decrypt != nullptr ? decrypt->IsReadyDecrypt() : completed;
    if (!writeDone)
        m_pendingWriteSlices.insert(std::make_pair(start, slice));
    if (decrypt != nullptr && !completed)
        m_pendingDecryptSlices.insert(std::make_pair(start, slice));
}

void CDecryptFileInfo::InitFileSliceCreationCompleted()
{
    WriteLock lock(m_sliceMapMutex);
    for (const auto& entry : m_fileSlices) {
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
    m_decrypting.Set(false);
    m_nextDecryptStartOffset.Set(0);
}

CDownloadFileInfo::CDownloadFileSlicePtr CDecryptFileInfo::GetDownloadFileSlice()
{
    WriteLock lock(m_sliceMapMutex);
    for (FileSliceMap::iterator it = m_pendingWriteSlices.begin(); it != m_pendingWriteSlices.end();) {
        CDecryptFileSlicePtr decrypt = boost::dynamic_pointer_cast<CDecryptFileSlice>(it->second);
        const bool done = decrypt ? decrypt->IsReadyDecrypt() : it->second->IsTransferCompleted();
        if (done) {
            it = m_pendingWriteSlices.erase(it);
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
    WriteLock lock(m_sliceMapMutex);
    ClearLocked();
    ClearDownloadFlags();
    ClearDownloadBufferLocked();
    m_pendingWriteSlices.clear();
    m_decrypting.Set(false);
    m_nextDecryptStartOffset.Set(0);
    ClearDecryptBufferLocked();
    m_pendingDecryptSlices.clear();
}

void CDecryptFileInfo::SetDecryptIV(const unsigned char* iv) { datamodel::CopyIV(m_iv, iv); }

void CDecryptFileInfo::SetDecryptKey(const unsigned char* key)
{
    if (key != nullptr)
        std::copy(key, key + m_key.size(), m_key.begin());
}

bool CDecryptFileInfo::IsDecrypting() const { return m_decrypting.Get(); }
void CDecryptFileInfo::IsDecrypting(bool value) { m_decrypting.Set(value); }
void CDecryptFileInfo::InitNxtDecryptStartOffset() { m_nextDecryptStartOffset.Set(0); }
uint64_t CDecryptFileInfo::GetDecryptFileSize() const { return m_decryptFileSize.Get(); }
void CDecryptFileInfo::SetDecryptFileSize(uint64_t size) { m_decryptFileSize.Set(size); }

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::FindNextDecryptFileSlice(bool take)
{
    ReadLock mapLock(m_sliceMapMutex);
    WriteLock offsetLock(m_nextDecryptStartOffset.Mutex());
    uint64_t& next = m_nextDecryptStartOffset.Ref();
    for (;;) {
        FileSliceMap::const_iterator it = m_fileSlices.find(next);
        if (it == m_fileSlices.end())
            return CDecryptFileSlicePtr();
        CDecryptFileSlicePtr slice = boost::dynamic_pointer_cast<CDecryptFileSlice>(it->second);
        if (!slice)
            return CDecryptFileSlicePtr();
        const bool completed = slice->IsTransferCompleted();
        const bool decryptCompleted = slice->IsDecryptCompleted();
        if (slice->IsReadyDecrypt() && !slice->IsDecrypting() && !decryptCompleted && !completed) {
            if (take)
                next = slice->GetTransferEndOffset() + 1;
            return slice;
        }
        if (!decryptCompleted && !completed)
            return CDecryptFileSlicePtr();
        const uint64_t following = slice->GetTransferEndOffset() + 1;
        if (following <= next)
            return CDecryptFileSlicePtr();  // a broken range must not loop
        next = following;
    }
}

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::GetNextDecryptFileSlice()
{
    return FindNextDecryptFileSlice(true);
}

bool CDecryptFileInfo::HasEnableDcryptFileSlice() { return static_cast<bool>(FindNextDecryptFileSlice(false)); }

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::GetPrevDecryptFileSlice(uint64_t start) const
{
    ReadLock mapLock(m_sliceMapMutex);
    const int64_t sliceSize = GetSliceSize();
    if (sliceSize <= 0 || start < static_cast<uint64_t>(sliceSize))
        return CDecryptFileSlicePtr();
    FileSliceMap::const_iterator it = m_fileSlices.find(start - static_cast<uint64_t>(sliceSize));
    if (it == m_fileSlices.end())
        return CDecryptFileSlicePtr();
    return boost::dynamic_pointer_cast<CDecryptFileSlice>(it->second);
}

CDecryptFileInfo::CDecryptFileSlicePtr CDecryptFileInfo::GetDecryptFileSlice()
{
    WriteLock lock(m_sliceMapMutex);
    return boost::dynamic_pointer_cast<CDecryptFileSlice>(
        FirstPendingSlice(m_pendingDecryptSlices, [](const CFileSlicePtr& slice) {
            CDecryptFileSlice* decrypt = dynamic_cast<CDecryptFileSlice*>(slice.get());
            return decrypt != nullptr && decrypt->GetDecryptBufferCount() > 0;
        }));
}

void CDecryptFileInfo::ClearDecryptBufferLocked()
{
    for (const auto& entry : m_pendingDecryptSlices) {
        CDecryptFileSlice* slice = dynamic_cast<CDecryptFileSlice*>(entry.second.get());
        if (slice != nullptr)
            slice->ClearDecryptBuffer();
    }
}

void CDecryptFileInfo::ClearDecryptBuffer()
{
    WriteLock lock(m_sliceMapMutex);
    ClearDecryptBufferLocked();
}
