#include "common/datamodel/CDecryptFileSlice.h"

#include <cstring>
#include <utility>

#include <boost/make_shared.hpp>

#include "common/datamodel/DataModelUtil.h"
#include "common/datamodel/FileInfoColumns.h"

namespace {
typedef boost::unique_lock<boost::shared_mutex> WriteLock;
typedef boost::lock_guard<boost::mutex> QueueLock;
}  // namespace

CDecryptFileSlice::CDecryptFileSlice()
    : m_decryptWriteSize(0), m_readyDecrypt(false), m_decrypting(false), m_decryptCompleted(false)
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
            m_decryptIV.Set(iv);
    } else if (std::strcmp(column, DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME) == 0) {
        CIVBytes iv;
        if (datamodel::ColumnIV(value, length, iv))
            m_nextDecryptIV.Set(iv);
    }
}

CIVBytes CDecryptFileSlice::GetDecryptIV() const { return m_decryptIV.Get(); }
void CDecryptFileSlice::SetDecryptIV(const unsigned char* iv)
{
    WriteLock lock(m_decryptIV.Mutex());
    datamodel::CopyIV(m_decryptIV.Ref(), iv);
}
CIVBytes CDecryptFileSlice::GetNextDecryptIV() const { return m_nextDecryptIV.Get(); }
void CDecryptFileSlice::SetNextDecryptIV(const unsigned char* iv)
{
    WriteLock lock(m_nextDecryptIV.Mutex());
    datamodel::CopyIV(m_nextDecryptIV.Ref(), iv);
}

uint64_t CDecryptFileSlice::GetDecryptWriteSize() const { return m_decryptWriteSize.Get(); }
void CDecryptFileSlice::SetDecryptWriteSize(uint64_t size) { m_decryptWriteSize.Set(size); }
void CDecryptFileSlice::IncDecryptWriteSize(uint64_t size)
{
    WriteLock lock(m_decryptWriteSize.Mutex());
    m_decryptWriteSize.Ref() += size;
}
void CDecryptFileSlice::DecDecryptWriteSize(uint64_t size)
{
    WriteLock lock(m_decryptWriteSize.Mutex());
    m_decryptWriteSize.Ref() -= size;
}

bool CDecryptFileSlice::IsReadyDecrypt() const { return m_readyDecrypt.Get(); }
void CDecryptFileSlice::IsReadyDecrypt(bool value) { m_readyDecrypt.Set(value); }
bool CDecryptFileSlice::IsDecrypting() const { return m_decrypting.Get(); }
void CDecryptFileSlice::IsDecrypting(bool value) { m_decrypting.Set(value); }
bool CDecryptFileSlice::IsDecryptCompleted() const { return m_decryptCompleted.Get(); }
void CDecryptFileSlice::IsDecryptCompleted(bool value) { m_decryptCompleted.Set(value); }

void CDecryptFileSlice::PushDecryptBuffer(CByteArray data, int64_t length, const unsigned char* iv)
{
    CDecryptBufferPtr buffer = boost::make_shared<CDecryptBuffer>(std::move(data), length, iv);
    QueueLock lock(m_decryptQueueMutex);
    m_decryptQueue.push_back(std::move(buffer));
}

CDecryptBufferPtr CDecryptFileSlice::PopDecryptBuffer()
{
    QueueLock lock(m_decryptQueueMutex);
    if (m_decryptQueue.empty())
        return CDecryptBufferPtr();
    CDecryptBufferPtr buffer = std::move(m_decryptQueue.front());
    m_decryptQueue.pop_front();
    return buffer;
}

int CDecryptFileSlice::GetDecryptBufferCount() const
{
    QueueLock lock(m_decryptQueueMutex);
    return static_cast<int>(m_decryptQueue.size());
}

void CDecryptFileSlice::ClearDecryptBuffer()
{
    std::deque<CDecryptBufferPtr> dropped;
    QueueLock lock(m_decryptQueueMutex);
    dropped.swap(m_decryptQueue);
}
