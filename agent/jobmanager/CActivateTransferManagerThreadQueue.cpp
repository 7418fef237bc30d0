// The queueing operations: one item each, no manager lock.
#include "agent/jobmanager/CActivateTransferManagerThread.h"

#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CDirectoryMonitoringTransferInfo.h"
#include "shared/requests/CRealTimeTransferInfo.h"
#include "shared/requests/CRestoreTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"

void CActivateTransferManagerThread::Queue(eActivateTransferType kind,
                                           const boost::shared_ptr<CTransferBaseInfo>& record)
{
    ++m_pushedItems;
    m_queue.Push(CActivateTransferItem(kind, record));
}

void CActivateTransferManagerThread::PushStartActivateTransfer(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(StartActivateTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateActivateTransfer(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(TerminateActivateTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateActivateTransfer() { Queue(AllTerminateActivateTransfer, {}); }

void CActivateTransferManagerThread::PushStartActivateDownloadTransfer(
    const boost::shared_ptr<CTransferDownloadInfo>& record)
{
    Queue(StartActivateDownloadTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateActivateDownloadTransfer(
    const boost::shared_ptr<CTransferDownloadInfo>& record)
{
    Queue(TerminateActivateDownloadTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateActivateDownloadTransfer()
{
    Queue(AllTerminateActivateDownloadTransfer, {});
}

void CActivateTransferManagerThread::PushStartScheduleTransfer(const boost::shared_ptr<CScheduleTransferInfo>& record)
{
    Queue(StartScheduleTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateScheduleTransfer(
    const boost::shared_ptr<CScheduleTransferInfo>& record)
{
    Queue(TerminateScheduleTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateScheduleTransfer() { Queue(AllTerminateScheduleTransfer, {}); }

void CActivateTransferManagerThread::PushStartScheduleDownloadTransfer(
    const boost::shared_ptr<CScheduleDownloadTransferInfo>& record)
{
    Queue(StartScheduleDownloadTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateScheduleDownloadTransfer(
    const boost::shared_ptr<CScheduleDownloadTransferInfo>& record)
{
    Queue(TerminateScheduleDownloadTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateScheduleDownloadTransfer()
{
    Queue(AllTerminateScheduleDownloadTransfer, {});
}

void CActivateTransferManagerThread::PushStartDirectoryMonitoringTransfer(
    const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& record)
{
    Queue(StartDirectoryMonitoringTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateDirectoryMonitoringTransfer(
    const boost::shared_ptr<CDirectoryMonitoringTransferInfo>& record)
{
    Queue(TerminateDirectoryMonitoringTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateDirectoryMonitoringTransfer()
{
    Queue(AllTerminateDirectoryMonitoringTransfer, {});
}

void CActivateTransferManagerThread::PushStartRealTimeTransfer(const boost::shared_ptr<CRealTimeTransferInfo>& record)
{
    Queue(StartRealTimeTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateRealTimeTransfer(
    const boost::shared_ptr<CRealTimeTransferInfo>& record)
{
    Queue(TerminateRealTimeTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateRealTimeTransfer() { Queue(AllTerminateRealTimeTransfer, {}); }

void CActivateTransferManagerThread::PushStartSendTransfer(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(StartSendTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateSendTransfer(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(TerminateSendTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateSendTransfer() { Queue(AllTerminateSendTransfer, {}); }

void CActivateTransferManagerThread::PushStartSendDownloadTransfer(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(StartSendDownloadTransfer, record);
}

void CActivateTransferManagerThread::PushTerminateSendDownloadTransfer(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(TerminateSendDownloadTransfer, record);
}

void CActivateTransferManagerThread::PushAllTerminateSendDownloadTransfer()
{
    Queue(AllTerminateSendDownloadTransfer, {});
}

void CActivateTransferManagerThread::PushStartWebpageUpload(const boost::shared_ptr<CTransferInfo>& record)
{
    if (record)
        InsertCreatingWebpageTransferId(record->GetTransferId());
    Queue(StartWebpageUpload, record);
}

void CActivateTransferManagerThread::PushPauseWebpageUpload(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(PauseWebpageUpload, record);
}

void CActivateTransferManagerThread::PushTerminateWebpageUpload(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(TerminateWebpageUpload, record);
}

void CActivateTransferManagerThread::PushAllTerminateWebpageUpload() { Queue(AllTerminateWebpageUpload, {}); }

void CActivateTransferManagerThread::PushStartWebpageDownload(const boost::shared_ptr<CTransferInfo>& record)
{
    if (record)
        InsertCreatingWebpageTransferId(record->GetTransferId());
    Queue(StartWebpageDownload, record);
}

void CActivateTransferManagerThread::PushPauseWebpageDownload(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(PauseWebpageDownload, record);
}

void CActivateTransferManagerThread::PushTerminateWebpageDownload(const boost::shared_ptr<CTransferInfo>& record)
{
    Queue(TerminateWebpageDownload, record);
}

void CActivateTransferManagerThread::PushAllTerminateWebpageDownload() { Queue(AllTerminateWebpageDownload, {}); }

void CActivateTransferManagerThread::PushStartDailyBackup(const boost::shared_ptr<CDailyBackupTransferInfo>& record)
{
    Queue(StartDailyBackup, record);
}

void CActivateTransferManagerThread::PushTerminateDailyBackup(const boost::shared_ptr<CDailyBackupTransferInfo>& record)
{
    Queue(TerminateDailyBackup, record);
}

void CActivateTransferManagerThread::PushAllTerminateDailyBackup() { Queue(AllTerminateDailyBackup, {}); }

void CActivateTransferManagerThread::PushStartRestore(const boost::shared_ptr<CRestoreTransferInfo>& record)
{
    Queue(StartRestore, record);
}

void CActivateTransferManagerThread::PushTerminateRestore(const boost::shared_ptr<CRestoreTransferInfo>& record)
{
    Queue(TerminateRestore, record);
}

void CActivateTransferManagerThread::PushAllTerminateRestore() { Queue(AllTerminateRestore, {}); }

void CActivateTransferManagerThread::PushAllTerminateTransfer() { Queue(AllTerminateTransfer, {}); }

void CActivateTransferManagerThread::PushEraseTransfer(const boost::shared_ptr<CTransferBaseInfo>& record)
{
    Queue(EraseTransfer, record);
}

std::size_t CActivateTransferManagerThread::QueuedItemCount() { return m_queue.Count(); }
