// One schedule definition: what a scheduled transfer sends, where, and with
// which request options. Each rule kind derives from this class.
#pragma once

#include "common/core/CorvJson.h"
#include "shared/schedule/ScheduleTypes.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>

class CScheduleBaseInfo {
public:
    explicit CScheduleBaseInfo(eScheduleTransferType scheduleType);
    virtual ~CScheduleBaseInfo();

    CScheduleBaseInfo(const CScheduleBaseInfo&) = delete;
    CScheduleBaseInfo& operator=(const CScheduleBaseInfo&) = delete;

    // Sets the next-run time from the rule, the last-run time and GetScheduleNow().
    virtual void CalculateNextTransferTime() = 0;
    // Reads the shared keys of a schedule object; false when the record is unusable.
    virtual bool LoadFromJson(WValue& object);
    // Appends the shared keys to an object the caller created.
    virtual void GetJsonValue(WValue& object, WAllocator& allocator);

    // Applies one column of a "schedule_main_table" row (UTF-8 texts).
    void SetValue(const std::string& column, const std::string& value);

    eScheduleTransferType GetScheduleType() const { return m_scheduleType; }
    void SetScheduleType(eScheduleTransferType type) { m_scheduleType = type; }
    std::wstring GetScheduleId() const { return m_scheduleId; }
    void SetScheduleId(std::wstring id) { m_scheduleId = std::move(id); }

    // The paths JSON of the schedule, held whole.
    WValue& GetFilePath() { return m_filePath; }
    void SetFilePath(const WValue& value);
    void SetFilePath(const WDocument& document);
    void SetFilePath(const std::wstring& text);  // JSON text; null on a parse error
    std::wstring GetFilePathToString() const;    // compact JSON, "null" when unset
    // The watched folder of a real-time schedule; empty for every other kind.
    std::wstring GetMonitoringPath() const;

    std::wstring GetTransferServer() const { return m_transferServer; }
    void SetTransferServer(std::wstring v) { m_transferServer = std::move(v); }
    std::wstring GetMonitorServer() const { return m_monitorServer; }
    void SetMonitorServer(std::wstring v) { m_monitorServer = std::move(v); }
    std::wstring GetResponseServer() const { return m_responseServer; }
    void SetResponseServer(std::wstring v) { m_responseServer = std::move(v); }
    std::wstring GetServerRootPath() const { return m_serverRootPath; }
    void SetServerRootPath(std::wstring v) { m_serverRootPath = std::move(v); }
    eSubDirType GetSubDirType() const { return m_subDirType; }
    void SetSubDirType(eSubDirType v) { m_subDirType = v; }
    std::wstring GetInputDir() const { return m_inputDir; }
    void SetInputDir(std::wstring v) { m_inputDir = std::move(v); }
    std::wstring GetUserId() const { return m_userId; }
    void SetUserId(std::wstring v) { m_userId = std::move(v); }
    std::wstring GetUserPart() const { return m_userPart; }
    void SetUserPart(std::wstring v) { m_userPart = std::move(v); }
    std::wstring GetServerHost() const { return m_serverHost; }
    void SetServerHost(std::wstring v) { m_serverHost = std::move(v); }
    std::wstring GetServerId() const { return m_serverId; }
    void SetServerId(std::wstring v) { m_serverId = std::move(v); }
    std::wstring GetServerGroupId() const { return m_serverGroupId; }
    void SetServerGroupId(std::wstring v) { m_serverGroupId = std::move(v); }

    eDuplicationFile GetDuplicationFile() const { return m_duplicationFile; }
    void SetDuplicationFile(eDuplicationFile v);  // codes 0 to 4 only
    eSpecificFile GetSpecificFile() const { return m_specificFile; }
    void SetSpecificFile(eSpecificFile v);  // codes 0 to 4 only

    std::wstring GetRegularExpression() const { return m_regularExpression; }
    void SetRegularExpression(std::wstring v) { m_regularExpression = std::move(v); }
    bool GetIgnoreCase() const { return m_ignoreCase; }
    void SetIgnoreCase(bool v) { m_ignoreCase = v; }

    bool IsCrypt() const { return m_crypt; }
    void IsCrypt(bool v) { m_crypt = v; }
    bool IsUpload() const { return m_upload; }
    void IsUpload(bool v) { m_upload = v; }
    bool IsStream() const { return m_stream; }
    void IsStream(bool v) { m_stream = v; }
    bool IsHighSpeed() const { return m_highSpeed; }
    void IsHighSpeed(bool v) { m_highSpeed = v; }
    bool IsSliceTransfer() const { return m_sliceTransfer; }
    void IsSliceTransfer(bool v) { m_sliceTransfer = v; }
    bool IsViaTransfer() const { return m_viaTransfer; }
    void IsViaTransfer(bool v) { m_viaTransfer = v; }
    bool IsPresignedUrl() const { return m_presignedUrl; }
    void IsPresignedUrl(bool v) { m_presignedUrl = v; }

