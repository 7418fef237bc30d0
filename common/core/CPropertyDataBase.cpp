#include "common/core/CPropertyDataBase.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <rapidjson/prettywriter.h>

#include "common/core/CCorvaneFile.h"
#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"

namespace {

const wchar_t* const DEFAULT_SPEED_CHECK_DATA =
    L"{\"speedCheckSessionInfo\":["
    L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":1,\"value\":30},"
    L"{\"minMBytePerSecond\":2,\"maxMBytePerSecond\":9,\"value\":25},"
    L"{\"minMBytePerSecond\":10,\"maxMBytePerSecond\":99,\"value\":20},"
    L"{\"minMBytePerSecond\":100,\"maxMBytePerSecond\":99999,\"value\":10}],"
    L"\"speedCheckSliceInfo\":["
    L"{\"minMBytePerSecond\":0,\"maxMBytePerSecond\":9999,\"value\":2}]}";

// Parses with the document root restricted to an object or an array.
bool ParseContainer(WDocument& document, const std::wstring& text) {
    // Anything after an embedded NUL would be ignored by the parser: reject it.
    if (text.find(L'\0') != std::wstring::npos) {
        return false;
    }
    ParseWideJson(document, text);
    if (document.HasParseError()) {
        return false;
    }
    return document.IsObject() || document.IsArray();
}

void AddString(WDocument& document, const wchar_t* name, const std::wstring& value) {
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(WValue(name, allocator),
                       WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator),
                       allocator);
}

void AddNarrow(WDocument& document, const wchar_t* name, const std::string& value) {
    AddString(document, name, Utf8ToWide(value));
}

template <typename T>
void AddPlain(WDocument& document, const wchar_t* name, T value) {
    WAllocator& allocator = document.GetAllocator();
    document.AddMember(WValue(name, allocator), WValue(value), allocator);
}

void AddInt64(WDocument& document, const wchar_t* name, int64_t value) {
    WAllocator& allocator = document.GetAllocator();
    WValue number;
    number.SetInt64(value);
    document.AddMember(WValue(name, allocator), number, allocator);
}

void AddUint64(WDocument& document, const wchar_t* name, uint64_t value) {
    WAllocator& allocator = document.GetAllocator();
    WValue number;
    number.SetUint64(value);
    document.AddMember(WValue(name, allocator), number, allocator);
}

