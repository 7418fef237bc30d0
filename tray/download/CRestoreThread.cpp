#include "tray/download/CRestoreThread.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "tray/jobs/TrayJobNotice.h"
#include "tray/server/CTransferResultDelivery.h"

CRestoreThread::CRestoreThread(const boost::shared_ptr<CRestoreTransferInfo>& record, const std::wstring& agentFolder,
                               const std::wstring& databaseFolder)
    : CDownloadThread(record, agentFolder, databaseFolder)
{
}

bool CRestoreThread::TransferStart()
{
    const std::wstring id = Utf8ToWide(TransferId());
    TrayJobNotice::AddRunning(id);
    TrayJobNotice::Show(TRANSFER_START_RESTORE);
    return true;
}

void CRestoreThread::TransferCompleted(FileListPtr)
{
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
    TrayJobNotice::Show(TRANSFER_COMPLETED_RESTORE);
    RemoveTransferInfoDB();
}

void CRestoreThread::TransferCancel(FileListPtr list)
{
    CDownloadThread::TransferCancel(list);
    // A cancelled restore no longer runs.
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
}

void CRestoreThread::TransferError(FileListPtr)
{
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), TransferId(), L"");
    TrayJobNotice::RemoveRunning(Utf8ToWide(TransferId()));
}

void CRestoreThread::ReportSetupFailure()
{
    CTransferResultDelivery().ErrorInfoDelivery(m_record->GetTransferInfoType(), TransferId(), L"");
}
