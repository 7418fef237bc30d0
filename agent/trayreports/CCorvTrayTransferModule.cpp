#include "agent/trayreports/CCorvTrayTransferModule.h"

#include "agent/core/AgentAnswers.h"
#include "agent/jobmanager/JobManagerCalls.h"
#include "common/core/ActionTable.h"
#include "common/core/CorvUtility.h"
#include "shared/requests/CDailyBackupTransferInfo.h"
#include "shared/requests/CScheduleDownloadTransferInfo.h"
#include "shared/requests/CScheduleTransferInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/TransferInfoTypes.h"

CCorvTrayTransferModule::CCorvTrayTransferModule() {}

CCorvTrayTransferModule::~CCorvTrayTransferModule() {}

int CCorvTrayTransferModule::TransferTypeFromText(const std::wstring& text)
{
    int32_t value = 0;
    return DecimalTextToInt32(WideToUtf8(text), value) ? value : 0;
}

const local_actions::ActionTable<CCorvTrayTransferModule>& CCorvTrayTransferModule::Actions()
{
    using M = CCorvTrayTransferModule;
    using C = mg_connection*;
    using P = const std::wstring&;
    constexpr unsigned tray = local_callers::Tray;
    static const local_actions::ActionTable<M> table = {
        {L"resultCompleted", [](M& m, C c, P) { return m.DeliverResult(c, job_calls::DeliveryTransferCompleted); },
         tray},
        {L"resultCancel", [](M& m, C c, P) { return m.DeliverResult(c, job_calls::DeliveryTransferCancel); }, tray},
        {L"resultError", [](M& m, C c, P) { return m.DeliverResult(c, job_calls::DeliveryTransferError); }, tray},
        {L"eraseTransferThread", [](M& m, C c, P) { return m.EraseTransferThread(c); }, tray},
        {L"getDownloadTransferIds",
         [](M& m, C c, P) {
             m.m_result = job_calls::GetDownloadTransferIds(WideToUtf8(m.GetValue(L"_transferId")));
             return Answered(c, m.m_result);
         },
         tray},
    };
    return table;
}

bool CCorvTrayTransferModule::Run(const local_actions::ActionCall& call) { return Actions().Dispatch(*this, call); }

bool CCorvTrayTransferModule::DeliverResult(mg_connection* connection, Delivery deliver)
{
    const bool found = deliver(TransferTypeFromText(GetValue(L"_transferType")), WideToUtf8(GetValue(L"_transferId")),
                               GetValue(L"_param"));
    return found && Answered(connection, std::string());
}

bool CCorvTrayTransferModule::EraseTransferThread(mg_connection* connection)
{
    const int kind = TransferTypeFromText(GetValue(L"_transferType"));
    const std::wstring idText = GetValue(L"_transferId");
    boost::shared_ptr<CTransferBaseInfo> record;
    if (kind == TRANSFER_INFO_SCHEDULE) {
        record.reset(new CScheduleTransferInfo(idText, std::string()));
    } else if (kind == TRANSFER_INFO_SCHEDULE_DOWNLOAD) {
        record.reset(new CScheduleDownloadTransferInfo(idText, std::string()));
    } else if (kind == TRANSFER_INFO_DAILY_BACKUP) {
        record.reset(new CDailyBackupTransferInfo(idText, std::string()));
    } else {
        record.reset(new CTransferInfo(WideToUtf8(idText)));
        record->SetTransferInfoType(static_cast<eTransferInfoType>(kind));
    }
    job_calls::PushEraseTransfer(record);
    return Answered(connection, std::string());
}
