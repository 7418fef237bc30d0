#include "common/datamodel/CEncryptFileSlice.h"

#include <cstring>

#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"
#include "common/datamodel/TemporaryFile.h"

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
            m_beginningEncryptIV.Set(m_lock, iv);
    } else if (std::strcmp(column, ENCRYPTFILESLICE_LAST_IV_COLUMN_NAME) == 0) {
        CIVBytes iv;
        if (datamodel::ColumnIV(value, length, iv))
            m_encryptIV.Set(m_lock, iv);
    }
}

std::wstring CEncryptFileSlice::GetEncryptFilePath() const { return m_encryptFilePath.Get(m_lock).Wide(); }
void CEncryptFileSlice::SetEncryptFilePath(const std::wstring& path)
{
    m_encryptFilePath.Set(m_lock, CRecordText(path));
}
uint64_t CEncryptFileSlice::GetEncryptStartOffset() const { return m_encryptStartOffset.Get(m_lock); }
void CEncryptFileSlice::SetEncryptStartOffset(uint64_t offset) { m_encryptStartOffset.Set(m_lock, offset); }
uint64_t CEncryptFileSlice::GetEncryptEndOffset() const { return m_encryptEndOffset.Get(m_lock); }
void CEncryptFileSlice::SetEncryptEndOffset(uint64_t offset) { m_encryptEndOffset.Set(m_lock, offset); }

CIVBytes CEncryptFileSlice::GetBeginningEncryptIV() const { return m_beginningEncryptIV.Get(m_lock); }
void CEncryptFileSlice::SetBeginningEncryptIV(const unsigned char* iv)
{
    CRecordWriteLock lock(m_lock);
    datamodel::CopyIV(m_beginningEncryptIV.Ref(), iv);
}
CIVBytes CEncryptFileSlice::GetEncryptIV() const { return m_encryptIV.Get(m_lock); }
void CEncryptFileSlice::SetEncryptIV(const unsigned char* iv)
{
    CRecordWriteLock lock(m_lock);
    datamodel::CopyIV(m_encryptIV.Ref(), iv);
}

void CEncryptFileSlice::RemoveEncryptFile() { datamodel::RemoveTemporaryFile(GetEncryptFilePath()); }
