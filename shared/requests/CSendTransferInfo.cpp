#include "shared/requests/CSendTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/StoredValue.h"
#include "shared/requests/TransferInfoColumns.h"

CSendTransferInfo::CSendTransferInfo() : m_isNotifyTransferStart(true), m_isNotifyTransferCompleted(true)
{
    SetTransferInfoType(TRANSFER_INFO_SEND);
}

CSendTransferInfo::CSendTransferInfo(const std::string& transferId)
    : CSendRequest<CTransferInfo>(transferId), m_isNotifyTransferStart(true), m_isNotifyTransferCompleted(true)
{
    SetTransferInfoType(TRANSFER_INFO_SEND);
}

CSendTransferInfo::~CSendTransferInfo() = default;

bool CSendTransferInfo::LoadFromParams()
{
    if (!CTransferInfo::LoadFromParams())
        return false;
    LoadSendParams(PARAM_RECEIVER_COMMAND_URL_KEY);
    SetRecipientList(Member(PARAM_RECIPIENT_LIST_KEY));
    SetOptionalMessage(JsonValueToWideString(Member(PARAM_OPTIONAL_MESSAGE_KEY), std::wstring()));
    IsNotifyTransferStart(JsonValueToBool(Member(PARAM_IS_NOTIFY_TRANSFER_START_KEY), IsNotifyTransferStart()));
    IsNotifyTransferCompleted(
        JsonValueToBool(Member(PARAM_IS_NOTIFY_TRANSFER_COMPLETED_KEY), IsNotifyTransferCompleted()));
    return true;
}

void CSendTransferInfo::SetRecipientList(const WValue& value)
{
    if (value.IsArray()) {
        for (const WValue& element : value.GetArray()) {
            m_recipientList.push_back(JsonValueToWideString(element, std::wstring()));
        }
    } else if (value.IsString() || value.IsNumber() || value.IsBool()) {
        m_recipientList.push_back(JsonValueToWideString(value, std::wstring()));
    }
}

std::wstring CSendTransferInfo::GetRecipientListToJsonString() const
{
    WDocument doc;
    doc.SetArray();
    for (const std::wstring& recipient : m_recipientList) {
        doc.PushBack(WValue(recipient.c_str(), static_cast<rapidjson::SizeType>(recipient.size()), doc.GetAllocator()),
                     doc.GetAllocator());
    }
    return JsonToWideString(doc);
}

void CSendTransferInfo::SetValue(const char* column, const char* value)
{
    CSendRequest<CTransferInfo>::SetValue(column, value);
    if (column == nullptr || value == nullptr)
        return;
    using namespace storedvalue;
    const std::string name(column);
    const std::string text(value);
    if (name == SENDTRANSFERINFO_RECIPIENTLIST_COLUMN_NAME) {
        WDocument doc;
        ParseWideJson(doc, Utf8ToWide(text));
        if (!doc.HasParseError())
            SetRecipientList(doc);
    } else if (name == SENDTRANSFERINFO_OPTIONALMESSAGE_COLUMN_NAME) {
        SetOptionalMessage(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_COMPLETED_COLUMN_NAME) {
        IsNotifyTransferCompleted(FlagOrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_START_COLUMN_NAME) {
        IsNotifyTransferStart(FlagOrThrow(name, text));
    }
}