int ClampToInt(int64_t value) {
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Creates every missing folder of path with mode 0700; false on failure.
bool CreateFolders(const boost::filesystem::path& folder) {
    boost::filesystem::path current;
    for (const boost::filesystem::path& part : folder) {
        current /= part;
        boost::system::error_code error;
        boost::filesystem::file_status status = boost::filesystem::status(current, error);
        if (boost::filesystem::is_directory(status)) {
            continue;
        }
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (!boost::filesystem::is_directory(current, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CPropertyDataBase::CPropertyDataBase()
    : m_transferName("MS"),
      m_charset("UTF-8"),
      m_userAgent("CORVANE"),
      m_downloadType("direct"),
      m_transferBufferSize(16384),
      m_uploadSliceSize(2097152),
      m_downloadSliceSize(2097152),
      m_attachFileSize(512000),
      m_uploadSessionCount(15),
      m_downloadSessionCount(15),
      m_autoSetting(true),
      m_limitRate(0),
      m_connectTimeoutSecond(10),
      m_socketTimeoutSecond(60),
      m_socketTimeoutSecondsPerBytes(0),
      m_socketTimeoutBytes(0),
      m_useProxy(false),
      m_basicLog(false),
      m_httpLog(false),
      m_debugLog(false),
      m_mftTransferLog(false),
      m_developerLog(false),
      m_transferStatusDelay(200),
      m_speedCheckTimeoutSecond(2),
      m_speedCheckTime(1500),
      m_retryTransferCount(10),
      m_retryTransferDelay(5),
      m_disableClientIO(false),
      m_disableServerIO(false),
      m_disableDB(false),
      m_limiteWriteBufferSize(209715200),
      m_uploadDiscount(-1),
      m_downloadDiscount(-1),
      m_multiAdapter(false),
      m_viaTransfer(false),
      m_s3Transfer(false),
      m_preSignedUrl(false),
      m_checkAnotherProcess(false),
      m_mftSendingInterval(5000),
      m_duplicationFile(DUPLICATION_FILE_NUMBERING),
      m_transferMode(TRANSFER_MODE_PLAIN),
      m_highSpeed(true),
      m_isCrypt(false),
      m_encryptMetaData(false),
      m_resume(false),
      m_downloadAction(false),
      m_calculatedLimitRate(0) {
    std::memset(m_cryptKey, 0, sizeof(m_cryptKey));
    std::memset(m_cryptIV, 0, sizeof(m_cryptIV));
    m_speedCheckData.SetSpeedCheckData(DEFAULT_SPEED_CHECK_DATA);
    try {
        m_resumeInfoPath = Utf8ToWide(boost::filesystem::current_path().string());
    } catch (...) {
        m_resumeInfoPath.clear();
    }
}

CPropertyDataBase::~CPropertyDataBase() = default;

bool CPropertyDataBase::LoadFromFile(const std::string& path) {
    try {
        boost::system::error_code error;
        boost::filesystem::file_status status = boost::filesystem::status(path, error);
        if (error || !boost::filesystem::exists(status)) {
            return false;
        }
    } catch (...) {
        return false;
    }

    CCorvaneFile file(path, O_RDONLY);
    std::wstring text = file.ReadToWstring();
    file.Close();

    WDocument document;
    if (!ParseContainer(document, text)) {
        return false;
    }
    LoadFromJson(document);
    return true;
}

void CPropertyDataBase::LoadFromJson(const JsonValue& value) {
    if (!value.IsObject()) {
        return;
    }
    auto narrow = [&value](const wchar_t* key, std::string& field) {
        field = corvjson::Utf8(value, key, field);
    };
    auto wide = [&value](const wchar_t* key, std::wstring& field) {
        field = corvjson::Text(value, key, field);
    };
    auto int64 = [&value](const wchar_t* key, int64_t& field) {
        field = static_cast<int64_t>(corvjson::Int64(value, key, field));
    };
    auto int32 = [&value](const wchar_t* key, int& field) {
        field = corvjson::Int(value, key, field);
    };
    auto boolean = [&value](const wchar_t* key, bool& field) {
        field = corvjson::Bool(value, key, field);
    };

    narrow(L"transferName", m_transferName);
    narrow(L"charset", m_charset);
    narrow(L"userAgent", m_userAgent);
    narrow(L"cookie", m_cookie);
    narrow(L"JSessionId", m_jSessionId);
    narrow(L"browserInfo", m_browserInfo);
    narrow(L"downloadType", m_downloadType);
    int64(L"transferBufferSize", m_transferBufferSize);
    int64(L"uploadSliceSize", m_uploadSliceSize);
    int64(L"downloadSliceSize", m_downloadSliceSize);
    int64(L"attachFileSize", m_attachFileSize);
    int32(L"uploadSessionCount", m_uploadSessionCount);
    int32(L"downloadSessionCount", m_downloadSessionCount);
    boolean(L"autoSetting", m_autoSetting);
    int32(L"limitRate", m_limitRate);
    int32(L"connectTimeoutSecond", m_connectTimeoutSecond);
    int32(L"socketTimeoutSecond", m_socketTimeoutSecond);
    int32(L"socketTimeoutSecondsPerBytes", m_socketTimeoutSecondsPerBytes);
    m_socketTimeoutBytes = static_cast<uint64_t>(
        corvjson::UInt64(value, L"socketTimeoutBytes", m_socketTimeoutBytes));
    boolean(L"useProxy", m_useProxy);
    narrow(L"proxyUserID", m_proxyUserId);
    narrow(L"proxyPassword", m_proxyPassword);
    wide(L"integritySlice", m_integritySlice);
    wide(L"integrityFile", m_integrityFile);
    boolean(L"basicLog", m_basicLog);
    boolean(L"httpLog", m_httpLog);
    boolean(L"debugLog", m_debugLog);
    boolean(L"MTLog", m_mftTransferLog);
    boolean(L"developerLog", m_developerLog);
    wide(L"resumeInfoPath", m_resumeInfoPath);
    int32(L"transferStatusDelay", m_transferStatusDelay);
    int32(L"speedCheckTimeout", m_speedCheckTimeoutSecond);
    int32(L"speedCheckTime", m_speedCheckTime);
    int32(L"retryTransferCount", m_retryTransferCount);
    int32(L"retryTransferDelay", m_retryTransferDelay);
    boolean(L"disableClientIO", m_disableClientIO);
    boolean(L"disableServerIO", m_disableServerIO);
    boolean(L"disableDB", m_disableDB);
    m_limiteWriteBufferSize = static_cast<uint64_t>(
        corvjson::Int64(value, L"limiteWriteBufferSize", static_cast<intmax_t>(m_limiteWriteBufferSize)));
    int32(L"uploadDiscount", m_uploadDiscount);
    int32(L"downloadDiscount", m_downloadDiscount);
    boolean(L"multiAdapter", m_multiAdapter);
    boolean(L"viaTransfer", m_viaTransfer);
    boolean(L"s3Transfer", m_s3Transfer);
    boolean(L"preSignedUrl", m_preSignedUrl);
    boolean(L"checkAnotherProcess", m_checkAnotherProcess);

    m_speedCheckData.SetSpeedCheckData(corvjson::Member(value, L"speedCheckData"));
}

void CPropertyDataBase::MakeJsonFromPropertyData(JsonDocument& document, bool forLog) {
    document.SetObject();

    AddNarrow(document, L"transferName", m_transferName);
    AddNarrow(document, L"charset", m_charset);
    AddNarrow(document, L"userAgent", m_userAgent);
    if (!forLog) {
        AddNarrow(document, L"cookie", m_cookie);
        AddNarrow(document, L"JSessionId", m_jSessionId);
    }
    AddNarrow(document, L"browserInfo", m_browserInfo);
    AddNarrow(document, L"downloadType", m_downloadType);

    AddInt64(document, L"transferBufferSize", m_transferBufferSize);

    if (m_developerLog) {
        AddInt64(document, L"uploadSliceSize", m_uploadSliceSize);
        AddInt64(document, L"downloadSliceSize", m_downloadSliceSize);
        AddInt64(document, L"attachFileSize", m_attachFileSize);
        AddPlain(document, L"uploadSessionCount", m_uploadSessionCount);
        AddPlain(document, L"downloadSessionCount", m_downloadSessionCount);
        AddPlain(document, L"multiAdapter", m_multiAdapter);
        AddPlain(document, L"viaTransfer", m_viaTransfer);
    }

    AddPlain(document, L"autoSetting", m_autoSetting);
    AddPlain(document, L"limitRate", m_limitRate);
    AddPlain(document, L"connectTimeoutSecond", m_connectTimeoutSecond);
    AddPlain(document, L"socketTimeoutSecond", m_socketTimeoutSecond);
    AddPlain(document, L"socketTimeoutSecondsPerBytes", m_socketTimeoutSecondsPerBytes);
    AddUint64(document, L"socketTimeoutBytes", m_socketTimeoutBytes);

    AddString(document, L"integritySlice", m_integritySlice);
    AddString(document, L"integrityFile", m_integrityFile);
    AddPlain(document, L"basicLog", m_basicLog);
    AddPlain(document, L"httpLog", m_httpLog);
    AddPlain(document, L"debugLog", m_debugLog);
    AddPlain(document, L"MTLog", m_mftTransferLog);

    AddPlain(document, L"speedCheckTimeout", m_speedCheckTimeoutSecond);
    AddPlain(document, L"speedCheckTime", m_speedCheckTime);
    AddString(document, L"resumeInfoPath", m_resumeInfoPath);
    AddPlain(document, L"transferStatusDelay", m_transferStatusDelay);
    AddPlain(document, L"retryTransferCount", m_retryTransferCount);
    AddPlain(document, L"retryTransferDelay", m_retryTransferDelay);

    std::string whiteList;
    for (const std::string& host : m_noProxyDomain) {
        if (!whiteList.empty()) {
            whiteList += ", ";
        }
        whiteList += host;
    }
    AddNarrow(document, L"whiteList", whiteList);

    AddPlain(document, L"useProxy", m_useProxy);
    AddPlain(document, L"disableClientIO", m_disableClientIO);
    AddPlain(document, L"disableServerIO", m_disableServerIO);
    AddPlain(document, L"disableDB", m_disableDB);
    AddUint64(document, L"limiteWriteBufferSize", m_limiteWriteBufferSize);
    AddPlain(document, L"checkAnotherProcess", m_checkAnotherProcess);

    if (!forLog) {
        AddNarrow(document, L"proxyUserID", m_proxyUserId);
        AddNarrow(document, L"proxyPassword", m_proxyPassword);
        m_speedCheckData.MakeJson(document);
    }
}

void CPropertyDataBase::SaveToFile(const std::wstring& path) {
    const std::string narrowPath = WideToUtf8(path);
    try {
        boost::filesystem::path parent = boost::filesystem::path(narrowPath).parent_path();
        if (!parent.empty()) {
            boost::system::error_code error;
            boost::filesystem::file_status status = boost::filesystem::status(parent, error);
            if (error || !boost::filesystem::exists(status)) {
                if (!CreateFolders(parent)) {
                    return;
                }
            }
        }
    } catch (...) {
        return;
    }

    WDocument document;
    MakeJsonFromPropertyData(document, false);

    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer, WEncoding, rapidjson::UTF8<>> writer(buffer);
    writer.SetIndent(' ', 4);
    document.Accept(writer);

    // The file carries the cookie, session id and proxy password: owner only.
    CCorvaneFile file(narrowPath, O_WRONLY | O_CREAT | O_TRUNC, CCorvaneFile::PRIVATE_MODE);
    if (!file.IsOpen()) {
        return;
    }
    ::chmod(narrowPath.c_str(), CCorvaneFile::PRIVATE_MODE);
    file.Write(std::string(buffer.GetString(), buffer.GetSize()));
    file.Close();
}

int CPropertyDataBase::GetSocketTimeoutSecond(uint64_t size) const {
    if (m_socketTimeoutSecondsPerBytes <= 0 || m_socketTimeoutBytes == 0) {
        return m_socketTimeoutSecond;
    }
    uint64_t steps = size / m_socketTimeoutBytes;
    if (size % m_socketTimeoutBytes != 0) {
        ++steps;
    }
    const uint64_t perStep = static_cast<uint64_t>(m_socketTimeoutSecondsPerBytes);
    // Saturate instead of wrapping for very large bodies.
    int seconds = INT_MAX;
    if (steps <= static_cast<uint64_t>(INT_MAX) / perStep) {
        seconds = static_cast<int>(steps * perStep);
    }
    return seconds >= m_socketTimeoutSecond ? seconds : m_socketTimeoutSecond;
}

int CPropertyDataBase::GetSocketTimeoutSecond() const { return m_socketTimeoutSecond; }

int CPropertyDataBase::LimitRateDivideSessionCount(int sessions) {
    const int64_t divisor = sessions < 1 ? 1 : sessions;
    m_calculatedLimitRate = ClampToInt(static_cast<int64_t>(m_limitRate) * 1024 / divisor);
    return m_calculatedLimitRate;
}

int CPropertyDataBase::GetCalculatedLimitRate() const { return m_calculatedLimitRate; }
void CPropertyDataBase::SetCalculatedLImitRate(int value) { m_calculatedLimitRate = value; }

void CPropertyDataBase::SetServerInfoUrl(std::wstring text) {
    WDocument document;
    if (!ParseContainer(document, text)) {
        m_serverInfoUrl.insert(text);
        return;
    }
    if (!document.IsArray()) {
        // An object converts to an empty text, which is not stored.
        return;
    }
    for (WValue::ConstValueIterator it = document.Begin(); it != document.End(); ++it) {
        std::wstring url = JsonValueToWideString(*it, std::wstring());
        if (!url.empty()) {
            m_serverInfoUrl.insert(url);
        }
    }
}

std::wstring CPropertyDataBase::GetServerInfoUrl(int index) const {
    if (m_serverInfoUrl.empty()) {
        return std::wstring();
    }
    const long long count = static_cast<long long>(m_serverInfoUrl.size());
    long long position = static_cast<long long>(index) % count;
    if (position < 0) {
        position += count;
    }
    auto it = m_serverInfoUrl.begin();
    std::advance(it, position);
    return *it;
}

std::set<std::wstring> CPropertyDataBase::GetServerInfoUrlList() const { return m_serverInfoUrl; }

void CPropertyDataBase::SetNoProxyDomain(std::string host) {
    if (!host.empty()) {
        m_noProxyDomain.insert(std::move(host));
    }
}

std::set<std::string> CPropertyDataBase::GetNoProxyDomain() const { return m_noProxyDomain; }

void CPropertyDataBase::PushPostData(std::wstring name, std::wstring value) {
    m_postData[std::move(name)] = std::move(value);
}
std::map<std::wstring, std::wstring> CPropertyDataBase::GetPostData() const { return m_postData; }
void CPropertyDataBase::ClearPostData() { m_postData.clear(); }

void CPropertyDataBase::PushMFTExtraData(std::wstring name, std::wstring value) {
    m_mftExtraData[std::move(name)] = std::move(value);
}
std::map<std::wstring, std::wstring> CPropertyDataBase::GetMFTExtraData() const { return m_mftExtraData; }
void CPropertyDataBase::ClearMFTExtraData() { m_mftExtraData.clear(); }

CSpeedCheckData CPropertyDataBase::GetSpeedCheckData() const { return m_speedCheckData; }
void CPropertyDataBase::ClearSpeedCheckData() { m_speedCheckData.Clear(); }

unsigned char* CPropertyDataBase::GetCryptKey() { return m_cryptKey; }
unsigned char* CPropertyDataBase::GetCryptIV() { return m_cryptIV; }
void CPropertyDataBase::SetCryptKey(const unsigned char* bytes) {
    if (bytes != nullptr) {
        std::memcpy(m_cryptKey, bytes, sizeof(m_cryptKey));
    }
}
void CPropertyDataBase::SetCryptIV(const unsigned char* bytes) {
    if (bytes != nullptr) {
        std::memcpy(m_cryptIV, bytes, sizeof(m_cryptIV));
    }
}

// ---------------------------------------------------------------- plain accessors

#define CORV_ACCESSORS(Type, Getter, Setter, member)                 \
    Type CPropertyDataBase::Getter() const { return member; }        \
    void CPropertyDataBase::Setter(Type value) { member = std::move(value); }

#define CORV_IS_ACCESSORS(Name, member)                              \
    bool CPropertyDataBase::Name() const { return member; }          \
    void CPropertyDataBase::Name(bool value) { member = value; }

CORV_ACCESSORS(std::string, GetTransferName, SetTransferName, m_transferName)
CORV_ACCESSORS(std::string, GetCharset, SetCharset, m_charset)
CORV_ACCESSORS(std::string, GetUserAgent, SetUserAgent, m_userAgent)
CORV_ACCESSORS(std::string, GetCookie, SetCookie, m_cookie)
CORV_ACCESSORS(std::string, GetJSessionId, SetJSessionId, m_jSessionId)
CORV_ACCESSORS(std::string, GetBrowserInfo, SetBrowserInfo, m_browserInfo)
CORV_ACCESSORS(std::string, GetDownloadType, SetDownloadType, m_downloadType)
CORV_ACCESSORS(int64_t, GetTransferBufferSize, SetTransferBuffreSize, m_transferBufferSize)
CORV_ACCESSORS(int64_t, GetUploadSliceSize, SetUploadSliceSize, m_uploadSliceSize)
CORV_ACCESSORS(int64_t, GetDownloadSliceSize, SetDownloadSliceSize, m_downloadSliceSize)
CORV_ACCESSORS(int64_t, GetAttachFileSize, SetAttachFileSize, m_attachFileSize)
CORV_ACCESSORS(int, GetUploadSessionCount, SetUploadSessionCount, m_uploadSessionCount)
CORV_ACCESSORS(int, GetDownloadSessionCount, SetDownloadSessionCount, m_downloadSessionCount)
CORV_ACCESSORS(bool, GetAutoSetting, SetAutoSetting, m_autoSetting)
CORV_ACCESSORS(int, GetLimitRate, SetLimitRate, m_limitRate)
CORV_ACCESSORS(int, GetConnectTimeoutSecond, SetConnectTimeoutSecond, m_connectTimeoutSecond)
CORV_ACCESSORS(int, GetSocketTimeoutSecondsPerBytes, SetSocketTimeoutSecondsPerBytes,
               m_socketTimeoutSecondsPerBytes)
CORV_ACCESSORS(uint64_t, GetSocketTimeoutBytes, SetSocketTimeoutBytes, m_socketTimeoutBytes)
CORV_ACCESSORS(bool, GetUseProxy, SetUseProxy, m_useProxy)
CORV_ACCESSORS(std::string, GetProxyUserId, SetProxyUserId, m_proxyUserId)
CORV_ACCESSORS(std::string, GetProxyPassword, SetProxyPassword, m_proxyPassword)
CORV_ACCESSORS(std::wstring, GetIntegritySlice, SetIntegritySlice, m_integritySlice)
CORV_ACCESSORS(std::wstring, GetIntegrityFile, SetIntegrityFile, m_integrityFile)
CORV_ACCESSORS(bool, GetBasicLog, SetBasicLog, m_basicLog)
CORV_ACCESSORS(bool, GetHttpLog, SetHttpLog, m_httpLog)
CORV_ACCESSORS(bool, GetDebugLog, SetDebugLog, m_debugLog)
CORV_ACCESSORS(bool, GetMFTTransferLog, SetMFTTransferLog, m_mftTransferLog)
CORV_ACCESSORS(bool, GetDeveloperLog, SetDeveloperLog, m_developerLog)
CORV_ACCESSORS(std::wstring, GetResumeInfoPath, SetResumeInfoPath, m_resumeInfoPath)
CORV_ACCESSORS(int, GetTransferStatusDelay, SetTransferStatusDelay, m_transferStatusDelay)
CORV_ACCESSORS(int, GetSpeedCheckTimeoutSecond, SetSpeedCheckTimeoutSecond, m_speedCheckTimeoutSecond)
CORV_ACCESSORS(int, GetSpeedCheckTime, SetSpeedCheckTime, m_speedCheckTime)
CORV_ACCESSORS(int, GetRetryTransferCount, SetRetryTransferCount, m_retryTransferCount)
CORV_ACCESSORS(int, GetRetryTransferDelay, SetRetryTransferDelay, m_retryTransferDelay)
CORV_ACCESSORS(uint64_t, GetLimiteWriteBufferSize, SetLimiteWriteBufferSize, m_limiteWriteBufferSize)
CORV_ACCESSORS(int, GetUploadDiscount, SetUploadDiscount, m_uploadDiscount)
CORV_ACCESSORS(int, GetDownloadDiscount, SetDownloadDiscount, m_downloadDiscount)
CORV_IS_ACCESSORS(IsDisableClientIO, m_disableClientIO)
CORV_IS_ACCESSORS(IsDisableServerIO, m_disableServerIO)
CORV_IS_ACCESSORS(IsDisableDB, m_disableDB)
CORV_IS_ACCESSORS(IsMultiAdapter, m_multiAdapter)
CORV_IS_ACCESSORS(IsViaTransfer, m_viaTransfer)
CORV_IS_ACCESSORS(IsS3Transfer, m_s3Transfer)
CORV_IS_ACCESSORS(IsPreSignedUrl, m_preSignedUrl)
CORV_IS_ACCESSORS(IsCheckAnotherProcess, m_checkAnotherProcess)

CORV_ACCESSORS(std::wstring, GetProduct, SetProduct, m_product)
CORV_ACCESSORS(std::string, GetTransferId, SetTransferId, m_transferId)
CORV_ACCESSORS(std::wstring, GetRequestParams, SetRequestParams, m_requestParams)
CORV_ACCESSORS(std::wstring, GetResponseUrl, SetResponseUrl, m_responseUrl)
CORV_ACCESSORS(std::wstring, GetRootPath, SetRootPath, m_rootPath)
CORV_ACCESSORS(std::wstring, GetSubDir, SetSubDir, m_subDir)
CORV_ACCESSORS(std::wstring, GetUserId, SetUserId, m_userId)
CORV_ACCESSORS(std::wstring, GetServerHost, SetServerHost, m_serverHost)
CORV_ACCESSORS(std::wstring, GetServerId, SetServerId, m_serverId)
CORV_ACCESSORS(std::wstring, GetServerGroupId, SetServerGroupId, m_serverGroupId)
CORV_ACCESSORS(std::wstring, GetMFTServerUrl, SetMFTServerUrl, m_mftServerUrl)
CORV_ACCESSORS(std::wstring, GetMFTIntegrityType, SetMFTIntegrityType, m_mftIntegrityType)
CORV_ACCESSORS(int, GetMFTSendingInterval, SetMFTSendingInterval, m_mftSendingInterval)
CORV_ACCESSORS(eDuplicationFile, GetDuplicationFile, SetDuplicationFile, m_duplicationFile)
CORV_ACCESSORS(eTransferMode, GetTransferMode, SetTransferMode, m_transferMode)
CORV_IS_ACCESSORS(IsHighSpeed, m_highSpeed)
CORV_ACCESSORS(bool, GetIsCrypt, SetIsCrypt, m_isCrypt)
CORV_IS_ACCESSORS(IsEncryptMetaData, m_encryptMetaData)
CORV_ACCESSORS(bool, GetResume, SetResume, m_resume)
CORV_IS_ACCESSORS(IsDownloadAction, m_downloadAction)

void CPropertyDataBase::SetDuplicationFile(int value) {
    m_duplicationFile = static_cast<eDuplicationFile>(value);
}

void CPropertyDataBase::SetSocketTimeoutSecond(int value) { m_socketTimeoutSecond = value; }

#undef CORV_ACCESSORS
#undef CORV_IS_ACCESSORS
