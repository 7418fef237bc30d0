#include "shared/requests/CSendRequest.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/CTransferDownloadInfo.h"
#include "shared/requests/CTransferInfo.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/StoredValue.h"
#include "shared/requests/TransferInfoColumns.h"

template <class TBase>
CSendRequest<TBase>::CSendRequest() : m_fileCount(0), m_totalFileSize(0)
{
}

template <class TBase>
CSendRequest<TBase>::CSendRequest(const std::string& transferId) : TBase(transferId), m_fileCount(0), m_totalFileSize(0)
{
}

template <class TBase>
CSendRequest<TBase>::~CSendRequest() = default;

template <class TBase>
void CSendRequest<TBase>::LoadSendParams(const wchar_t* commandUrlKey)
{
    SetSenderId(JsonValueToWideString(this->Member(PARAM_SENDER_ID_KEY), std::wstring()));
    SetReceiverId(JsonValueToWideString(this->Member(PARAM_RECEIVER_ID_KEY), std::wstring()));
    m_commandUrl = JsonValueToWideString(this->Member(commandUrlKey), std::wstring());
    SetFileCount(static_cast<int32_t>(JsonValueToInt(this->Member(PARAM_FILE_COUNT_KEY), 0)));
    SetTotalFileSize(static_cast<uint64_t>(JsonValueToUIntmax_t(this->Member(PARAM_TOTAL_FILE_SIZE_KEY), 0)));
    SetMessageUrl(JsonValueToWideString(this->Member(PARAM_MESSAGE_URL_KEY), std::wstring()));
}

template <class TBase>
void CSendRequest<TBase>::SetValue(const char* column, const char* value)
{
    TBase::SetValue(column, value);
    if (column == nullptr || value == nullptr)
        return;
    using namespace storedvalue;
    const std::string name(column);
    const std::string text(value);
    if (name == SENDTRANSFERINFO_SENDER_ID_COLUMN_NAME) {
        SetSenderId(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_RECEIVER_ID_COLUMN_NAME) {
        SetReceiverId(Utf8ToWide(text));
    } else if (name == SENDTRANSFERINFO_RECEIVER_COMMAND_URL_COLUMN_NAME) {
        m_commandUrl = Utf8ToWide(text);
    } else if (name == SENDTRANSFERINFO_FILECOUNT_COLUMN_NAME) {
        SetFileCount(IntOrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_TOTALFILESIZE_COLUMN_NAME) {
        SetTotalFileSize(UInt64OrThrow(name, text));
    } else if (name == SENDTRANSFERINFO_MESSAGE_URL_COLUMN_NAME) {
        SetMessageUrl(Utf8ToWide(text));
    }
}

template class CSendRequest<CTransferInfo>;
template class CSendRequest<CTransferDownloadInfo>;
