#include "common/datamodel/CDownloadFileSlice.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "common/datamodel/DataModelUtil.h"

CDownloadFileSlice::CDownloadFileSlice()
    : m_pushComplete(false), m_existSliceErrorCount(0), m_existSliceErrorTransferBytes(0)
{
}

// Queued buffers go with the queue; their blocks live on with any other holder.
CDownloadFileSlice::~CDownloadFileSlice() { ClearDownloadBuffer(); }

void CDownloadFileSlice::PushDownloadBuffer(CByteArray data, int64_t length)
{
    CDownloadBufferPtr buffer = boost::make_shared<CDownloadBuffer>(std::move(data), length);
    CRecordWriteLock lock(m_lock);
    m_bufferQueue.Ref().push_back(std::move(buffer));
}

CDownloadBufferPtr CDownloadFileSlice::PopDownloadBuffer()
{
    CRecordWriteLock lock(m_lock);
    std::list<CDownloadBufferPtr>& queue = m_bufferQueue.Ref();
    if (queue.empty())
        return CDownloadBufferPtr();
    CDownloadBufferPtr buffer = std::move(queue.front());
    queue.pop_front();
    return buffer;
}

int CDownloadFileSlice::GetDownloadBufferCount() const
{
    CRecordReadLock lock(m_lock);
    return static_cast<int>(m_bufferQueue.Ref().size());
}

void CDownloadFileSlice::ClearDownloadBuffer()
{
    std::list<CDownloadBufferPtr> dropped;
    CRecordWriteLock lock(m_lock);
    dropped.swap(m_bufferQueue.Ref());
    lock.unlock();
}

bool CDownloadFileSlice::IsPushComplete() const { return m_pushComplete.Get(m_lock); }
void CDownloadFileSlice::IsPushComplete(bool value) { m_pushComplete.Set(m_lock, value); }

int CDownloadFileSlice::GetExistSliceErrorCount() const { return m_existSliceErrorCount.Get(m_lock); }
void CDownloadFileSlice::IncExistSliceErrorCount()
{
    CRecordWriteLock lock(m_lock);
    ++m_existSliceErrorCount.Ref();
}
void CDownloadFileSlice::InitExistSliceErrorCount() { m_existSliceErrorCount.Set(m_lock, 0); }
uint64_t CDownloadFileSlice::GetExistSliceErrorTransferBytes() const
{
    return m_existSliceErrorTransferBytes.Get(m_lock);
}
void CDownloadFileSlice::SetExistSliceErrorTransferBytes(uint64_t bytes)
{
    m_existSliceErrorTransferBytes.Set(m_lock, bytes);
}

void CDownloadFileSlice::GetResumeDownloadSliceInfo(CDataModelWDocument& document, CDataModelWValue& array) const
{
    if (!array.IsArray())
        return;
    datamodel::AppendSliceResumeInfo(*this, array, document.GetAllocator());
}
