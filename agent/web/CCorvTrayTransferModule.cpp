#include "agent/web/CCorvTrayTransferModule.h"

#include "agent/core/AgentAnswers.h"
#include "agent/web/WebJobs.h"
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

bool CCorvTrayTransferModule::Run(mg_connection* connection)
{
    const std::wstring action = GetValue(L"_action");
    const int kind = TransferTypeFromText(GetValue(L"_transferType"));
    const std::wstring idText = GetValue(L"_transferId");
    const std::string transferId = WideToUtf8(idText);

    if (action == L"resultCompleted" || action == L"resultCancel" || action == L"resultError") {
        const std::wstring result = GetValue(L"_param");
        bool found = false;
        if (action == L"resultCompleted")
            found = webjobs::DeliveryTransferCompleted(kind, transferId, result);
        else if (action == L"resultCancel")
            found = webjobs::DeliveryTransferCancel(kind, transferId, result);
        else
            found = webjobs::DeliveryTransferError(kind, transferId, result);
        if (!found)
            return false;
        WriteSuccessAnswer(connection, std::string());
        return true;
    }
    if (action == L"eraseTransferThread") {
        boost::shared_ptr<CTransferBaseInfo> record;
        if (kind == TRANSFER_INFO_SCHEDULE) {
            record.reset(new CScheduleTransferInfo(idText, std::string()));
        } else if (kind == TRANSFER_INFO_SCHEDULE_DOWNLOAD) {
            record.reset(new CScheduleDownloadTransferInfo(idText, std::string()));
        } else if (kind == TRANSFER_INFO_DAILY_BACKUP) {
            record.reset(new CDailyBackupTransferInfo(idText, std::string()));
        } else {
            record.reset(new CTransferInfo(transferId));
            record->SetTransferInfoType(static_cast<eTransferInfoType>(kind));
        }
        webjobs::PushEraseTransfer(record);
        WriteSuccessAnswer(connection, std::string());
        return true;
    }
    if (action == L"getDownloadTransferIds") {
        m_result = webjobs::GetDownloadTransferIds(transferId);
        WriteSuccessAnswer(connection, m_result);
        return true;
    }
    return false;
}