    int GetRetryCount() const { return m_retryCount; }
    void SetRetryCount(int v) { m_retryCount = v; }
    int GetRetryDelay() const { return m_retryDelay; }
    void SetRetryDelay(int v) { m_retryDelay = v; }
    int GetLimitRate() const { return m_limitRate; }
    void SetLimitRate(int v) { m_limitRate = v; }
    long long GetSliceSize() const { return m_sliceSize; }
    void SetSliceSize(long long v) { m_sliceSize = v; }
    int GetSessionCount() const { return m_sessionCount; }
    void SetSessionCount(int v) { m_sessionCount = v; }
    int GetMaxRetryTransferCount() const { return m_maxRetryTransferCount; }
    void SetMaxRetryTransferCount(int v) { m_maxRetryTransferCount = v; }

    WValue& GetPostData() { return m_postData; }
    void SetPostData(const WValue& value);
    void SetPostData(const WDocument& document);
    void SetPostData(const std::wstring& text);
    std::wstring GetPostDataToString() const;  // empty unless an object

    WValue& GetMftExtraData() { return m_mftExtraData; }
    void SetMftExtraData(const WValue& value);
    void SetMftExtraData(const WDocument& document);
    void SetMftExtraData(const std::wstring& text);
    std::wstring GetMftExtraDataToString() const;  // empty unless an object

    std::wstring GetProduct() const { return m_product; }
    void SetProduct(std::wstring v) { m_product = std::move(v); }
    std::wstring GetIntegrityType() const { return m_integrityType; }
    void SetIntegrityType(std::wstring v) { m_integrityType = std::move(v); }
    std::wstring GetCallbackUrl() const { return m_callbackUrl; }
    void SetCallbackUrl(std::wstring v) { m_callbackUrl = std::move(v); }
    std::wstring GetCallbackExecute() const { return m_callbackExecute; }
    void SetCallbackExecute(std::wstring v) { m_callbackExecute = std::move(v); }
    std::wstring GetCallbackRequestBody() const { return m_callbackRequestBody; }
    void SetCallbackRequestBody(std::wstring v) { m_callbackRequestBody = std::move(v); }
    std::wstring GetNetworkId() const { return m_networkId; }
    void SetNetworkId(std::wstring v) { m_networkId = std::move(v); }
    std::wstring GetNetworkPassword() const { return m_networkPassword; }
    void SetNetworkPassword(std::wstring v) { m_networkPassword = std::move(v); }
    std::wstring GetFileListUrl() const { return m_fileListUrl; }
    void SetFileListUrl(std::wstring v) { m_fileListUrl = std::move(v); }
    std::wstring GetServerInfoUrl() const { return m_serverInfoUrl; }
    void SetServerInfoUrl(std::wstring v) { m_serverInfoUrl = std::move(v); }

    boost::posix_time::ptime GetLastTransferTime() const { return m_lastTransferTime; }
    void SetLastTransferTime(const boost::posix_time::ptime& time) { m_lastTransferTime = time; }
    void SetLastTransferTime();  // now (GetScheduleNow)
    // Simple text form ("2019-Mar-05 14:03:07[.250000]"); empty or unparsable text changes nothing.
    void SetLastTransferTime(const std::string& text);
    void SetLastTransferTime(const std::wstring& text);
    std::string GetLastTransferTimeToString() const;  // empty when unset

    boost::posix_time::ptime GetNextTransferTime() const { return m_nextTransferTime; }

    // Protected form of the network id and password in the store; id is the
    // schedule id in UTF-8. DecryptText throws when the cipher does not decode.
    std::string EncryptText(const std::string& id, const std::wstring& value) const;
    std::wstring DecryptText(const std::string& id, const std::string& cipher) const;

protected:
    void SetNextTransferTime(const boost::posix_time::ptime& time) { m_nextTransferTime = time; }

    eScheduleTransferType m_scheduleType;
    std::wstring m_scheduleId;
    WDocument m_filePath;
    std::wstring m_transferServer;
    std::wstring m_monitorServer;
    std::wstring m_responseServer;
    std::wstring m_serverRootPath;
    eSubDirType m_subDirType = SUBDIR_TYPE_NONE;
    std::wstring m_inputDir;
    std::wstring m_userId;
    std::wstring m_userPart;
    std::wstring m_serverHost;
    std::wstring m_serverId;
    std::wstring m_serverGroupId;
    eDuplicationFile m_duplicationFile = DUPLICATION_FILE_OVERWRITE;
    eSpecificFile m_specificFile = SPECIFIC_FILE_ALL;
    std::wstring m_regularExpression;
    bool m_ignoreCase = false;
    bool m_crypt = false;
    bool m_upload = true;
    bool m_stream = false;
    bool m_highSpeed = true;
    int32_t m_retryCount = 10;
    int32_t m_retryDelay = 5;
    int32_t m_limitRate = 0;
    int64_t m_sliceSize = 0;
    int32_t m_sessionCount = 0;
    WDocument m_postData;
    std::wstring m_product;
    std::wstring m_integrityType;
    std::wstring m_callbackUrl;
    std::wstring m_callbackExecute;
    std::wstring m_callbackRequestBody;
    WDocument m_mftExtraData;
    std::wstring m_networkId;
    std::wstring m_networkPassword;
    std::wstring m_fileListUrl;
    std::wstring m_serverInfoUrl;
    bool m_sliceTransfer = false;
    bool m_viaTransfer = false;
    bool m_presignedUrl = false;
    int32_t m_maxRetryTransferCount = 0;
    boost::posix_time::ptime m_lastTransferTime;  // not_a_date_time: never run
    boost::posix_time::ptime m_nextTransferTime;
};
