// Settings of one transfer job: built-in defaults, overlaid by "property.conf",
// then by the request's own values.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <rapidjson/fwd.h>

#include "common/engine/CSpeedCheckData.h"

// Rule for a target name that already exists.
enum eDuplicationFile : int {
    DUPLICATION_FILE_NUMBERING = 0,
    DUPLICATION_FILE_OVERWRITE = 1,
    DUPLICATION_FILE_RELAY = 2,
    DUPLICATION_FILE_NOSEND = 3,
    DUPLICATION_FILE_CONFIRM = 4
};

// Transfer mode of new file records: 1 encryption, 2 compression, any other value plain.
enum eTransferMode : int {
    TRANSFER_MODE_PLAIN = 0,
    TRANSFER_MODE_ENCRYPT = 1,
    TRANSFER_MODE_COMPRESS = 2
};

class CPropertyDataBase {
public:
    using JsonValue = speedcheck_json::Value;
    using JsonDocument = speedcheck_json::Document;

    static constexpr size_t CRYPT_KEY_SIZE = 32;
    static constexpr size_t CRYPT_IV_SIZE = 16;

    CPropertyDataBase();
    ~CPropertyDataBase();

    // Replaces the document's content by an object with the settings; with forLog
    // true the cookie, session id, proxy credentials and speed tables stay out.
    virtual void MakeJsonFromPropertyData(JsonDocument& document, bool forLog);
    // Applies the known keys of a JSON object; anything else is ignored.
    virtual void LoadFromJson(const JsonValue& value);

    // Reads a UTF-8 JSON file; false when it is missing or not valid JSON.
    bool LoadFromFile(const std::string& path);
    // Writes the full settings JSON (owner read/write only); reports nothing.
    void SaveToFile(const std::wstring& path);

    // --- keys of "property.conf" ---
    std::string GetTransferName() const;
    void SetTransferName(std::string value);
    std::string GetCharset() const;
    void SetCharset(std::string value);
    std::string GetUserAgent() const;
    void SetUserAgent(std::string value);
    std::string GetCookie() const;
    void SetCookie(std::string value);
    std::string GetJSessionId() const;
    void SetJSessionId(std::string value);
    std::string GetBrowserInfo() const;
    void SetBrowserInfo(std::string value);
    std::string GetDownloadType() const;
    void SetDownloadType(std::string value);

