#include "common/datamodel/CDownloadFileSlice.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "common/datamodel/DataModelUtil.h"

namespace {
typedef boost::shared_lock<boost::shared_mutex> ReadLock;
typedef boost::unique_lock<boost::shared_mutex> WriteLock;
}  // namespace

CDownloadFileSlice::CDownloadFileSlice()
    : m_pushComplete(false), m_existSliceErrorCount(0), m_existSliceErrorTransferBytes(0)
{
}

// Queued buffers go with the queue; their blocks live on with any other holder.
CDownloadFileSlice::~CDownloadFileSlice() { ClearDownloadBuffer(); }

void CDownloadFileSlice::PushDownloadBuffer(CByteArray data, int64_t length)
{
    CDownloadBufferPtr buffer = boost::make_shared<CDownloadBuffer>(std::move(data), length);
    WriteLock lock(m_bufferQueue.Mutex());
    m_bufferQueue.Ref().push_back(std::move(buffer));
}

CDownloadBufferPtr CDownloadFileSlice::PopDownloadBuffer()
{
    WriteLock lock(m_bufferQueue.Mutex());
    std::deque<CDownloadBufferPtr>& queue = m_bufferQueue.Ref();
    if (queue.empty())
        return CDownloadBufferPtr();
    CDownloadBufferPtr buffer = std::move(queue.front());
    queue.pop_front();
    return buffer;
}

int CDownloadFileSlice::GetDownloadBufferCount() const
{
    ReadLock lock(m_bufferQueue.Mutex());
    return static_cast<int>(m_bufferQueue.Ref().size());
}

void CDownloadFileSlice::ClearDownloadBuffer()
{
    std::deque<CDownloadBufferPtr> dropped;
    WriteLock lock(m_bufferQueue.Mutex());
    dropped.swap(m_bufferQueue.Ref());
}

bool CDownloadFileSlice::IsPushComplete() const { return m_pushComplete.Get(); }
void CDownloadFileSlice::IsPushComplete(bool value) { m_pushComplete.Set(value); }

int CDownloadFileSlice::GetExistSliceErrorCount() const { return m_existSliceErrorCount.Get(); }
void CDownloadFileSlice::IncExistSliceErrorCount()
{
    WriteLock lock(m_existSliceErrorCount.Mutex());
    ++m_existSliceErrorCount.Ref();
}
void CDownloadFileSlice::InitExistSliceErrorCount() { m_existSliceErrorCount.Set(0); }
uint64_t CDownloadFileSlice::GetExistSliceErrorTransferBytes() const { return m_existSliceErrorTransferBytes.Get(); }
void CDownloadFileSlice::SetExistSliceErrorTransferBytes(uint64_t bytes) { m_existSliceErrorTransferBytes.Set(bytes); }

void CDownloadFileSlice::GetResumeDownloadSliceInfo(CDataModelWDocument& document, CDataModelWValue& array) const
{
    if (!array.IsArray())
        return;
    datamodel::AppendSliceResumeInfo(*this, array, document.GetAllocator());
}
