#include "common/datamodel/CCompressFileSlice.h"

#include "common/datamodel/TemporaryFile.h"

CCompressFileSlice::CCompressFileSlice() : m_compressStartOffset(0), m_compressEndOffset(0) {}

CCompressFileSlice::~CCompressFileSlice() { RemoveCompressFile(); }

std::wstring CCompressFileSlice::GetCompressFilePath() const { return m_compressFilePath.Get(); }
void CCompressFileSlice::SetCompressaFilePath(const std::wstring& path) { m_compressFilePath.Set(path); }
uint64_t CCompressFileSlice::GetCompressStartOffset() const { return m_compressStartOffset.Get(); }
void CCompressFileSlice::SetCompressStartOffset(uint64_t offset) { m_compressStartOffset.Set(offset); }
uint64_t CCompressFileSlice::GetCompressEndOffset() const { return m_compressEndOffset.Get(); }
void CCompressFileSlice::SetCompressEndOffset(uint64_t offset) { m_compressEndOffset.Set(offset); }

void CCompressFileSlice::RemoveCompressFile() { datamodel::RemoveTemporaryFile(GetCompressFilePath()); }
