#include "common/datamodel/CEncryptFileSlice.h"

#include <cstring>

#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"
#include "common/datamodel/TemporaryFile.h"

namespace {
typedef boost::unique_lock<boost::shared_mutex> WriteLock;
}  // namespace

CEncryptFileSlice::CEncryptFileSlice() : m_encryptStartOffset(0), m_encryptEndOffset(0)
{
    m_beginningEncryptIV.Ref().fill(0);
    m_encryptIV.Ref().fill(0);
}

CEncryptFileSlice::~CEncryptFileSlice() { RemoveEncryptFile(); }

void CEncryptFileSlice::SetValue(const char* column, const char* value, std::size_t length)
{
    CFileSlice::SetValue(column, value, length);
    if (column == nullptr || value == nullptr)
        return;
    if (std::strcmp(column, ENCRYPTFILESLICE_START_OFFSET_COLUMN_NAME) == 0) {
        SetEncryptStartOffset(datamodel::ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, ENCRYPTFILESLICE_END_OFFSET_COLUMN_NAME) == 0) {
        SetEncryptEndOffset(datamodel::ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, ENCRYPTFILESLICE_BEGINNING_IV_COLUMN_NAME) == 0) {
        CIVBytes iv;
        if (datamodel::ColumnIV(value, length, iv))
            m_beginningEncryptIV.Set(iv);
    } else if (std::strcmp(column, ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME) == 0) {
        CIVBytes iv;
        if (datamodel::ColumnIV(value, length, iv))
            m_encryptIV.Set(iv);
    }
}

std::wstring CEncryptFileSlice::GetEncryptFilePath() const { return m_encryptFilePath.Get(); }
void CEncryptFileSlice::SetEncryptFilePath(const std::wstring& path) { m_encryptFilePath.Set(path); }
uint64_t CEncryptFileSlice::GetEncryptStartOffset() const { return m_encryptStartOffset.Get(); }
void CEncryptFileSlice::SetEncryptStartOffset(uint64_t offset) { m_encryptStartOffset.Set(offset); }
uint64_t CEncryptFileSlice::GetEncryptEndOffset() const { return m_encryptEndOffset.Get(); }
void CEncryptFileSlice::SetEncryptEndOffset(uint64_t offset) { m_encryptEndOffset.Set(offset); }

CIVBytes CEncryptFileSlice::GetBeginningEncryptIV() const { return m_beginningEncryptIV.Get(); }
void CEncryptFileSlice::SetBeginningEncryptIV(const unsigned char* iv)
{
    WriteLock lock(m_beginningEncryptIV.Mutex());
    datamodel::CopyIV(m_beginningEncryptIV.Ref(), iv);
}
CIVBytes CEncryptFileSlice::GetEncryptIV() const { return m_encryptIV.Get(); }
void CEncryptFileSlice::SetEncryptIV(const unsigned char* iv)
{
    WriteLock lock(m_encryptIV.Mutex());
    datamodel::CopyIV(m_encryptIV.Ref(), iv);
}

void CEncryptFileSlice::RemoveEncryptFile() { datamodel::RemoveTemporaryFile(GetEncryptFilePath()); }
