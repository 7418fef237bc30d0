#include "shared/requests/CSendDownloadTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/StoredValue.h"
#include "shared/requests/TransferInfoColumns.h"

CSendDownloadTransferInfo::CSendDownloadTransferInfo() : m_fileCount(0), m_totalFileSize(0) {
    SetTransferInfoType(TRANSFER_INFO_SEND_DOWNLOAD);
}

CSendDownloadTransferInfo::CSendDownloadTransferInfo(const std::string& transferId)
    : CTransferDownloadInfo(transferId), m_fileCount(0), m_totalFileSize(0) {
    SetTransferInfoType(TRANSFER_INFO_SEND_DOWNLOAD);
}

CSendDownloadTransferInfo::~CSendDownloadTransferInfo() = default;

bool CSendDownloadTransferInfo::LoadFromParams() {
    if (!CTransferDownloadInfo::LoadFromParams()) return false;
    SetSenderId(JsonValueToWideString(Member(PARAM_SENDER_ID_KEY), std::wstring()));
    SetReceiverId(JsonValueToWideString(Member(PARAM_RECEIVER_ID_KEY), std::wstring()));
    SetSenderCommandUrl(JsonValueToWideString(Member(PARAM_SENDER_COMMAND_URL_KEY), std::wstring()));
    SetFileCount(static_cast<int32_t>(JsonValueToInt(Member(PARAM_FILE_COUNT_KEY), 0)));
    SetTotalFileSize(static_cast<uint64_t>(JsonValueToUIntmax_t(Member(PARAM_TOTAL_FILE_SIZE_KEY), 0)));
    SetMessageUrl(JsonValueToWideString(Member(PARAM_MESSAGE_URL_KEY), std::wstring()));
    return true;
}

void CSendDownloadTransferInfo::SetValue(const char* column, const char* value) {
    CTransferDownloadInfo::SetValue(column, value);
    if (column == nullptr || value == nullptr) return;
    using namespace storedvalue;
    const std::string name(column);
    const std::string text(value);
    if (name == SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME) {
        SetSenderId(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME) {
        SetReceiverId(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME) {
        SetSenderCommandUrl(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME) {
        SetFileCount(IntOrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME) {
        SetTotalFileSize(UInt64OrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME) {
        SetMessageUrl(Utf8ToWide(text));
    }
}
