#include "common/datamodel/CCompressFileInfo.h"

#include "common/datamodel/CCompressFileSlice.h"

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;
typedef boost::unique_lock<boost::shared_mutex> WriteLock;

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

uint64_t CCompressFileInfo::GetCompressFileSize() const { return m_compressFileSize.Get(); }
void CCompressFileInfo::SetCompressFileSize(uint64_t size) { m_compressFileSize.Set(size); }
uint32_t CCompressFileInfo::GetHeaderCompressedSize() const { return m_headerCompressedSize.Get(); }
void CCompressFileInfo::SetHeaderCompressedSize(uint32_t size) { m_headerCompressedSize.Set(size); }
uint32_t CCompressFileInfo::GetLocaleHeaderSize() const { return m_localeHeaderSize.Get(); }
void CCompressFileInfo::SetLocaleHeaderSize(uint32_t size) { m_localeHeaderSize.Set(size); }
uint32_t CCompressFileInfo::GetFileModificationTime() const { return m_fileModificationTime.Get(); }
void CCompressFileInfo::SetFileModificationTime(uint32_t time) { m_fileModificationTime.Set(time); }

void CCompressFileInfo::GetNextCompressStartOffset(uint64_t& compressStart, uint64_t& transferStart)
{
    ReadLock mapLock(m_sliceMapMutex);
    WriteLock hintLock(m_searchNextTransferStartOffset.Mutex());
    compressStart = 0;
    transferStart = 0;
    if (m_fileSlices.empty())
        return;

    if (m_searchNextTransferStartOffset.Ref()) {
        // A missing first slice is a gap at the start of both streams.
        uint64_t expectedCompress = 0;
        uint64_t expectedTransfer = 0;
        for (const auto& entry : m_fileSlices) {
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
    m_searchNextTransferStartOffset.Ref() = false;
    const CFileSlice& last = *m_fileSlices.rbegin()->second;
    compressStart = CompressEnd(last) + 1;
    transferStart = last.GetTransferEndOffset() + 1;
}
