// Settings of one transfer job: built-in defaults, overlaid by "property.conf",
// then by the request's own values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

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
enum eTransferMode : int { TRANSFER_MODE_PLAIN = 0, TRANSFER_MODE_ENCRYPT = 1, TRANSFER_MODE_COMPRESS = 2 };

// Every setting of the record, one row each; the rows with a key come in the order
// MakeJsonFromPropertyData writes them (LoadFromJson reads every key, in any order).
//
// FIELD(key, kind, written, type, default, member, getter, setter): a key of "property.conf"
//   and of the JSON LoadFromJson applies. The row makes the member m_<member> with its
//   default, and its public getter (a copy) and setter.
//   kind: how the key is read and written. Text narrow UTF-8 text, Wide wide text, Int
//   32-bit, Int64 signed 64-bit, UInt64 unsigned 64-bit, UInt64ReadSigned unsigned 64-bit
//   read through the signed 64-bit conversion, Bool.
//   written: Always; NotForLog (left out of the log form); DeveloperLog (only while
//   "developerLog" is on, log form or not); Never.
// OWN(key, kind, written, member): a key whose member is no plain value; it keeps its own
//   declaration, default and accessors below. Hosts: the no-proxy hosts, written as
//   "whiteList" and never read. SpeedTables: the speed-check tables, read from the
//   "speedCheckData" object and written as its two tables at the top level.
// JOB(type, default, member, getter, setter): a value of the job, set from the request;
//   no key.
// Not in the table, with code of their own: the key and IV bytes, the server-information
// addresses, the post data and the MFT extra values.
#define CORV_PROPERTY_FIELDS(FIELD, OWN, JOB)                                                                       \
    FIELD(L"transferName", Text, Always, std::string, "MS", transferName, GetTransferName, SetTransferName)         \
    FIELD(L"charset", Text, Always, std::string, "UTF-8", charset, GetCharset, SetCharset)                          \
    FIELD(L"userAgent", Text, Always, std::string, "CORVANE", userAgent, GetUserAgent, SetUserAgent)                \
    FIELD(L"cookie", Text, NotForLog, std::string, "", cookie, GetCookie, SetCookie)                                \
    FIELD(L"JSessionId", Text, NotForLog, std::string, "", jSessionId, GetJSessionId, SetJSessionId)                \
    FIELD(L"browserInfo", Text, Always, std::string, "", browserInfo, GetBrowserInfo, SetBrowserInfo)               \
    FIELD(L"downloadType", Text, Always, std::string, "direct", downloadType, GetDownloadType, SetDownloadType)     \
    FIELD(L"transferBufferSize", Int64, Always, int64_t, 16384, transferBufferSize, GetTransferBufferSize,          \
          SetTransferBuffreSize)                                                                                    \
    FIELD(L"uploadSliceSize", Int64, DeveloperLog, int64_t, 2097152, uploadSliceSize, GetUploadSliceSize,           \
          SetUploadSliceSize)                                                                                       \
    FIELD(L"downloadSliceSize", Int64, DeveloperLog, int64_t, 2097152, downloadSliceSize, GetDownloadSliceSize,     \
          SetDownloadSliceSize)                                                                                     \
    FIELD(L"attachFileSize", Int64, DeveloperLog, int64_t, 512000, attachFileSize, GetAttachFileSize,               \
          SetAttachFileSize)                                                                                        \
    FIELD(L"uploadSessionCount", Int, DeveloperLog, int, 15, uploadSessionCount, GetUploadSessionCount,             \
          SetUploadSessionCount)                                                                                    \
    FIELD(L"downloadSessionCount", Int, DeveloperLog, int, 15, downloadSessionCount, GetDownloadSessionCount,       \
          SetDownloadSessionCount)                                                                                  \
    FIELD(L"multiAdapter", Bool, DeveloperLog, bool, false, multiAdapter, IsMultiAdapter, IsMultiAdapter)           \
    FIELD(L"viaTransfer", Bool, DeveloperLog, bool, false, viaTransfer, IsViaTransfer, IsViaTransfer)               \
    FIELD(L"autoSetting", Bool, Always, bool, true, autoSetting, GetAutoSetting, SetAutoSetting)                    \
    FIELD(L"limitRate", Int, Always, int, 0, limitRate, GetLimitRate, SetLimitRate)                                 \
    FIELD(L"connectTimeoutSecond", Int, Always, int, 10, connectTimeoutSecond, GetConnectTimeoutSecond,             \
          SetConnectTimeoutSecond)                                                                                  \
    FIELD(L"socketTimeoutSecond", Int, Always, int, 60, socketTimeoutSecond, GetSocketTimeoutSecond,                \
          SetSocketTimeoutSecond)                                                                                   \
    FIELD(L"socketTimeoutSecondsPerBytes", Int, Always, int, 0, socketTimeoutSecondsPerBytes,                       \
          GetSocketTimeoutSecondsPerBytes, SetSocketTimeoutSecondsPerBytes)                                         \
    FIELD(L"socketTimeoutBytes", UInt64, Always, uint64_t, 0, socketTimeoutBytes, GetSocketTimeoutBytes,            \
          SetSocketTimeoutBytes)                                                                                    \
    FIELD(L"integritySlice", Wide, Always, std::wstring, L"", integritySlice, GetIntegritySlice, SetIntegritySlice) \
    FIELD(L"integrityFile", Wide, Always, std::wstring, L"", integrityFile, GetIntegrityFile, SetIntegrityFile)     \
    FIELD(L"basicLog", Bool, Always, bool, false, basicLog, GetBasicLog, SetBasicLog)                               \
    FIELD(L"httpLog", Bool, Always, bool, false, httpLog, GetHttpLog, SetHttpLog)                                   \
    FIELD(L"debugLog", Bool, Always, bool, false, debugLog, GetDebugLog, SetDebugLog)                               \
    FIELD(L"MTLog", Bool, Always, bool, false, mftTransferLog, GetMFTTransferLog, SetMFTTransferLog)                \
    FIELD(L"developerLog", Bool, Never, bool, false, developerLog, GetDeveloperLog, SetDeveloperLog)                \
    FIELD(L"speedCheckTimeout", Int, Always, int, 2, speedCheckTimeoutSecond, GetSpeedCheckTimeoutSecond,           \
          SetSpeedCheckTimeoutSecond)                                                                               \
    FIELD(L"speedCheckTime", Int, Always, int, 1500, speedCheckTime, GetSpeedCheckTime, SetSpeedCheckTime)          \
    FIELD(L"resumeInfoPath", Wide, Always, std::wstring, CurrentFolder(), resumeInfoPath, GetResumeInfoPath,        \
          SetResumeInfoPath)                                                                                        \
    FIELD(L"transferStatusDelay", Int, Always, int, 200, transferStatusDelay, GetTransferStatusDelay,               \
          SetTransferStatusDelay)                                                                                   \
    FIELD(L"retryTransferCount", Int, Always, int, 10, retryTransferCount, GetRetryTransferCount,                   \
          SetRetryTransferCount)                                                                                    \
    FIELD(L"retryTransferDelay", Int, Always, int, 5, retryTransferDelay, GetRetryTransferDelay,                    \
          SetRetryTransferDelay)                                                                                    \
    OWN(L"whiteList", Hosts, Always, noProxyDomain)                                                                 \
    FIELD(L"useProxy", Bool, Always, bool, false, useProxy, GetUseProxy, SetUseProxy)                               \
    FIELD(L"disableClientIO", Bool, Always, bool, false, disableClientIO, IsDisableClientIO, IsDisableClientIO)     \
    FIELD(L"disableServerIO", Bool, Always, bool, false, disableServerIO, IsDisableServerIO, IsDisableServerIO)     \
    FIELD(L"disableDB", Bool, Always, bool, false, disableDB, IsDisableDB, IsDisableDB)                             \
    FIELD(L"limiteWriteBufferSize", UInt64ReadSigned, Always, uint64_t, 209715200, limiteWriteBufferSize,           \
          GetLimiteWriteBufferSize, SetLimiteWriteBufferSize)                                                       \
    FIELD(L"uploadDiscount", Int, Never, int, -1, uploadDiscount, GetUploadDiscount, SetUploadDiscount)             \
    FIELD(L"downloadDiscount", Int, Never, int, -1, downloadDiscount, GetDownloadDiscount, SetDownloadDiscount)     \
    FIELD(L"s3Transfer", Bool, Never, bool, false, s3Transfer, IsS3Transfer, IsS3Transfer)                          \
    FIELD(L"preSignedUrl", Bool, Never, bool, false, preSignedUrl, IsPreSignedUrl, IsPreSignedUrl)                  \
    FIELD(L"checkAnotherProcess", Bool, Always, bool, false, checkAnotherProcess, IsCheckAnotherProcess,            \
          IsCheckAnotherProcess)                                                                                    \
    FIELD(L"proxyUserID", Text, NotForLog, std::string, "", proxyUserId, GetProxyUserId, SetProxyUserId)            \
    FIELD(L"proxyPassword", Text, NotForLog, std::string, "", proxyPassword, GetProxyPassword, SetProxyPassword)    \
    OWN(L"speedCheckData", SpeedTables, NotForLog, speedCheckData)                                                  \
    JOB(std::wstring, L"", product, GetProduct, SetProduct)                                                         \
    JOB(std::string, "", transferId, GetTransferId, SetTransferId)                                                  \
    JOB(std::wstring, L"", requestParams, GetRequestParams, SetRequestParams)                                       \
    JOB(std::wstring, L"", responseUrl, GetResponseUrl, SetResponseUrl)                                             \
    JOB(std::wstring, L"", rootPath, GetRootPath, SetRootPath)                                                      \
    JOB(std::wstring, L"", subDir, GetSubDir, SetSubDir)                                                            \
    JOB(std::wstring, L"", userId, GetUserId, SetUserId)                                                            \
    JOB(std::wstring, L"", serverHost, GetServerHost, SetServerHost)                                                \
    JOB(std::wstring, L"", serverId, GetServerId, SetServerId)                                                      \
    JOB(std::wstring, L"", serverGroupId, GetServerGroupId, SetServerGroupId)                                       \
    JOB(std::wstring, L"", mftServerUrl, GetMFTServerUrl, SetMFTServerUrl)                                          \
    JOB(std::wstring, L"", mftIntegrityType, GetMFTIntegrityType, SetMFTIntegrityType)                              \
    JOB(int, 5000, mftSendingInterval, GetMFTSendingInterval, SetMFTSendingInterval)                                \
    JOB(eDuplicationFile, DUPLICATION_FILE_NUMBERING, duplicationFile, GetDuplicationFile, SetDuplicationFile)      \
    JOB(eTransferMode, TRANSFER_MODE_PLAIN, transferMode, GetTransferMode, SetTransferMode)                         \
    JOB(bool, true, highSpeed, IsHighSpeed, IsHighSpeed)                                                            \
    JOB(bool, false, isCrypt, GetIsCrypt, SetIsCrypt)                                                               \
    JOB(bool, false, encryptMetaData, IsEncryptMetaData, IsEncryptMetaData)                                         \
    JOB(bool, false, resume, GetResume, SetResume)                                                                  \
    JOB(bool, false, downloadAction, IsDownloadAction, IsDownloadAction)                                            \
    JOB(int, 0, calculatedLimitRate, GetCalculatedLimitRate, SetCalculatedLImitRate)
