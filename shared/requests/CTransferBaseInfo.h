// One transfer request: its kind, servers, paths, transfer options, result URLs
// and retry state. Records carry no lock: one thread fills a record before it
// is queued, then only the owning job (later the retry scheduler) writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>

#include "common/core/CorvJson.h"
#include "shared/requests/TransferInfoTypes.h"

class CScheduleBaseInfo;

class CTransferBaseInfo {
public:
    CTransferBaseInfo();
    explicit CTransferBaseInfo(const std::string& transferId);
    virtual ~CTransferBaseInfo();

    CTransferBaseInfo(const CTransferBaseInfo&) = delete;
    CTransferBaseInfo& operator=(const CTransferBaseInfo&) = delete;

    // Duplicate-name rule from its request word: empty keeps the rule, the five
    // words set their codes, any other word sets numbering (0).
    virtual void SetDuplicationFile(const std::wstring& word);
    // The request's JSON text (the scheduled kinds build it from their fields).
    virtual std::wstring GetRequestParamse() const;
    // Applies one stored column (UTF-8 name and value). Throws
    // CValueConversionError for a value that must convert and does not.
    virtual void SetValue(const char* column, const char* value);
    // Copies a schedule definition into the record; only the scheduled kinds do.
    virtual void LoadFromScheduleInfo(const std::shared_ptr<CScheduleBaseInfo>& schedule);

    // Identity and servers.
    std::string GetTransferId() const { return m_transferId; }
    void SetTransferId(const std::string& value) { m_transferId = value; }
    std::wstring GetAction() const { return m_action; }
    void SetAction(const std::wstring& value) { m_action = value; }
    std::wstring GetTransferServer() const { return m_transferServer; }
    void SetTransferServer(const std::wstring& value) { m_transferServer = value; }
    std::wstring GetMonitorServer() const { return m_monitorServer; }
    void SetMonitorServer(const std::wstring& value) { m_monitorServer = value; }
    std::wstring GetResponseServer() const { return m_responseServer; }
    void SetResponseServer(const std::wstring& value) { m_responseServer = value; }
    std::wstring GetViaUrl() const { return m_viaUrl; }
    void SetViaUrl(const std::wstring& value) { m_viaUrl = value; }

    // Paths.
    std::wstring GetRootPath() const { return m_rootPath; }
    // Stores the path with every "\" replaced by "/".
    void SetRootPath(const std::wstring& value);
    std::wstring GetSavePath() const { return m_savePath; }
    void SetSavePath(const std::wstring& value) { m_savePath = value; }
    std::wstring GetDataSubDir() const { return m_dataSubDir; }
    void SetDataSubDir(const std::wstring& value) { m_dataSubDir = value; }
    std::wstring GetMonitoringPath() const { return m_monitoringPath; }
    void SetMonitoringPath(const std::wstring& value) { m_monitoringPath = value; }

    // User and server ids.
    std::wstring GetUserId() const { return m_userId; }
    void SetUserId(const std::wstring& value) { m_userId = value; }
    std::wstring GetUserPart() const { return m_userPart; }
    void SetUserPart(const std::wstring& value) { m_userPart = value; }
    std::wstring GetServerHost() const { return m_serverHost; }
    void SetServerHost(const std::wstring& value) { m_serverHost = value; }
    std::wstring GetServerId() const { return m_serverId; }
    void SetServerId(const std::wstring& value) { m_serverId = value; }
    std::wstring GetServerGroupId() const { return m_serverGroupId; }
    void SetServerGroupId(const std::wstring& value) { m_serverGroupId = value; }

