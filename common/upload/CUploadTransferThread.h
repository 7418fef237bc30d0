// Upload session: takes slice work items from the job's session queue and sends each
// with attachFile (and, in presigned mode, a PUT of its bytes to the presigned URL).
#pragma once

#include <boost/shared_ptr.hpp>

#include "common/engine/CTransferBaseThread.h"
#include "common/engine/CTransferItem.h"

class CTransferError;

class CUploadTransferThread : public CTransferBaseThread {
public:
    // Starts the session's thread; throws boost::thread_resource_error when it cannot.
    CUploadTransferThread(int index, CTransferManagerBaseThread* manager, const CPropertyDataBasePtr& settings,
                          const engine::FileInfoListPtr& fileList, CTransferQueue* queue);
    ~CUploadTransferThread();

    void Entry() override;
    void ExecuteSendAttachFile(const CUploadTransferItemPtr& item);
    bool SendAttachFile(const CUploadTransferItemPtr& item, CTransferError& error);
    bool SendAttachFileByPut(const CUploadTransferItemPtr& item, CTransferError& error);
};

typedef boost::shared_ptr<CUploadTransferThread> CUploadTransferThreadPtr;
