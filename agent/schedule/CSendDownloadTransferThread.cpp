#include "agent/schedule/CSendDownloadTransferThread.h"

#include "agent/jobmanager/CActivateTransferManagerThread.h"
#include "agent/schedule/ScheduleUploadSettings.h"
#include "agent/traylink/CCorvIotTrayManager.h"
#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CSendDownloadTransferInfo.h"

CSendDownloadTransferThread::CSendDownloadTransferThread(
    const boost::shared_ptr<CSendDownloadTransferInfo>& transferInfo)
    : CSendJob<CActivateDownloadTransferThread>(transferInfo), m_sendInfo(transferInfo)
{
}

CSendDownloadTransferThread::~CSendDownloadTransferThread() = default;

bool CSendDownloadTransferThread::MakeFileList()
{
    const WValue& files = m_sendInfo->GetFiles();
    if (files.IsArray()) {
        for (auto it = files.Begin(); it != files.End(); ++it)
            if (!it->IsObject())
                CCorvLog().Write(LOG_LEVEL_ERROR,
                                 L"CSendDownloadTransferThread " + Utf8ToWide(GetTransferId()) +
                                     L"\tfile entry is not an object, skipped\r\n",
                                 LOG_LAYOUT_TIME);
    }
    // the base applies the date sub-folder to the root path and the path rule to names
    return CActivateDownloadTransferThread::MakeFileList();
}

void CSendDownloadTransferThread::Entry()
{
    if (!StartRun())
        return;
    WriteDebug(L"CSendDownloadTransferThread::Entry start\r\n");
    if (IsTerminate()) {
        SetRunning(false);
    } else if (!MakeFileList()) {
        SetRunning(false);
        WriteDebug(L"CSendDownloadTransferThread MakeFileList Failed\r\n");
    } else {
        WriteDebug(L"CSendDownloadTransferThread CSendDownloadTransferThread Start\r\n");
        ExecuteTransferThread();
        WriteDebug(L"CSendDownloadTransferThread CSendDownloadTransferThread End\r\n");
        SetRunning(false);
        if (IsPause())
            return;
    }
    PushEraseTransferThreadEvent();
}

bool CSendDownloadTransferThread::SendTransferStatus(const std::wstring& status)
{
    return PostSendStatus(m_sendInfo->GetMessageUrl(), GetTransferId(), status);
}

bool CSendDownloadTransferThread::TransferStart()
{
    const std::wstring loginId = CCorvIotTrayManager::Instance()->GetLoginId();
    if (loginId.empty() || loginId != m_sendInfo->GetReceiverId()) {
        SetTransferStartError(true);
        return false;
    }
    SendTransferStatus(L"start");
    CCorvIotTrayManager::Instance()->SendTransferStart(Utf8ToWide(GetTransferId()));
    SendNotification(L"receiver_transfer_start", L"Transfer Start");
    CActivateDownloadTransferThread::TransferStart();
    return true;
}

void CSendDownloadTransferThread::SendNotification(const std::wstring& type, const std::wstring& content)
{
    const std::wstring receiverId = m_sendInfo->GetReceiverId();
    const std::wstring senderId = m_sendInfo->GetSenderId();
    const std::wstring size = std::to_wstring(m_sendInfo->GetTotalFileSize());
    const std::wstring count = std::to_wstring(m_sendInfo->GetFileCount());
    const std::wstring folder = type == L"receiver_transfer_completed"
                                    ? AppendPath(m_sendInfo->GetRootPath(), m_sendInfo->GetSavePath())
                                    : std::wstring();
    std::shared_ptr<CCorvIotTrayManager> tray = CCorvIotTrayManager::Instance();
    tray->SendGetLoginId();
    const std::wstring loginId = tray->GetLoginId();
    if (loginId.empty() || loginId != receiverId)
        return;
    tray->SendNotification(type, L"", content, senderId, L"", count, size, folder, L"");
}

void CSendDownloadTransferThread::TransferCompleted(FileInfoListPtr fileList)
{
    SendTransferStatus(L"completed");
    CCorvIotTrayManager::Instance()->SendTransferEnd(Utf8ToWide(GetTransferId()));
    SendNotification(L"receiver_transfer_completed", L"Transfer Completed");
    CActivateDownloadTransferThread::TransferCompleted(fileList);
}

void CSendDownloadTransferThread::TransferCancel(FileInfoListPtr fileList)
{
    if (m_trayLost) {
        // the tray vanished: an error, rows kept for the retry scheduler
        SendTransferStatus(L"error");
        CActivateDownloadTransferThread::TransferError(fileList);
        return;
    }
    SendTransferStatus(L"cancel");
    CCorvIotTrayManager::Instance()->SendTransferEnd(Utf8ToWide(GetTransferId()));
    SendNotification(L"receiver_transfer_cancel", L"Transfer Cancel");
    if (m_removeTransferInfoDB)
        RemoveTransferInfoDB();
    CActivateDownloadTransferThread::TransferCancel(fileList);
}

void CSendDownloadTransferThread::TransferError(FileInfoListPtr fileList)
{
    SendTransferStatus(L"error");
    if (!m_trayLost)
        CCorvIotTrayManager::Instance()->SendTransferEnd(Utf8ToWide(GetTransferId()));
    CActivateDownloadTransferThread::TransferError(fileList);
}

void CSendDownloadTransferThread::PushTermainteEvent()
{
    if (std::shared_ptr<CActivateTransferManagerThread> jobs = CActivateTransferManagerThread::Instance())
        jobs->PushTerminateSendDownloadTransfer(m_transferInfo);
}