    int64_t GetTransferBufferSize() const;
    void SetTransferBuffreSize(int64_t value);
    int64_t GetUploadSliceSize() const;
    void SetUploadSliceSize(int64_t value);
    int64_t GetDownloadSliceSize() const;
    void SetDownloadSliceSize(int64_t value);
    int64_t GetAttachFileSize() const;
    void SetAttachFileSize(int64_t value);
    int GetUploadSessionCount() const;
    void SetUploadSessionCount(int value);
    int GetDownloadSessionCount() const;
    void SetDownloadSessionCount(int value);
    bool GetAutoSetting() const;
    void SetAutoSetting(bool value);
    // KiB per second for the whole job; 0 means no limit.
    int GetLimitRate() const;
    void SetLimitRate(int value);
    int GetConnectTimeoutSecond() const;
    void SetConnectTimeoutSecond(int value);
    // The plain socket time-out.
    int GetSocketTimeoutSecond() const;
    // Time-out for a request carrying a body of the given size.
    int GetSocketTimeoutSecond(uint64_t size) const;
    void SetSocketTimeoutSecond(int value);
    int GetSocketTimeoutSecondsPerBytes() const;
    void SetSocketTimeoutSecondsPerBytes(int value);
    uint64_t GetSocketTimeoutBytes() const;
    void SetSocketTimeoutBytes(uint64_t value);
    bool GetUseProxy() const;
    void SetUseProxy(bool value);
    std::string GetProxyUserId() const;
    void SetProxyUserId(std::string value);
    std::string GetProxyPassword() const;
    void SetProxyPassword(std::string value);
    std::wstring GetIntegritySlice() const;
    void SetIntegritySlice(std::wstring value);
    std::wstring GetIntegrityFile() const;
    void SetIntegrityFile(std::wstring value);
    bool GetBasicLog() const;
    void SetBasicLog(bool value);
    bool GetHttpLog() const;
    void SetHttpLog(bool value);
    bool GetDebugLog() const;
    void SetDebugLog(bool value);
    bool GetMFTTransferLog() const;
    void SetMFTTransferLog(bool value);
    bool GetDeveloperLog() const;
    void SetDeveloperLog(bool value);
    std::wstring GetResumeInfoPath() const;
    void SetResumeInfoPath(std::wstring value);
    int GetTransferStatusDelay() const;
    void SetTransferStatusDelay(int value);
    int GetSpeedCheckTimeoutSecond() const;
    void SetSpeedCheckTimeoutSecond(int value);
    int GetSpeedCheckTime() const;
    void SetSpeedCheckTime(int value);
    int GetRetryTransferCount() const;
    void SetRetryTransferCount(int value);
    int GetRetryTransferDelay() const;
    void SetRetryTransferDelay(int value);
    bool IsDisableClientIO() const;
    void IsDisableClientIO(bool value);
    bool IsDisableServerIO() const;
    void IsDisableServerIO(bool value);
    bool IsDisableDB() const;
    void IsDisableDB(bool value);
    uint64_t GetLimiteWriteBufferSize() const;
    void SetLimiteWriteBufferSize(uint64_t value);
    int GetUploadDiscount() const;
    void SetUploadDiscount(int value);
    int GetDownloadDiscount() const;
    void SetDownloadDiscount(int value);
    bool IsMultiAdapter() const;
    void IsMultiAdapter(bool value);
    bool IsViaTransfer() const;
    void IsViaTransfer(bool value);
    bool IsS3Transfer() const;
    void IsS3Transfer(bool value);
    bool IsPreSignedUrl() const;
    void IsPreSignedUrl(bool value);
    bool IsCheckAnotherProcess() const;
    void IsCheckAnotherProcess(bool value);
    CSpeedCheckData GetSpeedCheckData() const;
    void ClearSpeedCheckData();

    // --- values of the request ---
    std::wstring GetProduct() const;
    void SetProduct(std::wstring value);
    std::string GetTransferId() const;
    void SetTransferId(std::string value);
    std::wstring GetRequestParams() const;
    void SetRequestParams(std::wstring value);
    std::wstring GetResponseUrl() const;
    void SetResponseUrl(std::wstring value);
    std::wstring GetRootPath() const;
    void SetRootPath(std::wstring value);
    std::wstring GetSubDir() const;
    void SetSubDir(std::wstring value);
    std::wstring GetUserId() const;
    void SetUserId(std::wstring value);
    std::wstring GetServerHost() const;
    void SetServerHost(std::wstring value);
    std::wstring GetServerId() const;
    void SetServerId(std::wstring value);
    std::wstring GetServerGroupId() const;
    void SetServerGroupId(std::wstring value);
    std::wstring GetMFTServerUrl() const;
    void SetMFTServerUrl(std::wstring value);
    std::wstring GetMFTIntegrityType() const;
    void SetMFTIntegrityType(std::wstring value);
    int GetMFTSendingInterval() const;
    void SetMFTSendingInterval(int value);
    eDuplicationFile GetDuplicationFile() const;
    void SetDuplicationFile(eDuplicationFile value);
    void SetDuplicationFile(int value);
    eTransferMode GetTransferMode() const;
    void SetTransferMode(eTransferMode value);
    bool IsHighSpeed() const;
    void IsHighSpeed(bool value);
    bool GetIsCrypt() const;
    void SetIsCrypt(bool value);
    bool IsEncryptMetaData() const;
    void IsEncryptMetaData(bool value);
    bool GetResume() const;
    void SetResume(bool value);
    bool IsDownloadAction() const;
    void IsDownloadAction(bool value);

    // The record's own 32-byte key and 16-byte IV arrays (all zero by default).
    unsigned char* GetCryptKey();
    unsigned char* GetCryptIV();
    void SetCryptKey(const unsigned char* bytes);
    void SetCryptIV(const unsigned char* bytes);

