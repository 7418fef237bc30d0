#include "tray/server/CCorvaneTransferModule.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/TransferInfoTypes.h"
#include "tray/server/CCorvaneTrayModule.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/TrayAnswers.h"

namespace {

bool ReadInt(const std::wstring& text, int& value)
{
    return CCorvaneTrayModule::ParseDecimalInt(text, value);
}

}  // namespace

bool CCorvaneTransferModule::Run(mg_connection* connection)
{
    const std::wstring action = GetValue(L"_action");
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!manager)
        return false;
    bool ok = false;
    if (action == L"uploadState") {
        ok = manager->GetWebpageUploadTransferState(WideToUtf8(GetValue(L"_transferId")), m_result);
    } else if (action == L"downloadState") {
        ok = manager->GetWebpageDownloadTransferState(WideToUtf8(GetValue(L"_transferId")), m_result);
    } else if (action == L"transferStart") {
        ok = TransferStart();
    } else if (action == L"transferCancel") {
        ok = TransferCancel();
    } else if (action == L"transferPause") {
        ok = TransferPause();
    } else if (action == L"transferAllCancel") {
        return TransferAllCancel(connection);
    }
    if (!ok)
        return false;
    WriteCorsAnswer(connection, m_result);
    return true;
}

bool CCorvaneTransferModule::TransferStart()
{
    int kind = 0;
    int retryCount = 0;
    if (!ReadInt(GetValue(L"_transferType"), kind) || !ReadInt(GetValue(L"_retryTransferCount"), retryCount))
        return false;
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    return manager && manager->StartTransfer(kind, WideToUtf8(GetValue(L"_transferId")), GetValue(L"_param"),
                                             GetValue(L"_retryTransfer") == L"true", retryCount);
}

bool CCorvaneTransferModule::TransferPause()
{
    int kind = 0;
    if (!ReadInt(GetValue(L"_transferType"), kind))
        return false;
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    return manager && manager->PauseTransfer(kind, WideToUtf8(GetValue(L"_transferId")));
}

bool CCorvaneTransferModule::TransferCancel()
{
    int kind = 0;
    if (!ReadInt(GetValue(L"_transferType"), kind))
        return false;
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    return manager && manager->CancelTransfer(kind, WideToUtf8(GetValue(L"_transferId")));
}

bool CCorvaneTransferModule::TransferAllCancel(mg_connection* connection)
{
    int kind = 0;
    // A kind that is not a number cancels nothing and gets the failure answer.
    if (!ReadInt(GetValue(L"_transferType"), kind))
        return false;
    // The cancel-all waits for every job of the kind: answer first.
    WriteCorsAnswer(connection, "");
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    if (!manager)
        return true;
    switch (kind) {
    case TRANSFER_INFO_UPLOAD: manager->CancelAllUploadThread(); break;
    case TRANSFER_INFO_SCHEDULE: manager->CancelAllScheduleUploadThread(); break;
    case TRANSFER_INFO_DOWNLOAD: manager->CancelAllDownloadThread(); break;
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD: manager->CancelAllScheduleDownloadThread(); break;
    case TRANSFER_INFO_WEBPAGE: manager->CancelAllWebpageUploadThread(); break;
    case TRANSFER_INFO_WEBPAGE_DOWNLOAD: manager->CancelAllWebpageDownloadThread(); break;
    default: break;
    }
    return true;
}
