// Context of one slice request: the read callback Upload streams the slice's bytes from
// the work item's open file and keeps the slice, file and job byte counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "common/engine/CTransferItem.h"
#include "common/engine/EngineTypes.h"

class CCorvCURL;
class CUploadFileInfo;
class CTransferManagerBaseThread;

class CUploadData {
public:
    CUploadData(CTransferManagerBaseThread* manager, CCorvCURL* client, const boost::shared_ptr<CUploadFileInfo>& file,
                const engine::FileSlicePtr& slice, const CUploadTransferItemPtr& item, bool clientIODisabled);

    boost::shared_ptr<CUploadFileInfo> GetUploadFileInfo() const { return m_file; }
    engine::FileSlicePtr GetFileSlice() const { return m_slice; }
    CCorvCURL* GetCorvCurl() const { return m_client; }
    CUploadTransferItemPtr GetTransferItem() const { return m_item; }
    bool IsStartTransfer() const { return m_started; }
    void SetStartTransfer(bool started) { m_started = started; }
    bool GetFailedFile() const { return m_fileFailed; }
    // The file ended before the slice did (also sets the failed flag).
    bool IsSourceShort() const { return m_sourceShort; }
    void SetSourceShort();
    int64_t GetWrittenSize() const { return m_writtenSize; }
    // Seconds the answer is awaited once the peer has acknowledged the slice's last byte.
    void SetAnswerTimeOut(int seconds) { m_answerSeconds = seconds; }
    int GetAnswerTimeOut() const { return m_answerSeconds; }
    bool IsTerminate() const;
    bool IsTransferError() const;
    void IncTransferringThread();
    void SetTransferringStatusId();
    void PushTransferringId(const std::string& uniqueId);
    void IncWrittenSize(int64_t n);
    // 0 for size 0; size when client IO is disabled; else one read (-1 sets file failed).
    int64_t GetBuffer(char* buffer, std::size_t size);

private:
    CTransferManagerBaseThread* m_manager;
    boost::shared_ptr<CUploadFileInfo> m_file;
    CUploadTransferItemPtr m_item;
    engine::FileSlicePtr m_slice;
    CCorvCURL* m_client;
    int64_t m_writtenSize;
    bool m_started;
    bool m_fileFailed;
    bool m_sourceShort;
    bool m_clientIODisabled;
    int m_answerSeconds = 60;
};

// libcurl read callback over a CUploadData.
size_t Upload(char* buffer, size_t size, size_t count, void* user);
// True once the job stops or fails: a request in flight is abandoned, also when all its
// bytes were handed over and it waits for the answer.
bool UploadStopped(void* user);
