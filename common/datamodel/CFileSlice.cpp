#include "common/datamodel/CFileSlice.h"

#include <cstring>

#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

using datamodel::ColumnFlag;
using datamodel::ColumnNumber;

CFileSlice::CFileSlice()
    : m_creationComplete(false),
      m_transferStart(false),
      m_transferCompleted(false),
      m_transferStartOffset(0),
      m_transferEndOffset(0),
      m_totalTransferBytes(0),
      m_transferBytes(0),
      m_startTransferTime(boost::posix_time::not_a_date_time),
      m_endTransferTime(boost::posix_time::not_a_date_time)
{
}

// Releases the eTag and presigned-URL texts; the slice owns nothing else.
CFileSlice::~CFileSlice() {}

void CFileSlice::SetValue(const char* column, const char* value)
{
    SetValue(column, value, value != nullptr ? std::strlen(value) : 0);
}

void CFileSlice::SetValue(const char* column, const char* value, std::size_t length)
{
    if (column == nullptr || value == nullptr)
        return;
    if (std::strcmp(column, FILESLICE_TRANSFER_START_OFFSET_COLUMN_NAME) == 0) {
        SetTransferStartOffset(ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, FILESLICE_TRANSFER_END_OFFSET_COLUMN_NAME) == 0) {
        SetTransferEndOffset(ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, FILESLICE_TOTAL_TRANSFER_BYTES_COLUMN_NAME) == 0) {
        SetTotalTransferBytes(ColumnNumber<int64_t>(value, length));
    } else if (std::strcmp(column, FILESLICE_TRANSFER_BYTES_COLUMN_NAME) == 0) {
        SetTransferBytes(ColumnNumber<int64_t>(value, length));
    } else if (std::strcmp(column, FILESLICE_IS_TRANSFER_COMPLETED_COLUMN_NAME) == 0) {
        SetTransferCompleted(ColumnFlag(value, length));
    }
}

uint64_t CFileSlice::GetTransferStartOffset() const { return m_transferStartOffset.Get(m_lock); }
void CFileSlice::SetTransferStartOffset(uint64_t offset) { m_transferStartOffset.Set(m_lock, offset); }
uint64_t CFileSlice::GetTransferEndOffset() const { return m_transferEndOffset.Get(m_lock); }
void CFileSlice::SetTransferEndOffset(uint64_t offset) { m_transferEndOffset.Set(m_lock, offset); }

int64_t CFileSlice::GetTotalTransferBytes() const { return m_totalTransferBytes.Get(m_lock); }
void CFileSlice::SetTotalTransferBytes(int64_t bytes) { m_totalTransferBytes.Set(m_lock, bytes); }
void CFileSlice::IncTotalTransferBytes(int64_t bytes)
{
    CRecordWriteLock lock(m_lock);
    m_totalTransferBytes.Ref() += bytes;
}
void CFileSlice::DecTotalTransferBytes(int64_t bytes)
{
    CRecordWriteLock lock(m_lock);
    m_totalTransferBytes.Ref() -= bytes;
}
int64_t CFileSlice::GetTransferBytes() const { return m_transferBytes.Get(m_lock); }
void CFileSlice::SetTransferBytes(int64_t bytes) { m_transferBytes.Set(m_lock, bytes); }
void CFileSlice::IncTransferBytes(int64_t bytes)
{
    CRecordWriteLock lock(m_lock);
    m_transferBytes.Ref() += bytes;
}
void CFileSlice::DecTransferBytes(int64_t bytes)
{
    CRecordWriteLock lock(m_lock);
    m_transferBytes.Ref() -= bytes;
}

bool CFileSlice::IsCreationComplete() const { return m_creationComplete.Get(m_lock); }
void CFileSlice::SetCreationComplete(bool value) { m_creationComplete.Set(m_lock, value); }
bool CFileSlice::IsTransferStart() const { return m_transferStart.Get(m_lock); }
void CFileSlice::SetTransferStart(bool value) { m_transferStart.Set(m_lock, value); }
bool CFileSlice::IsTransferCompleted() const { return m_transferCompleted.Get(m_lock); }
void CFileSlice::SetTransferCompleted(bool value) { m_transferCompleted.Set(m_lock, value); }

boost::posix_time::ptime CFileSlice::GetStartTransferTime() const { return m_startTransferTime.Get(m_lock); }
void CFileSlice::SetStartTransferTime(const boost::posix_time::ptime& time) { m_startTransferTime.Set(m_lock, time); }
boost::posix_time::ptime CFileSlice::GetEndTransferTime() const { return m_endTransferTime.Get(m_lock); }
void CFileSlice::SetEndTransferTime(const boost::posix_time::ptime& time) { m_endTransferTime.Set(m_lock, time); }

std::wstring CFileSlice::GetETag() const { return m_eTag.Get(m_lock).Wide(); }
void CFileSlice::SetETag(const std::wstring& eTag) { m_eTag.Set(m_lock, CRecordText(eTag)); }
std::wstring CFileSlice::GetPreSignedUrl() const { return m_preSignedUrl.Get(m_lock).Wide(); }
void CFileSlice::SetPreSignedUrl(const std::wstring& url) { m_preSignedUrl.Set(m_lock, CRecordText(url)); }
