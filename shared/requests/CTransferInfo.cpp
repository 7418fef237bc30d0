#include "shared/requests/CTransferInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/TransferInfoColumns.h"

CTransferInfo::CTransferInfo() : m_isEncryptMetaData(false), m_isSkipErrorFile(false), m_isShowTransferFileStatus(false)
{
    SetTransferInfoType(TRANSFER_INFO_UPLOAD);
}

CTransferInfo::CTransferInfo(const std::string& transferId)
    : CTransferBaseInfo(transferId),
      m_isEncryptMetaData(false),
      m_isSkipErrorFile(false),
      m_isShowTransferFileStatus(false)
{
    SetTransferInfoType(TRANSFER_INFO_UPLOAD);
}

CTransferInfo::~CTransferInfo() = default;

const WValue& CTransferInfo::Member(const WValue& object, const wchar_t* key) { return corvjson::Member(object, key); }

const WValue& CTransferInfo::Member(const wchar_t* key) const { return Member(m_jsonRequestParams, key); }

const WValue& CTransferInfo::GetFiles() const { return Member(PARAM_FILES_KEY); }

std::wstring CTransferInfo::GetJsonRequestParamsToString() const
{
    return m_jsonRequestParams.IsNull() ? std::wstring() : JsonToWideString(m_jsonRequestParams);
}