    // Bytes per second for one session, as worked out by LimitRateDivideSessionCount.
    int GetCalculatedLimitRate() const;
    void SetCalculatedLImitRate(int value);
    // Stores and returns limitRate * 1024 / sessions; a count below 1 counts as 1.
    int LimitRateDivideSessionCount(int sessions);

    // Adds one address, or each non-empty element of a JSON array text.
    void SetServerInfoUrl(std::wstring text);
    // The (index mod n)-th address in ascending order; empty when there is none.
    std::wstring GetServerInfoUrl(int index) const;
    std::set<std::wstring> GetServerInfoUrlList() const;

    // Adds a host reached without the proxy; an empty text is ignored.
    void SetNoProxyDomain(std::string host);
    std::set<std::string> GetNoProxyDomain() const;

    void PushPostData(std::wstring name, std::wstring value);
    std::map<std::wstring, std::wstring> GetPostData() const;
    void ClearPostData();

    void PushMFTExtraData(std::wstring name, std::wstring value);
    std::map<std::wstring, std::wstring> GetMFTExtraData() const;
    void ClearMFTExtraData();

private:
    std::string m_transferName;
    std::string m_charset;
    std::string m_userAgent;
    std::string m_cookie;
    std::string m_jSessionId;
    std::string m_browserInfo;
    std::string m_downloadType;
    int64_t m_transferBufferSize;
    int64_t m_uploadSliceSize;
    int64_t m_downloadSliceSize;
    int64_t m_attachFileSize;
    int m_uploadSessionCount;
    int m_downloadSessionCount;
    bool m_autoSetting;
    int m_limitRate;
    int m_connectTimeoutSecond;
    int m_socketTimeoutSecond;
    int m_socketTimeoutSecondsPerBytes;
    uint64_t m_socketTimeoutBytes;
    bool m_useProxy;
    std::string m_proxyUserId;
    std::string m_proxyPassword;
    std::wstring m_integritySlice;
    std::wstring m_integrityFile;
    bool m_basicLog;
    bool m_httpLog;
    bool m_debugLog;
    bool m_mftTransferLog;
    bool m_developerLog;
    std::wstring m_resumeInfoPath;
    int m_transferStatusDelay;
    int m_speedCheckTimeoutSecond;
    int m_speedCheckTime;
    int m_retryTransferCount;
    int m_retryTransferDelay;
    bool m_disableClientIO;
    bool m_disableServerIO;
    bool m_disableDB;
    uint64_t m_limiteWriteBufferSize;
    int m_uploadDiscount;
    int m_downloadDiscount;
    bool m_multiAdapter;
    bool m_viaTransfer;
    bool m_s3Transfer;
    bool m_preSignedUrl;
    bool m_checkAnotherProcess;
    CSpeedCheckData m_speedCheckData;

    std::wstring m_product;
    std::string m_transferId;
    std::wstring m_requestParams;
    std::wstring m_responseUrl;
    std::wstring m_rootPath;
    std::wstring m_subDir;
    std::wstring m_userId;
    std::wstring m_serverHost;
    std::wstring m_serverId;
    std::wstring m_serverGroupId;
    std::wstring m_mftServerUrl;
    std::wstring m_mftIntegrityType;
    int m_mftSendingInterval;
    eDuplicationFile m_duplicationFile;
    eTransferMode m_transferMode;
    bool m_highSpeed;
    bool m_isCrypt;
    bool m_encryptMetaData;
    bool m_resume;
    bool m_downloadAction;
    unsigned char m_cryptKey[CRYPT_KEY_SIZE];
    unsigned char m_cryptIV[CRYPT_IV_SIZE];
    int m_calculatedLimitRate;
    std::set<std::wstring> m_serverInfoUrl;
    std::set<std::string> m_noProxyDomain;
    std::map<std::wstring, std::wstring> m_postData;
    std::map<std::wstring, std::wstring> m_mftExtraData;
};
