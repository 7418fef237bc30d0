#include "common/datamodel/CCompressFileSlice.h"

#include "common/datamodel/TemporaryFile.h"

CCompressFileSlice::CCompressFileSlice() : m_compressStartOffset(0), m_compressEndOffset(0) {}

CCompressFileSlice::~CCompressFileSlice() { RemoveCompressFile(); }

std::wstring CCompressFileSlice::GetCompressFilePath() const { return m_compressFilePath.Get(m_lock).Wide(); }
void CCompressFileSlice::SetCompressaFilePath(const std::wstring& path)
{
    m_compressFilePath.Set(m_lock, CRecordText(path));
}
uint64_t CCompressFileSlice::GetCompressStartOffset() const { return m_compressStartOffset.Get(m_lock); }
void CCompressFileSlice::SetCompressStartOffset(uint64_t offset) { m_compressStartOffset.Set(m_lock, offset); }
uint64_t CCompressFileSlice::GetCompressEndOffset() const { return m_compressEndOffset.Get(m_lock); }
void CCompressFileSlice::SetCompressEndOffset(uint64_t offset) { m_compressEndOffset.Set(m_lock, offset); }

void CCompressFileSlice::RemoveCompressFile() { datamodel::RemoveTemporaryFile(GetCompressFilePath()); }
