#include "common/datamodel/CDecryptFileSlice.h"

#include <cstring>
#include <utility>

#include <boost/make_shared.hpp>

#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

CDecryptFileSlice::CDecryptFileSlice()
    : m_readyDecrypt(false), m_decrypting(false), m_decryptCompleted(false), m_decryptWriteSize(0)
{
    m_decryptIV.Ref().fill(0);
    m_nextDecryptIV.Ref().fill(0);
}

CDecryptFileSlice::~CDecryptFileSlice() { ClearDecryptBuffer(); }

void CDecryptFileSlice::SetValue(const char* column, const char* value, std::size_t length)
{
    CDownloadFileSlice::SetValue(column, value, length);
    if (column == nullptr || value == nullptr)
        return;
    if (std::strcmp(column, DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME) == 0) {
        SetDecryptWriteSize(datamodel::ColumnNumber<uint64_t>(value, length));
    } else if (std::strcmp(column, DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME) == 0) {
        IsReadyDecrypt(datamodel::ColumnFlag(value, length));
    } else if (std::strcmp(column, DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME) == 0) {
        CIVBytes iv;
        if (datamodel::ColumnIV(value, length, iv))
            m_decryptIV.Set(m_lock, iv);
    } else if (std::strcmp(column, DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME) == 0) {
        CIVBytes iv;
        if (datamodel::ColumnIV(value, length, iv))
            m_nextDecryptIV.Set(m_lock, iv);
    }
}

CIVBytes CDecryptFileSlice::GetDecryptIV() const { return m_decryptIV.Get(m_lock); }
void CDecryptFileSlice::SetDecryptIV(const unsigned char* iv)
{
    CRecordWriteLock lock(m_lock);
    datamodel::CopyIV(m_decryptIV.Ref(), iv);
}
CIVBytes CDecryptFileSlice::GetNextDecryptIV() const { return m_nextDecryptIV.Get(m_lock); }
void CDecryptFileSlice::SetNextDecryptIV(const unsigned char* iv)
{
    CRecordWriteLock lock(m_lock);
    datamodel::CopyIV(m_nextDecryptIV.Ref(), iv);
}

uint64_t CDecryptFileSlice::GetDecryptWriteSize() const { return m_decryptWriteSize.Get(m_lock); }
void CDecryptFileSlice::SetDecryptWriteSize(uint64_t size) { m_decryptWriteSize.Set(m_lock, size); }
void CDecryptFileSlice::IncDecryptWriteSize(uint64_t size)
{
    CRecordWriteLock lock(m_lock);
    m_decryptWriteSize.Ref() += size;
}
void CDecryptFileSlice::DecDecryptWriteSize(uint64_t size)
{
    CRecordWriteLock lock(m_lock);
    m_decryptWriteSize.Ref() -= size;
}

bool CDecryptFileSlice::IsReadyDecrypt() const { return m_readyDecrypt.Get(m_lock); }
void CDecryptFileSlice::IsReadyDecrypt(bool value) { m_readyDecrypt.Set(m_lock, value); }
bool CDecryptFileSlice::IsDecrypting() const { return m_decrypting.Get(m_lock); }
void CDecryptFileSlice::IsDecrypting(bool value) { m_decrypting.Set(m_lock, value); }
bool CDecryptFileSlice::IsDecryptCompleted() const { return m_decryptCompleted.Get(m_lock); }
void CDecryptFileSlice::IsDecryptCompleted(bool value) { m_decryptCompleted.Set(m_lock, value); }

void CDecryptFileSlice::PushDecryptBuffer(CByteArray data, int64_t length, const unsigned char* iv)
{
    CDecryptBufferPtr buffer = boost::make_shared<CDecryptBuffer>(std::move(data), length, iv);
    CRecordWriteLock lock(m_lock);
    m_decryptQueue.Ref().push_back(std::move(buffer));
}

CDecryptBufferPtr CDecryptFileSlice::PopDecryptBuffer()
{
    CRecordWriteLock lock(m_lock);
    std::list<CDecryptBufferPtr>& queue = m_decryptQueue.Ref();
    if (queue.empty())
        return CDecryptBufferPtr();
    CDecryptBufferPtr buffer = std::move(queue.front());
    queue.pop_front();
    return buffer;
}

int CDecryptFileSlice::GetDecryptBufferCount() const
{
    CRecordReadLock lock(m_lock);
    return static_cast<int>(m_decryptQueue.Ref().size());
}

void CDecryptFileSlice::ClearDecryptBuffer()
{
    std::list<CDecryptBufferPtr> dropped;
    CRecordWriteLock lock(m_lock);
    dropped.swap(m_decryptQueue.Ref());
    lock.unlock();
}
