// Types shared by the engine's manager, schedulers, sessions and the jobs' callbacks.
//
// Pointer conventions: core objects (settings, log, message table, HTTP clients) travel
// as std::shared_ptr; data-model records, work items and engine thread objects as
// boost::shared_ptr (an engine thread object is held through a pointer made from its
// concrete class: the bases have no virtual destructor).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "common/datamodel/MFTTypes.h"  // eTRANSFER_STATE

class CPropertyDataBase;
class CStringTable;
class CCorvLog;
class CFileInfo;
class CFileSlice;
class CFileInfoList;
class CTransferFileInfo;
class CTransferStatus;
class CMFTTransferInfo;
class CTransferError;

// Phase handed to the job's status-id callback.
enum eTRANSFER_STATUS_ID : int {
    TRANSFER_STATUS_ID_ENCRYPT = 0,
    TRANSFER_STATUS_ID_DECRYPT = 1,
    TRANSFER_STATUS_ID_TRANSFER = 2,
    TRANSFER_STATUS_ID_WAIT_SERVER = 3,
    TRANSFER_STATUS_ID_COMPRESS = 4,
    TRANSFER_STATUS_ID_ALL_BYTES_SENT = 5,
};

typedef std::shared_ptr<CPropertyDataBase> CPropertyDataBasePtr;
typedef std::shared_ptr<CStringTable> CStringTablePtr;
typedef std::shared_ptr<CCorvLog> CCorvLogPtr;

namespace engine {

typedef boost::shared_ptr<CFileInfo> FileInfoPtr;
typedef boost::shared_ptr<CFileSlice> FileSlicePtr;
typedef boost::shared_ptr<CFileInfoList> FileInfoListPtr;
typedef boost::shared_ptr<CTransferFileInfo> TransferFileInfoPtr;
typedef boost::shared_ptr<CMFTTransferInfo> MFTTransferInfoPtr;

// The job's callbacks (see CTransferManagerBaseThread).
typedef std::function<bool()> TransferStartCallback;
typedef std::function<void()> TransferEventCallback;  // completed, cancel, error, pause, wait MFT, file list
typedef std::function<void(FileInfoPtr)> FileTransferCompletedCallback;
typedef std::function<void(FileInfoPtr, FileSlicePtr)> FileSliceCompletedCallback;
typedef std::function<void(CTransferStatus*)> TransferStatusCallback;
typedef std::function<bool(CTransferError&)> TransferErrorConfirmCallback;
typedef std::function<bool(FileInfoPtr)> FileInfoCallback;  // skip and the file-row DB callbacks
typedef std::function<bool(FileInfoPtr, FileSlicePtr)> FileSliceDBCallback;
typedef std::function<void(eTRANSFER_STATUS_ID)> TransferStatusIdCallback;
// (file list, file, resumed, cancel all) -> false leaves the file out.
typedef std::function<bool(FileInfoListPtr, FileInfoPtr, bool&, bool&)> DuplicateFileCallback;
typedef std::function<bool(MFTTransferInfoPtr)> PushMftInfoCallback;
typedef std::function<std::vector<std::wstring>(const std::wstring&)> ProxyUrlListCallback;

}  // namespace engine
