#include "shared/store/UploadRowWrites.h"

#include "shared/store/CStoreWriteBehind.h"
#include "shared/store/CTransferInfoDBManager.h"

namespace upload_row_writes {

namespace {

enum RowKind { ROW_FILE_INFO, ROW_FILE_SLICE, ROW_FILE_SLICES };

}  // namespace

void QueueFileInfo(CStoreWriteBehind& writes, const std::string& transferId, const boost::shared_ptr<CFileInfo>& file)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    writes.Push(ROW_FILE_INFO, file.get(), nullptr,
                [store, transferId, file]() { store->InsertUploadFileInfo(transferId, file); });
}

void QueueFileSlice(CStoreWriteBehind& writes, const std::string& transferId, const boost::shared_ptr<CFileInfo>& file,
                    const boost::shared_ptr<CFileSlice>& slice)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    writes.Push(ROW_FILE_SLICE, file.get(), slice.get(),
                [store, transferId, file, slice]() { store->InsertUploadFileSlice(transferId, file, slice); });
}

void QueueFileSlices(CStoreWriteBehind& writes, const std::string& transferId, const boost::shared_ptr<CFileInfo>& file)
{
    boost::shared_ptr<CTransferInfoDBManager> store = CTransferInfoDBManager::Instance();
    writes.Push(ROW_FILE_SLICES, file.get(), nullptr,
                [store, transferId, file]() { store->InsertUploadFileSlices(transferId, file); });
}

}  // namespace upload_row_writes
