#include "common/upload/CUploadData.h"

#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <curl/curl.h>

#include "common/core/CCorvCURL.h"
#include "common/datamodel/CFileSlice.h"
#include "common/datamodel/CUploadFileInfo.h"
#include "common/engine/CTransferManagerBaseThread.h"

CUploadData::CUploadData(CTransferManagerBaseThread* manager, CCorvCURL* client,
                         const boost::shared_ptr<CUploadFileInfo>& file, const engine::FileSlicePtr& slice,
                         const CUploadTransferItemPtr& item, bool clientIODisabled)
    : m_manager(manager),
      m_file(file),
      m_item(item),
      m_slice(slice),
      m_client(client),
      m_writtenSize(0),
      m_started(false),
      m_fileFailed(false),
      m_sourceShort(false),
      m_clientIODisabled(clientIODisabled)
{
}

void CUploadData::SetSourceShort()
{
    m_sourceShort = true;
    m_fileFailed = true;
}

bool CUploadData::IsTerminate() const { return m_manager && m_manager->IsTerminate(); }
bool CUploadData::IsTransferError() const { return m_manager && m_manager->IsTransferError(); }
void CUploadData::IncTransferringThread()
{
    if (m_manager)
        m_manager->IncTransferringThreadCount();
}
void CUploadData::SetTransferringStatusId()
{
    if (m_manager)
        m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFER);
}
void CUploadData::PushTransferringId(const std::string& uniqueId)
{
    if (m_manager)
        m_manager->PushTransferringId(uniqueId);
}
void CUploadData::IncWrittenSize(int64_t n)
{
    m_writtenSize += n;
    if (m_manager && n > 0)
        m_manager->IncTransferTotalBytes(static_cast<uint64_t>(n));
}

int64_t CUploadData::GetBuffer(char* buffer, std::size_t size)
{
    if (size == 0)
        return 0;
    if (m_clientIODisabled) {
        std::memset(buffer, 0, size);
        return static_cast<int64_t>(size);
    }
    if (!m_item)
        return 0;
    CCorvaneFile handle = m_item->GetFileHandle();
    if (!handle.IsOpen())
        return 0;
    const uint32_t ask = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    const int n = handle.Read(reinterpret_cast<unsigned char*>(buffer), ask);
    if (n < 0) {
        m_fileFailed = true;
        return -1;
    }
    return n;
}

bool UploadStopped(void* user)
{
    const CUploadData* data = static_cast<const CUploadData*>(user);
    return data && (data->IsTerminate() || data->IsTransferError());
}

size_t Upload(char* buffer, size_t size, size_t count, void* user)
{
    CUploadData* data = static_cast<CUploadData*>(user);
    if (!data || data->IsTerminate() || data->IsTransferError())
        return CURL_READFUNC_ABORT;
    const size_t capacity = size * count;
    if (capacity == 0)
        return 0;
    engine::FileSlicePtr slice = data->GetFileSlice();
    boost::shared_ptr<CUploadFileInfo> file = data->GetUploadFileInfo();
    CUploadTransferItemPtr item = data->GetTransferItem();
    if (!slice || !file || !item)
        return CURL_READFUNC_ABORT;
    int64_t n = 0;
    // An empty file has no body, except the archive of a compressed one.
    if (file->GetFileSize() != 0 || (file->IsCompress() && !file->IsFolder())) {
        const int64_t length = static_cast<int64_t>(item->GetTransferEndOffset() - item->GetTransferStartOffsset()) + 1;
        const int64_t left = length - slice->GetTotalTransferBytes();
        const int64_t ask =
            left <= 0 ? 0 : (static_cast<int64_t>(capacity) < left ? static_cast<int64_t>(capacity) : left);
        n = data->GetBuffer(buffer, static_cast<size_t>(ask));
        if (n < 0)
            return CURL_READFUNC_ABORT;
        if (n == 0 && ask > 0) {
            // The file ended early: the body would stay short of its announced length.
            data->SetSourceShort();
            return CURL_READFUNC_ABORT;
        }
        // Last byte handed over: the low-speed guard holds until the peer has acknowledged
        // every byte, then the answer is awaited for the slice's time-out.
        if (left - n <= 0 && data->GetCorvCurl())
            data->GetCorvCurl()->AwaitAnswerWithin(data->GetAnswerTimeOut());
    }
    if (!data->IsStartTransfer()) {
        data->PushTransferringId(file->GetUniqueId());
        data->IncTransferringThread();
        data->SetTransferringStatusId();
        slice->SetStartTransferTime(boost::posix_time::microsec_clock::local_time());
        data->SetStartTransfer(true);
    }
    if (data->IsTerminate())
        return CURL_READFUNC_ABORT;
    slice->SetTransferStart(true);
    slice->IncTransferBytes(n);
    slice->IncTotalTransferBytes(n);
    file->IncTransferBytes(static_cast<uint64_t>(n));
    data->IncWrittenSize(n);
    return static_cast<size_t>(n);
}