bool CTransferInfo::LoadFromParams()
{
    WDocument parsed;
    ParseWideJson(parsed, m_requestParams);
    if (parsed.HasParseError())
        return false;
    m_jsonRequestParams.Swap(parsed);

    auto text = [this](const wchar_t* key) { return JsonValueToWideString(Member(key), std::wstring()); };
    auto flag = [this](const wchar_t* key, bool def) { return JsonValueToBool(Member(key), def); };
    auto int32 = [this](const wchar_t* key, int def) { return static_cast<int32_t>(JsonValueToInt(Member(key), def)); };

    SetAction(text(PARAM_ACTION_KEY));
    SetTransferServer(text(PARAM_TRANSFER_SERVER_KEY));
    SetViaUrl(text(PARAM_VIA_URL_KEY));
    SetMonitorServer(text(PARAM_MONITOR_SERVER_KEY));
    SetResponseServer(text(PARAM_RESPONSE_SERVER_KEY));
    SetMonitoringPath(text(PARAM_MONITORING_PATH_KEY));
    SetRootPath(text(PARAM_ROOT_PATH_KEY));
    SetSavePath(text(PARAM_SAVE_PATH_KEY));
    SetUserId(text(PARAM_USER_ID_KEY));
    SetUserPart(text(PARAM_USER_PART_KEY));
    SetServerId(text(PARAM_SERVER_ID_KEY));
    SetServerGroupId(text(PARAM_SERVER_GROUP_ID_KEY));
    SetDuplicationFile(text(PARAM_TARGET_ACTION_KEY));
    SetTargetSubMode(text(PARAM_TARGET_SUBMODE_KEY));
    SetInputDir(text(PARAM_TARGET_SUBMODE_CUS_KEY));

    const std::wstring fileType = text(PARAM_SEND_FILETYPE_KEY);
    if (fileType == PARAM_WORD_SIZE) {
        SetSpecificFile(SPECIFIC_FILE_SIZE);
    } else if (fileType == PARAM_WORD_NEW) {
        SetSpecificFile(SPECIFIC_FILE_NEW);
    } else if (fileType == PARAM_WORD_NAME) {
        SetSpecificFile(SPECIFIC_FILE_NAME);
    }

    if (m_jsonRequestParams.IsObject() && m_jsonRequestParams.HasMember(PARAM_ADVANCED_KEY)) {
        const WValue& advanced = Member(PARAM_ADVANCED_KEY);
        SetIsCrypt(corvjson::Bool(advanced, PARAM_ADVANCED_SECURITY_KEY));
        SetIntegrityType(corvjson::Text(advanced, PARAM_ADVANCED_INTEGRITY_KEY));
    }

    SetRegularExpression(text(PARAM_SEND_FILETYPE_CUS_KEY));
    SetIgnoreCase(flag(PARAM_IGNORE_CASE_KEY, false));
    SetResume(flag(PARAM_RESUME_KEY, false));
    IsHighSpeed(flag(PARAM_IS_HIGH_SPEED_KEY, true));
    SetProduct(text(PARAM_PRODUCT_KEY));
    SetSliceSize(static_cast<int64_t>(JsonValueToIntmax_t(Member(PARAM_SLICE_SIZE_KEY), 0)));
    SetSessionCount(int32(PARAM_SESSION_COUNT_KEY, 0));
    IsSliceTransfer(flag(PARAM_IS_SLICE_TRANSFER_KEY, false));
    IsViaTransfer(flag(PARAM_IS_VIA_TRANSFER_KEY, false));
    IsPresignedUrl(flag(PARAM_IS_PRESIGNED_URL_KEY, false));

    if (m_jsonRequestParams.IsObject() && m_jsonRequestParams.HasMember(PARAM_TIMEOUT_KEY)) {
        const WValue& timeout = Member(PARAM_TIMEOUT_KEY);
        SetSocketTimeoutSecond(
            static_cast<int32_t>(corvjson::Int(timeout, PARAM_TIMEOUT_MIN_SECONDS_KEY, GetSocketTimeoutSecond())));
        // 32-bit value widened with its sign; a value that does not convert keeps the field.
        const WValue& bytes = Member(timeout, PARAM_TIMEOUT_BYTES_KEY);
        const int first = JsonValueToInt(bytes, 0);
        if (first == JsonValueToInt(bytes, 1)) {
            SetSocketTimeoutBytes(static_cast<uint64_t>(static_cast<int64_t>(first)));
        }
        const uintmax_t seconds =
            corvjson::UInt64(timeout, PARAM_TIMEOUT_SECONDS_KEY,
                             static_cast<uintmax_t>(static_cast<uint32_t>(GetSocketTimeoutSecondsPerBytes())));
        SetSocketTimeoutSecondsPerBytes(static_cast<int32_t>(static_cast<uint32_t>(seconds)));
    }

    SetCallbackUrl(text(PARAM_CALLBACK_URL_KEY));
    SetCallbackExecute(text(PARAM_CALLBACK_EXECUTE_KEY));
    SetCallbackRequestBody(text(PARAM_CALLBACK_REQUEST_BODY_KEY));
    SetNetworkId(text(PARAM_NETWORK_ID_KEY));
    SetNetworkPassword(text(PARAM_NETWORK_PASSWORD_KEY));
    SetCookie(JsonValueToString(Member(PARAM_COOKIE_KEY), std::string()));
    IsProxy(flag(PARAM_USE_PROXY_KEY, false));
    IsSpeedCheck(flag(PARAM_IS_SPEED_CHECK_KEY, false));
    SetRetryCount(int32(PARAM_RETRY_COUNT_KEY, 10));
    SetRetryDelay(int32(PARAM_RETRY_DELAY_KEY, 5));
    SetMaxRetryTransferCount(int32(PARAM_MAX_RETRY_TRANSFER_COUNT_KEY, 0));
    SetFileListUrl(text(PARAM_FILE_LIST_URL_KEY));
    SetServerInfoUrl(text(PARAM_SERVER_INFO_URL_KEY));
    SetTargetDeviceId(text(PARAM_TARGET_DEVICE_ID_KEY));
    IsEncryptMetaData(flag(PARAM_ENCRYPT_META_DATA_KEY, false));
    IsSkipErrorFile(flag(PARAM_SKIP_ERROR_FILE_KEY, false));
    IsShowTransferFileStatus(flag(PARAM_SHOW_TRANSFER_FILE_STATUS_KEY, false));
    SetCharset(JsonValueToString(Member(PARAM_CHARSET_KEY), GetCharset()));
    SetLimitRate(int32(PARAM_LIMIT_RATE_KEY, 0));
    SetPostData(Member(PARAM_POST_DATA_KEY));
    SetNoProxyDomain(Member(PARAM_WHITE_LIST_KEY));
    SetMftExtraData(Member(PARAM_CUSTOM_KEY));
    return true;
}

void CTransferInfo::SetValue(const char* column, const char* value)
{
    CTransferBaseInfo::SetValue(column, value);
    if (column == nullptr || value == nullptr)
        return;
    if (std::string(column) == TRANSFERINFO_JSONREQUEST_PARAMS_COLUMN_NAME && value[0] != '\0') {
        WDocument parsed;
        ParseWideJson(parsed, Utf8ToWide(value));
        if (!parsed.HasParseError())
            m_jsonRequestParams.Swap(parsed);
    }
}
