#include "tray/server/CCorvaneTransferModule.h"

#include "common/core/ActionTable.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/TransferInfoTypes.h"
#include "tray/server/CCorvaneTrayModule.h"
#include "tray/server/CTransferManager.h"
#include "tray/server/TrayAnswers.h"

namespace {

bool ReadInt(const std::wstring& text, int& value) { return CCorvaneTrayModule::ParseDecimalInt(text, value); }

}  // namespace

const local_actions::ActionTable<CCorvaneTransferModule>& CCorvaneTransferModule::Actions()
{
    using M = CCorvaneTransferModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned agent = local_callers::Agent;
    static const local_actions::ActionTable<M> table = {
        {L"uploadState", [](M& m, C c, P) { return m.State(true) && m.Answered(c); }, agent},
        {L"downloadState", [](M& m, C c, P) { return m.State(false) && m.Answered(c); }, agent},
        {L"transferStart", [](M& m, C c, P) { return m.TransferStart() && m.Answered(c); }, agent},
        {L"transferCancel", [](M& m, C c, P) { return m.TransferCancel() && m.Answered(c); }, agent},
        {L"transferPause", [](M& m, C c, P) { return m.TransferPause() && m.Answered(c); }, agent},
        {L"transferAllCancel", [](M& m, C c, P) { return m.TransferAllCancel(c); }, agent},
    };
    return table;
}

bool CCorvaneTransferModule::Run(const local_actions::ActionCall& call)
{
    const auto run = Actions().Admit(GetValue(L"_action"), call);
    // Without the manager (shut-down) nothing runs.
    return run && CTransferManager::Instance() && run(*this, call.connection, GetValue(L"_param"));
}

bool CCorvaneTransferModule::State(bool upload)
{
    std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
    const std::string transferId = WideToUtf8(GetValue(L"_transferId"));
    return manager && (upload ? manager->GetWebpageUploadTransferState(transferId, m_result)
                              : manager->GetWebpageDownloadTransferState(transferId, m_result));
}

bool CCorvaneTransferModule::Answered(mg_connection* connection)
{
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
    case TRANSFER_INFO_UPLOAD:
        manager->CancelAllUploadThread();
        break;
    case TRANSFER_INFO_SCHEDULE:
        manager->CancelAllScheduleUploadThread();
        break;
    case TRANSFER_INFO_DOWNLOAD:
        manager->CancelAllDownloadThread();
        break;
    case TRANSFER_INFO_SCHEDULE_DOWNLOAD:
        manager->CancelAllScheduleDownloadThread();
        break;
    case TRANSFER_INFO_WEBPAGE:
        manager->CancelAllWebpageUploadThread();
        break;
    case TRANSFER_INFO_WEBPAGE_DOWNLOAD:
        manager->CancelAllWebpageDownloadThread();
        break;
    default:
        break;
    }
    return true;
}
