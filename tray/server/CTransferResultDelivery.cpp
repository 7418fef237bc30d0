#include "tray/server/CTransferResultDelivery.h"

#include "common/core/CorvLocalUrls.h"
#include "common/core/CorvUtility.h"
#include "tray/shell/CTraySettings.h"
#include "tray/shell/TrayPost.h"

namespace {

std::wstring ResultUrl()
{
    return CTraySettings::Get().AgentUrl(IOT_TRAYTRANSFERREULT_HTTP_URL, IOT_TRAYTRANSFERREULT_HTTPS_URL);
}

}  // namespace

bool CTransferResultDelivery::Deliver(const wchar_t* action, int type, const std::string& transferId,
                                      const std::wstring* param)
{
    std::vector<TrayFormField> fields = {
        {L"_action", WideToUtf8(action)}, {L"_transferType", std::to_string(type)}, {L"_transferId", transferId}};
    if (param)
        fields.push_back({L"_param", WideToUtf8(*param)});
    return TrayPostForm(ResultUrl(), fields, 1);
}

bool CTransferResultDelivery::CompletedInfoDelivery(int type, const std::string& transferId, const std::wstring& param)
{
    return Deliver(L"resultCompleted", type, transferId, &param);
}

bool CTransferResultDelivery::CancelInfoDelivery(int type, const std::string& transferId, const std::wstring& param)
{
    return Deliver(L"resultCancel", type, transferId, &param);
}

bool CTransferResultDelivery::ErrorInfoDelivery(int type, const std::string& transferId, const std::wstring& param)
{
    return Deliver(L"resultError", type, transferId, &param);
}

bool CTransferResultDelivery::EraseTransferThread(int type, const std::string& transferId)
{
    return Deliver(L"eraseTransferThread", type, transferId, nullptr);
}

bool CTransferResultDelivery::GetDownloadTransferIds(const std::string& transferId, std::string& ids)
{
    std::string body;
    // Asked once per file by the engine's threads: their connection to the agent stays open.
    if (!TrayPostFormKeepAlive(ResultUrl(), {{L"_action", "getDownloadTransferIds"}, {L"_transferId", transferId}}, 1,
                               &body))
        return false;
    ids = body;
    return true;
}