    // Destination rules.
    eDuplicationFile GetDuplicationFile() const { return m_duplicationFile; }
    void SetDuplicationFile(eDuplicationFile value) { m_duplicationFile = value; }
    std::wstring GetTargetSubMode() const { return m_targetSubMode; }
    void SetTargetSubMode(const std::wstring& value) { m_targetSubMode = value; }
    std::wstring GetInputDir() const { return m_inputDir; }
    void SetInputDir(const std::wstring& value) { m_inputDir = value; }
    eSpecificFile GetSpecificFile() const { return m_specificFile; }
    void SetSpecificFile(eSpecificFile value) { m_specificFile = value; }
    std::wstring GetRegularExpression() const { return m_regularExpression; }
    void SetRegularExpression(const std::wstring& value) { m_regularExpression = value; }
    bool GetIgnoreCase() const { return m_ignoreCase; }
    void SetIgnoreCase(bool value) { m_ignoreCase = value; }
    bool GetIsCrypt() const { return m_isCrypt; }
    void SetIsCrypt(bool value) { m_isCrypt = value; }
    bool GetResume() const { return m_resume; }
    void SetResume(bool value) { m_resume = value; }

    // JSON documents, owned by the record. A text that does not parse leaves
    // the document null; a value is deep-copied.
    WDocument& GetPostData() { return m_postData; }
    const WDocument& GetPostData() const { return m_postData; }
    void SetPostData(const std::wstring& text);
    void SetPostData(const WValue& value);
    WDocument& GetNoProxyDomain() { return m_noProxyDomain; }
    const WDocument& GetNoProxyDomain() const { return m_noProxyDomain; }
    void SetNoProxyDomain(const std::wstring& text);
    void SetNoProxyDomain(const WValue& value);
    WDocument& GetMftExtraData() { return m_mftExtraData; }
    const WDocument& GetMftExtraData() const { return m_mftExtraData; }
    void SetMftExtraData(const std::wstring& text);
    void SetMftExtraData(const WValue& value);
    // Compact JSON text when the document is an object, else empty.
    std::wstring GetPostDataToString() const;
    std::wstring GetMftExtraDataToString() const;

    std::wstring GetProduct() const { return m_product; }
    void SetProduct(const std::wstring& value) { m_product = value; }
    std::wstring GetIntegritySlice() const { return m_integritySlice; }
    void SetIntegritySlice(const std::wstring& value) { m_integritySlice = value; }
    std::wstring GetIntegrityFile() const { return m_integrityFile; }
    void SetIntegrityFile(const std::wstring& value) { m_integrityFile = value; }
    // "block", "file" or "both" add "md5" to the slice and/or file digest; any
    // other word clears both.
    void SetIntegrityType(const std::wstring& word);

    // The `_param` text as received.
    void SetRequestParams(std::wstring value) { m_requestParams = std::move(value); }
    // Frees the request text (GetRequestParamse reads empty after it).
    void ReleaseRequestParams() { std::wstring().swap(m_requestParams); }

    std::wstring GetCallbackUrl() const { return m_callbackUrl; }
    void SetCallbackUrl(const std::wstring& value) { m_callbackUrl = value; }
    std::wstring GetCallbackExecute() const { return m_callbackExecute; }
    void SetCallbackExecute(const std::wstring& value) { m_callbackExecute = value; }
    std::wstring GetCallbackRequestBody() const { return m_callbackRequestBody; }
    void SetCallbackRequestBody(const std::wstring& value) { m_callbackRequestBody = value; }

    eTransferInfoType GetTransferInfoType() const { return m_transferInfoType; }
    void SetTransferInfoType(eTransferInfoType value) { m_transferInfoType = value; }

    // Times (local, microseconds).
    boost::posix_time::ptime GetFirstTransferTime() const { return m_firstTransferTime; }
    void SetFirstTransferTime(const boost::posix_time::ptime& value) { m_firstTransferTime = value; }
    // Text form "YYYY-MM-DD hh:mm:ss[.fff]" (month as number or English name).
    // An empty text keeps the time and gives true; an unreadable one keeps it
    // and gives false.
    bool SetFirstTransferTime(const std::string& text);
    boost::posix_time::ptime GetLastTransferTime() const { return m_lastTransferTime; }
    void SetLastTransferTime(const boost::posix_time::ptime& value) { m_lastTransferTime = value; }
    bool SetLastTransferTime(const std::string& text);
    boost::posix_time::ptime GetNextTransferTime() const { return m_nextTransferTime; }
    // Next = last + seconds; a special last time is copied. Returns the result.
    boost::posix_time::ptime CalculateNextTransferTime(int64_t seconds);

