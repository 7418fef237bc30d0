#include "shared/requests/CTransferBaseInfo.h"

#include <cstring>
#include <exception>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/CorvUtility.h"
#include "shared/store/CStoreCipher.h"
#include "shared/requests/RequestJsonKeys.h"
#include "shared/requests/StoredValue.h"
#include "shared/requests/TransferInfoColumns.h"

namespace {

bool ReadTime(const std::string& text, boost::posix_time::ptime& time)
{
    if (text.empty())
        return true;
    try {
        const boost::posix_time::ptime parsed = boost::posix_time::time_from_string(text);
        if (parsed.is_special())
            return false;
        time = parsed;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

CTransferBaseInfo::CTransferBaseInfo() { InitDefaults(); }

CTransferBaseInfo::CTransferBaseInfo(const std::string& transferId)
{
    InitDefaults();
    m_transferId = transferId;
}

CTransferBaseInfo::~CTransferBaseInfo() = default;

void CTransferBaseInfo::InitDefaults()
{
    m_duplicationFile = DUPLICATION_FILE_NUMBERING;
    m_specificFile = SPECIFIC_FILE_ALL;
    m_ignoreCase = false;
    m_isCrypt = false;
    m_resume = false;
    m_transferInfoType = TRANSFER_INFO_BASE;
    m_firstTransferTime = boost::posix_time::microsec_clock::local_time();
    m_lastTransferTime = m_firstTransferTime;
    m_nextTransferTime = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    m_retryTransferCount = 0;
    m_isRetryTransfer = false;
    m_isUpload = true;
    m_isStream = false;
    m_isHighSpeed = true;
    m_sliceSize = 0;
    m_sessionCount = 0;
    m_isSliceTransfer = false;
    m_isViaTransfer = false;
    m_isPresignedUrl = false;
    m_socketTimeoutSecond = 60;
    m_socketTimeoutSecondsPerBytes = 0;
    m_socketTimeoutBytes = 0;
    m_isProxy = false;
    m_isSpeedCheck = false;
    m_retryCount = 10;
    m_retryDelay = 5;
    m_limitRate = 0;
    m_charset = "UTF-8";
    m_isSentFileInfoList = false;
    m_isStopRetry = false;
    m_maxRetryTransferCount = 0;
}

void CTransferBaseInfo::SetDuplicationFile(const std::wstring& word)
{
    if (word.empty())
        return;
    if (word == PARAM_WORD_OVERWRITE) {
        m_duplicationFile = DUPLICATION_FILE_OVERWRITE;
    } else if (word == PARAM_WORD_RELAY) {
        m_duplicationFile = DUPLICATION_FILE_RELAY;
    } else if (word == PARAM_WORD_NOSEND) {
        m_duplicationFile = DUPLICATION_FILE_NOSEND;
    } else if (word == PARAM_WORD_CONFIRM) {
        m_duplicationFile = DUPLICATION_FILE_CONFIRM;
    } else {
        m_duplicationFile = DUPLICATION_FILE_NUMBERING;
    }
}

std::wstring CTransferBaseInfo::GetRequestParamse() const { return m_requestParams; }

void CTransferBaseInfo::LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>&) {}

void CTransferBaseInfo::SetRootPath(const std::wstring& value) { m_rootPath = ConvertFilePath(value); }

void CTransferBaseInfo::SetCharset(const std::string& value)
{
    if (!value.empty())
        m_charset = value;
}

void CTransferBaseInfo::SetIntegrityType(const std::wstring& word)
{
    if (word == PARAM_WORD_BLOCK) {
        m_integritySlice = PARAM_WORD_MD5;
    } else if (word == PARAM_WORD_FILE) {
        m_integrityFile = PARAM_WORD_MD5;
    } else if (word == PARAM_WORD_BOTH) {
        m_integritySlice = PARAM_WORD_MD5;
        m_integrityFile = PARAM_WORD_MD5;
    } else {
        m_integritySlice.clear();
        m_integrityFile.clear();
    }
}

void CTransferBaseInfo::ParseDocument(WDocument& document, const std::wstring& text)
{
    WDocument parsed;
    ParseWideJson(parsed, text);
    if (parsed.HasParseError())
        parsed.SetNull();
    document.Swap(parsed);
}

void CTransferBaseInfo::CopyDocument(WDocument& document, const WValue& value)
{
    WDocument copy;
    CopyJsonValue(copy, value, copy.GetAllocator());
    document.Swap(copy);
}

void CTransferBaseInfo::SetPostData(const std::wstring& text) { ParseDocument(m_postData, text); }
void CTransferBaseInfo::SetPostData(const WValue& value) { CopyDocument(m_postData, value); }
void CTransferBaseInfo::SetNoProxyDomain(const std::wstring& text) { ParseDocument(m_noProxyDomain, text); }
void CTransferBaseInfo::SetNoProxyDomain(const WValue& value) { CopyDocument(m_noProxyDomain, value); }
void CTransferBaseInfo::SetMftExtraData(const std::wstring& text) { ParseDocument(m_mftExtraData, text); }
void CTransferBaseInfo::SetMftExtraData(const WValue& value) { CopyDocument(m_mftExtraData, value); }

std::wstring CTransferBaseInfo::GetPostDataToString() const
{
    return m_postData.IsObject() ? JsonToWideString(m_postData) : std::wstring();
}

std::wstring CTransferBaseInfo::GetMftExtraDataToString() const
{
    return m_mftExtraData.IsObject() ? JsonToWideString(m_mftExtraData) : std::wstring();
}

bool CTransferBaseInfo::SetFirstTransferTime(const std::string& text) { return ReadTime(text, m_firstTransferTime); }

bool CTransferBaseInfo::SetLastTransferTime(const std::string& text) { return ReadTime(text, m_lastTransferTime); }

boost::posix_time::ptime CTransferBaseInfo::CalculateNextTransferTime(int64_t seconds)
{
    if (m_lastTransferTime.is_special()) {
        m_nextTransferTime = m_lastTransferTime;
    } else {
        m_nextTransferTime = m_lastTransferTime + boost::posix_time::microseconds(seconds * 1000000LL);
    }
    return m_nextTransferTime;
}

std::string CTransferBaseInfo::EncryptText(const std::string& transferId, const std::wstring& text)
{
    if (text.empty())
        return std::string();
    return CStoreCipher::EncryptText(transferId, text);
}

std::wstring CTransferBaseInfo::DecryptText(const std::string& transferId, const std::string& stored)
{
    if (stored.empty())
        return std::wstring();
    return CStoreCipher::DecryptText(transferId, stored);
}

void CTransferBaseInfo::SetValue(const char* column, const char* value)
{
    if (column == nullptr || value == nullptr)
        return;
    using namespace storedvalue;
    const std::string name(column);
    const std::string text(value);

    if (name == TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME) {
        m_transferId = text;
    } else if (name == TRANSFERBASEINFO_REQUESTPARAMS_COLUMN_NAME) {
        m_requestParams = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_TYPE_COLUMN_NAME) {
        m_transferInfoType = static_cast<eTransferInfoType>(IntOrThrow(name, text));
    } else if (name == TRANSFERBASEINFO_FIRSTTRANSFERTIME_COLUMN_NAME) {
        if (!SetFirstTransferTime(text))
            throw CValueConversionError(name);
    } else if (name == TRANSFERBASEINFO_LASTTRANSFERTIME_COLUMN_NAME) {
        if (!SetLastTransferTime(text))
            throw CValueConversionError(name);
    } else if (name == TRANSFERBASEINFO_RETRYTRANSFERCOUNT_COLUMN_NAME) {
        m_retryTransferCount = IntOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_ACTION_COLUMN_NAME) {
        m_action = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_TRANSFERSERVER_COLUMN_NAME) {
        m_transferServer = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_MONITORSERVER_COLUMN_NAME) {
        m_monitorServer = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_RESPONSESERVER_COLUMN_NAME) {
        m_responseServer = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_ROOTPATH_COLUMN_NAME) {
        SetRootPath(Utf8ToWide(text));
    } else if (name == TRANSFERBASEINFO_SAVEPATH_COLUMN_NAME) {
        m_savePath = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_DATASUBDIR_COLUMN_NAME) {
        m_dataSubDir = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_MONITORINGPATH_COLUMN_NAME) {
        m_monitoringPath = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_USERID_COLUMN_NAME) {
        m_userId = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_USERPART_COLUMN_NAME) {
        m_userPart = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_SERVERHOST_COLUMN_NAME) {
        m_serverHost = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_SERVERID_COLUMN_NAME) {
        m_serverId = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_SERVERGROUPID_COLUMN_NAME) {
        m_serverGroupId = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_DUPLICATIONFILE_COLUMN_NAME) {
        m_duplicationFile = static_cast<eDuplicationFile>(IntOrThrow(name, text));
    } else if (name == TRANSFERBASEINFO_TARGETSUBMODE_COLUMN_NAME) {
        m_targetSubMode = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_INPUTDIR_COLUMN_NAME) {
        m_inputDir = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_SPECIFICFILE_COLUMN_NAME) {
        m_specificFile = static_cast<eSpecificFile>(IntOrThrow(name, text));
    } else if (name == TRANSFERBASEINFO_REGULAREXPRESSION_COLUMN_NAME) {
        m_regularExpression = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_IGNORECASE_COLUMN_NAME) {
        m_ignoreCase = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_SECURITY_COLUMN_NAME) {
        m_isCrypt = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_INTEGRITYSLICE_COLUMN_NAME) {
        m_integritySlice = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_INTEGRITYFILE_COLUMN_NAME) {
        m_integrityFile = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_CALLBACKURL_COLUMN_NAME) {
        m_callbackUrl = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_CALLBACKEXECUTE_COLUMN_NAME) {
        m_callbackExecute = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_CALLBACKREQUESTBODY_COLUMN_NAME) {
        m_callbackRequestBody = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_MFTEXTRADATA_COLUMN_NAME) {
        SetMftExtraData(Utf8ToWide(text));
    } else if (name == TRANSFERBASEINFO_IS_UPLOAD_COLUMN_NAME) {
        m_isUpload = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_IS_STREAM_COLUMN_NAME) {
        m_isStream = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_IS_HIGH_SPEED_COLUMN_NAME) {
        m_isHighSpeed = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_PRODUCT_COLUMN_NAME) {
        m_product = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_DOMAIN_COLUMN_NAME) {
        m_domain = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_SLICESIZE_COLUMN_NAME) {
        DecimalTextToInt64(text, m_sliceSize);
    } else if (name == TRANSFERBASEINFO_SESSIONCOUNT_COLUMN_NAME) {
        DecimalTextToInt32(text, m_sessionCount);
    } else if (name == TRANSFERBASEINFO_IS_SLICE_TRANSFER_COLUMN_NAME) {
        m_isSliceTransfer = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_IS_VIA_TRANSFER_COLUMN_NAME) {
        m_isViaTransfer = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_IS_PRESIGNEDURL_COLUMN_NAME) {
        m_isPresignedUrl = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_SOCKET_TIMEOUT_COLUMN_NAME) {
        DecimalTextToInt32(text, m_socketTimeoutSecond);
    } else if (name == TRANSFERBASEINFO_SOCKET_TIMEOUT_SECONDS_PER_BYTES_COLUMN_NAME) {
        DecimalTextToInt32(text, m_socketTimeoutSecondsPerBytes);
    } else if (name == TRANSFERBASEINFO_SOCKET_TIMEOUT_BYTES_COLUMN_NAME) {
        DecimalTextToUInt64(text, m_socketTimeoutBytes);
    } else if (name == TRANSFERBASEINFO_NETWORK_ID_COLUMN_NAME) {
        m_networkId = DecryptText(m_transferId, text);
    } else if (name == TRANSFERBASEINFO_NETWORK_PASSWORD_COLUMN_NAME) {
        m_networkPassword = DecryptText(m_transferId, text);
    } else if (name == TRANSFERBASEINFO_COOKIE_COLUMN_NAME) {
        m_cookie = text;
    } else if (name == TRANSFERBASEINFO_IS_PROXY_COLUMN_NAME) {
        m_isProxy = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_POST_DATA_COLUMN_NAME) {
        SetPostData(Utf8ToWide(text));
    } else if (name == TRANSFERBASEINFO_RETRY_COUNT_COLUMN_NAME) {
        if (!DecimalTextToInt32(text, m_retryCount))
            m_retryCount = 10;
    } else if (name == TRANSFERBASEINFO_RETRY_DELAY_COLUMN_NAME) {
        if (!DecimalTextToInt32(text, m_retryDelay))
            m_retryDelay = 5;
    } else if (name == TRANSFERBASEINFO_FILE_LIST_URL_COLUMN_NAME) {
        m_fileListUrl = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_SERVER_INFO_URL_COLUMN_NAME) {
        m_serverInfoUrl = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_TARGET_DEVICE_ID_COLUMN_NAME) {
        m_targetDeviceId = Utf8ToWide(text);
    } else if (name == TRANSFERBASEINFO_CHARSET_COLUMN_NAME) {
        SetCharset(text);
    } else if (name == TRANSFERBASEINFO_LIMIT_RATE_COLUMN_NAME) {
        m_limitRate = IntOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME) {
        m_isSentFileInfoList = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME) {
        m_isStopRetry = FlagOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME) {
        m_maxRetryTransferCount = IntOrThrow(name, text);
    } else if (name == TRANSFERBASEINFO_IS_RETRY_TRANSFER_COLUMN_NAME) {
        m_isRetryTransfer = FlagOrThrow(name, text);
    }
}
