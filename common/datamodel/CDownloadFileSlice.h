// Download slice: a FIFO of received chunks for the file writer and the not-ready counters.
#pragma once

#include <cstdint>
#include <list>

#include "common/datamodel/CDownloadBuffer.h"
#include "common/datamodel/CFileSlice.h"

class CDownloadFileSlice : public CFileSlice {
public:
    CDownloadFileSlice();
    ~CDownloadFileSlice() override;  // drops the queued buffers

    // Appends a chunk at the back; never copies the block.
    void PushDownloadBuffer(CByteArray data, int64_t length);
    // The front chunk, or null; never waits.
    CDownloadBufferPtr PopDownloadBuffer();
    int GetDownloadBufferCount() const;
    void ClearDownloadBuffer();

    bool IsPushComplete() const;
    void IsPushComplete(bool value);

    int GetExistSliceErrorCount() const;
    void IncExistSliceErrorCount();
    void InitExistSliceErrorCount();
    uint64_t GetExistSliceErrorTransferBytes() const;
    void SetExistSliceErrorTransferBytes(uint64_t bytes);

    // Appends {"transferStartOffset","transferEndOffset","totalTransferBytes","downloadCompleted"}
    // to array, using document's allocator.
    void GetResumeDownloadSliceInfo(CDataModelWDocument& document, CDataModelWValue& array) const;

private:
    CGuardedField<bool> m_pushComplete;
    CGuardedField<int> m_existSliceErrorCount;
    CGuardedField<uint64_t> m_existSliceErrorTransferBytes;
    // A list, not a deque: an empty deque already holds a block of its own.
    CGuardedField<std::list<CDownloadBufferPtr>> m_bufferQueue;
};

typedef boost::shared_ptr<CDownloadFileSlice> CDownloadFileSlicePtr;
