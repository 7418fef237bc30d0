#include "agent/schedule/CDailyBackupTransferThread.h"

#include "agent/jobmanager/JobManagerCalls.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CDailyBackupTransferInfo.h"

CDailyBackupTransferThread::CDailyBackupTransferThread(const boost::shared_ptr<CDailyBackupTransferInfo>& transferInfo)
    : CScheduleTransferThread(transferInfo)
{
}

CDailyBackupTransferThread::~CDailyBackupTransferThread() = default;

void CDailyBackupTransferThread::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        PushEraseTransferThreadEvent();
        return;
    }
    const std::string transferId = GetTransferId();
    if (!m_transferInfo->GetMonitorServer().empty())
        job_calls::MftRunTransferThread(transferId, false);
    const bool accepted = CCorvIotTrayManager::Instance()->TrayTransferStart(
        TRANSFER_INFO_DAILY_BACKUP, transferId, m_transferInfo->GetRequestParamse(), m_transferInfo->IsRetryTransfer(),
        m_transferInfo->GetRetryTransferCount());
    if (accepted) {
        SetRunning(false);
        RunCheckExistTrayThread();
        return;
    }
    // Refused (or no tray): the job ends, so that the schedule's next day runs.
    WriteDebug(L"CDailyBackupTransferThread TrayTransferStart Failed\r\n");
    SetRunning(false);
    PushEraseTransferThreadEvent();
}

void CDailyBackupTransferThread::Terminate(bool pause)
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    CJobBase::Terminate(false);
    const std::string scheduleId = WideToUtf8(GetScheduleId());
    if (pause)
        CCorvIotTrayManager::Instance()->TrayTransferPause(TRANSFER_INFO_DAILY_BACKUP, scheduleId);
    else
        CCorvIotTrayManager::Instance()->TrayTransferCancel(TRANSFER_INFO_DAILY_BACKUP, scheduleId);
    SetRunning(false);
}