// Expands a table column to nothing.
#define CORV_PROPERTY_NONE(...)

class CPropertyDataBase final {
public:
    using JsonValue = speedcheck_json::Value;
    using JsonDocument = speedcheck_json::Document;

    static constexpr size_t CRYPT_KEY_SIZE = 32;
    static constexpr size_t CRYPT_IV_SIZE = 16;

    CPropertyDataBase();
    ~CPropertyDataBase();

    // A job's settings: the defaults, overlaid by "property.conf" of the agent folder when
    // that reads (PROPERTYDATA_FILE_NAME; a missing or broken file leaves the defaults).
    static std::shared_ptr<CPropertyDataBase> ForJob(const std::string& agentFolder);
    static std::shared_ptr<CPropertyDataBase> ForJob(const std::wstring& agentFolder);
    // The path of "property.conf" in the agent folder.
    static std::string FilePath(const std::string& agentFolder);

    // Replaces the document's content by an object with the settings; with forLog
    // true the cookie, session id, proxy credentials and speed tables stay out.
    virtual void MakeJsonFromPropertyData(JsonDocument& document, bool forLog);
    // Applies the known keys of a JSON object; anything else is ignored.
    virtual void LoadFromJson(const JsonValue& value);

    // Reads a UTF-8 JSON file; false when it is missing or not valid JSON.
    bool LoadFromFile(const std::string& path);
    // Writes the full settings JSON (owner read/write only); reports nothing.
    void SaveToFile(const std::wstring& path);