    int32_t GetRetryTransferCount() const { return m_retryTransferCount; }
    void SetRetryTransferCount(int32_t value) { m_retryTransferCount = value; }
    void IncRetryTransferCount() { ++m_retryTransferCount; }
    bool IsRetryTransfer() const { return m_isRetryTransfer; }
    void IsRetryTransfer(bool value) { m_isRetryTransfer = value; }

    // Transfer options.
    bool IsUpload() const { return m_isUpload; }
    void IsUpload(bool value) { m_isUpload = value; }
    bool IsStream() const { return m_isStream; }
    void IsStream(bool value) { m_isStream = value; }
    bool IsHighSpeed() const { return m_isHighSpeed; }
    void IsHighSpeed(bool value) { m_isHighSpeed = value; }
    std::wstring GetDomain() const { return m_domain; }
    void SetDomain(const std::wstring& value) { m_domain = value; }
    int64_t GetSliceSize() const { return m_sliceSize; }
    void SetSliceSize(int64_t value) { m_sliceSize = value; }
    int32_t GetSessionCount() const { return m_sessionCount; }
    void SetSessionCount(int32_t value) { m_sessionCount = value; }
    bool IsSliceTransfer() const { return m_isSliceTransfer; }
    void IsSliceTransfer(bool value) { m_isSliceTransfer = value; }
    bool IsViaTransfer() const { return m_isViaTransfer; }
    void IsViaTransfer(bool value) { m_isViaTransfer = value; }
    bool IsPresignedUrl() const { return m_isPresignedUrl; }
    void IsPresignedUrl(bool value) { m_isPresignedUrl = value; }
    int32_t GetSocketTimeoutSecond() const { return m_socketTimeoutSecond; }
    void SetSocketTimeoutSecond(int32_t value) { m_socketTimeoutSecond = value; }
    int32_t GetSocketTimeoutSecondsPerBytes() const { return m_socketTimeoutSecondsPerBytes; }
    void SetSocketTimeoutSecondsPerBytes(int32_t value) { m_socketTimeoutSecondsPerBytes = value; }
    uint64_t GetSocketTimeoutBytes() const { return m_socketTimeoutBytes; }
    void SetSocketTimeoutBytes(uint64_t value) { m_socketTimeoutBytes = value; }

    // Network location credentials (plain in memory, protected when stored).
    std::wstring GetNetworkId() const { return m_networkId; }
    void SetNetworkId(const std::wstring& value) { m_networkId = value; }
    std::wstring GetNetworkPassword() const { return m_networkPassword; }
    void SetNetworkPassword(const std::wstring& value) { m_networkPassword = value; }

    std::string GetCookie() const { return m_cookie; }
    void SetCookie(const std::string& value) { m_cookie = value; }
    bool IsProxy() const { return m_isProxy; }
    void IsProxy(bool value) { m_isProxy = value; }
    bool IsSpeedCheck() const { return m_isSpeedCheck; }
    void IsSpeedCheck(bool value) { m_isSpeedCheck = value; }
    int32_t GetRetryCount() const { return m_retryCount; }
    void SetRetryCount(int32_t value) { m_retryCount = value; }
    int32_t GetRetryDelay() const { return m_retryDelay; }
    void SetRetryDelay(int32_t value) { m_retryDelay = value; }
    int32_t GetLimitRate() const { return m_limitRate; }
    void SetLimitRate(int32_t value) { m_limitRate = value; }
    std::wstring GetFileListUrl() const { return m_fileListUrl; }
    void SetFileListUrl(const std::wstring& value) { m_fileListUrl = value; }
    std::wstring GetServerInfoUrl() const { return m_serverInfoUrl; }
    void SetServerInfoUrl(const std::wstring& value) { m_serverInfoUrl = value; }
    std::wstring GetTargetDeviceId() const { return m_targetDeviceId; }
    void SetTargetDeviceId(const std::wstring& value) { m_targetDeviceId = value; }
    std::string GetCharset() const { return m_charset; }
    // An empty text keeps the charset.
    void SetCharset(const std::string& value);
    bool IsSentFileInfoList() const { return m_isSentFileInfoList; }
    void IsSentFileInfoList(bool value) { m_isSentFileInfoList = value; }
    bool IsStopRetry() const { return m_isStopRetry; }
    void IsStopRetry(bool value) { m_isStopRetry = value; }
    int32_t GetMaxRetryTransferCount() const { return m_maxRetryTransferCount; }
    void SetMaxRetryTransferCount(int32_t value) { m_maxRetryTransferCount = value; }

