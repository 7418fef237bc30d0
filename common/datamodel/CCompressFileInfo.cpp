#include "common/datamodel/CCompressFileInfo.h"

#include "common/datamodel/CCompressFileSlice.h"

namespace {

uint64_t CompressStart(const CFileSlice& slice)
{
    const CCompressFileSlice* compressed = dynamic_cast<const CCompressFileSlice*>(&slice);
    return compressed != nullptr ? compressed->GetCompressStartOffset() : 0;
}

uint64_t CompressEnd(const CFileSlice& slice)
{
    const CCompressFileSlice* compressed = dynamic_cast<const CCompressFileSlice*>(&slice);
    return compressed != nullptr ? compressed->GetCompressEndOffset() : 0;
}
}  // namespace

CCompressFileInfo::CCompressFileInfo()
    : m_compressFileSize(0), m_headerCompressedSize(0), m_localeHeaderSize(0), m_fileModificationTime(0)
{
}

CCompressFileInfo::~CCompressFileInfo() {}

uint64_t CCompressFileInfo::GetCompressFileSize() const { return m_compressFileSize.Get(m_lock); }
void CCompressFileInfo::SetCompressFileSize(uint64_t size) { m_compressFileSize.Set(m_lock, size); }
uint32_t CCompressFileInfo::GetHeaderCompressedSize() const { return m_headerCompressedSize.Get(m_lock); }
void CCompressFileInfo::SetHeaderCompressedSize(uint32_t size) { m_headerCompressedSize.Set(m_lock, size); }
uint32_t CCompressFileInfo::GetLocaleHeaderSize() const { return m_localeHeaderSize.Get(m_lock); }
void CCompressFileInfo::SetLocaleHeaderSize(uint32_t size) { m_localeHeaderSize.Set(m_lock, size); }
uint32_t CCompressFileInfo::GetFileModificationTime() const { return m_fileModificationTime.Get(m_lock); }
void CCompressFileInfo::SetFileModificationTime(uint32_t time) { m_fileModificationTime.Set(m_lock, time); }

void CCompressFileInfo::GetNextCompressStartOffset(uint64_t& compressStart, uint64_t& transferStart)
{
    CRecordWriteLock mapLock(m_sliceMapMutex);  // as the other walks that move a hint
    compressStart = 0;
    transferStart = 0;
    if (SlicesLocked().empty())
        return;

    if (m_searchNextTransferStartOffset.Get(m_lock)) {
        // A missing first slice is a gap at the start of both streams.
        uint64_t expectedCompress = 0;
        uint64_t expectedTransfer = 0;
        for (const auto& entry : SlicesLocked()) {
            const CFileSlice& slice = *entry.second;
            if (CompressStart(slice) != expectedCompress) {
                compressStart = expectedCompress;
                transferStart = expectedTransfer;
                return;
            }
            expectedCompress = CompressEnd(slice) + 1;
            expectedTransfer = slice.GetTransferEndOffset() + 1;
        }
    }
    m_searchNextTransferStartOffset.Set(m_lock, false);
    const CFileSlice& last = *SlicesLocked().rbegin()->second;
    compressStart = CompressEnd(last) + 1;
    transferStart = last.GetTransferEndOffset() + 1;
}