    // Each FIELD and JOB row: its getter and setter, and its member with its default.
#define CORV_PROPERTY_DECLARE(Type, initial, name, Getter, Setter) \
public:                                                            \
    Type Getter() const { return m_##name; }                       \
    void Setter(Type value) { m_##name = std::move(value); }       \
                                                                   \
private:                                                           \
    Type m_##name = initial;
#define CORV_PROPERTY_DECLARE_FIELD(key, kind, written, ...) CORV_PROPERTY_DECLARE(__VA_ARGS__)
    CORV_PROPERTY_FIELDS(CORV_PROPERTY_DECLARE_FIELD, CORV_PROPERTY_NONE, CORV_PROPERTY_DECLARE)
#undef CORV_PROPERTY_DECLARE_FIELD
#undef CORV_PROPERTY_DECLARE

public:
    // Time-out for a request carrying a body of the given size ("socketTimeoutSecond" is
    // its floor).
    int GetSocketTimeoutSecond(uint64_t size) const;
    // Takes any value, without a range check.
    void SetDuplicationFile(int value);

    CSpeedCheckData GetSpeedCheckData() const;
    void ClearSpeedCheckData();

    // The record's own 32-byte key and 16-byte IV arrays (all zero by default).
    unsigned char* GetCryptKey();
    unsigned char* GetCryptIV();
    void SetCryptKey(const unsigned char* bytes);
    void SetCryptIV(const unsigned char* bytes);

    // Stores as the calculated limit rate and returns "limitRate" (KiB/s for the whole job,
    // 0: no limit) * 1024 / sessions: bytes per second for one session; a count below 1
    // counts as 1.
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
    // The process's working folder, the default of "resumeInfoPath"; empty when it cannot
    // be had.
    static std::wstring CurrentFolder();

    // The members of the OWN rows; the constructor loads the default speed tables.
    std::set<std::string> m_noProxyDomain;
    CSpeedCheckData m_speedCheckData;
    // Not in the table.
    unsigned char m_cryptKey[CRYPT_KEY_SIZE] = {};
    unsigned char m_cryptIV[CRYPT_IV_SIZE] = {};
    std::set<std::wstring> m_serverInfoUrl;
    std::map<std::wstring, std::wstring> m_postData;
    std::map<std::wstring, std::wstring> m_mftExtraData;
};