    // Protected form of a text for storage, keyed by this machine and the id:
    // AES-256-CBC (zero padding), Base64 inside Base64 with 72-character lines.
    // Empty stays empty; DecryptText of a value that does not decode gives empty.
    static std::string EncryptText(const std::string& transferId, const std::wstring& text);
    static std::wstring DecryptText(const std::string& transferId, const std::string& stored);

protected:
    // Parses text into document; a text that does not parse leaves it null.
    static void ParseDocument(WDocument& document, const std::wstring& text);
    static void CopyDocument(WDocument& document, const WValue& value);

private:
    void InitDefaults();

    std::string m_transferId;
    std::wstring m_action;
    std::wstring m_transferServer;
    std::wstring m_monitorServer;
    std::wstring m_responseServer;
    std::wstring m_viaUrl;
    std::wstring m_rootPath;
    std::wstring m_savePath;
    std::wstring m_dataSubDir;
    std::wstring m_monitoringPath;
    std::wstring m_userId;
    std::wstring m_userPart;
    std::wstring m_serverHost;
    std::wstring m_serverId;
    std::wstring m_serverGroupId;
    eDuplicationFile m_duplicationFile;
    std::wstring m_targetSubMode;
    std::wstring m_inputDir;
    eSpecificFile m_specificFile;
    std::wstring m_regularExpression;
    bool m_ignoreCase;
    bool m_isCrypt;
    bool m_resume;
    WDocument m_postData;
    WDocument m_noProxyDomain;
    std::wstring m_product;
    std::wstring m_integritySlice;
    std::wstring m_integrityFile;

protected:
    std::wstring m_requestParams;

private:
    std::wstring m_callbackUrl;
    std::wstring m_callbackExecute;
    std::wstring m_callbackRequestBody;
    WDocument m_mftExtraData;
    eTransferInfoType m_transferInfoType;
    boost::posix_time::ptime m_firstTransferTime;
    boost::posix_time::ptime m_lastTransferTime;
    boost::posix_time::ptime m_nextTransferTime;
    int32_t m_retryTransferCount;
    bool m_isRetryTransfer;
    bool m_isUpload;
    bool m_isStream;
    bool m_isHighSpeed;
    std::wstring m_domain;
    int64_t m_sliceSize;
    int32_t m_sessionCount;
    bool m_isSliceTransfer;
    bool m_isViaTransfer;
    bool m_isPresignedUrl;
    int32_t m_socketTimeoutSecond;
    int32_t m_socketTimeoutSecondsPerBytes;
    uint64_t m_socketTimeoutBytes;
    std::wstring m_networkId;
    std::wstring m_networkPassword;
    std::string m_cookie;
    bool m_isProxy;
    bool m_isSpeedCheck;
    int32_t m_retryCount;
    int32_t m_retryDelay;
    int32_t m_limitRate;
    std::wstring m_fileListUrl;
    std::wstring m_serverInfoUrl;
    std::wstring m_targetDeviceId;
    std::string m_charset;
    bool m_isSentFileInfoList;
    bool m_isStopRetry;
    int32_t m_maxRetryTransferCount;
};

typedef boost::shared_ptr<CTransferBaseInfo> CTransferBaseInfoPtr;
