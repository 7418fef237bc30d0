#include "agent/jobs/CRestoreTransferThread.h"

#include "shared/requests/CRestoreTransferInfo.h"

CRestoreTransferThread::CRestoreTransferThread(const boost::shared_ptr<CRestoreTransferInfo>& transferInfo)
    : CActivateDownloadTransferThread(transferInfo)
{
}

CRestoreTransferThread::~CRestoreTransferThread() {}

void CRestoreTransferThread::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        PushEraseTransferThreadEvent();
        return;
    }
    // The tray program runs the download and reports it; the job only watches the tray.
    HandOverToTray();
}
