#include "shared/requests/CSendTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/StoredValue.h"
#include "shared/requests/TransferInfoColumns.h"

CSendTransferInfo::CSendTransferInfo()
    : m_fileCount(0), m_totalFileSize(0), m_isNotifyTransferStart(true), m_isNotifyTransferCompleted(true) {
    SetTransferInfoType(TRANSFER_INFO_SEND);
}

CSendTransferInfo::CSendTransferInfo(const std::string& transferId)
    : CTransferInfo(transferId),
      m_fileCount(0),
      m_totalFileSize(0),
      m_isNotifyTransferStart(true),
      m_isNotifyTransferCompleted(true) {
    SetTransferInfoType(TRANSFER_INFO_SEND);
}

CSendTransferInfo::~CSendTransferInfo() = default;

bool CSendTransferInfo::LoadFromParams() {
    if (!CTransferInfo::LoadFromParams()) return false;
    SetSenderId(JsonValueToWideString(Member(PARAM_SENDER_ID_KEY), std::wstring()));
    SetReceiverId(JsonValueToWideString(Member(PARAM_RECEIVER_ID_KEY), std::wstring()));
    SetReceiverCommandUrl(JsonValueToWideString(Member(PARAM_RECEIVER_COMMAND_URL_KEY), std::wstring()));
    SetFileCount(static_cast<int32_t>(JsonValueToInt(Member(PARAM_FILE_COUNT_KEY), 0)));
    SetTotalFileSize(static_cast<uint64_t>(JsonValueToUIntmax_t(Member(PARAM_TOTAL_FILE_SIZE_KEY), 0)));
    SetMessageUrl(JsonValueToWideString(Member(PARAM_MESSAGE_URL_KEY), std::wstring()));
    SetRecipientList(Member(PARAM_RECIPIENT_LIST_KEY));
    SetOptionalMessage(JsonValueToWideString(Member(PARAM_OPTIONAL_MESSAGE_KEY), std::wstring()));
    IsNotifyTransferStart(JsonValueToBool(Member(PARAM_IS_NOTIFY_TRANSFER_START_KEY), IsNotifyTransferStart()));
    IsNotifyTransferCompleted(
        JsonValueToBool(Member(PARAM_IS_NOTIFY_TRANSFER_COMPLETED_KEY), IsNotifyTransferCompleted()));
    return true;
}

void CSendTransferInfo::SetRecipientList(const WValue& value) {
    if (value.IsArray()) {
        for (const WValue& element : value.GetArray()) {
            m_recipientList.push_back(JsonValueToWideString(element, std::wstring()));
        }
    } else if (value.IsString() || value.IsNumber() || value.IsBool()) {
        m_recipientList.push_back(JsonValueToWideString(value, std::wstring()));
    }
}

std::wstring CSendTransferInfo::GetRecipientListToJsonString() const {
    WDocument doc;
    doc.SetArray();
    for (const std::wstring& recipient : m_recipientList) {
        doc.PushBack(WValue(recipient.c_str(), static_cast<rapidjson::SizeType>(recipient.size()), doc.GetAllocator()),
                     doc.GetAllocator());
    }
    return JsonToWideString(doc);
}

void CSendTransferInfo::SetValue(const char* column, const char* value) {
    CTransferInfo::SetValue(column, value);
    if (column == nullptr || value == nullptr) return;
    using namespace storedvalue;
    const std::string name(column);
    const std::string text(value);
    if (name == SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME) {
        SetSenderId(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME) {
        SetReceiverId(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME) {
        SetReceiverCommandUrl(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME) {
        SetFileCount(IntOrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME) {
        SetTotalFileSize(UInt64OrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME) {
        SetMessageUrl(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_RECIPIENTLIST_COLUMN_NAME) {
        WDocument doc;
        ParseWideJson(doc, Utf8ToWide(text));
        if (!doc.HasParseError()) SetRecipientList(doc);
    } else if (name == SENDTRANSFERINFO_OPTIONALMESSAGE_COLUMN_NAME) {
        SetOptionalMessage(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_COMPLETED_COLUMN_NAME) {
        IsNotifyTransferCompleted(FlagOrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_IS_NOTIFY_TRANSFER_START_COLUMN_NAME) {
        IsNotifyTransferStart(FlagOrThrow(name, text));
    }
}
