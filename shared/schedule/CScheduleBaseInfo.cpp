#include "shared/schedule/CScheduleBaseInfo.h"

#include "common/core/CorvUtility.h"
#include "shared/schedule/CScheduleRealTimeInfo.h"
#include "shared/schedule/ScheduleClock.h"
#include "shared/schedule/ScheduleColumnNames.h"
#include "shared/schedule/ScheduleJsonKeys.h"
#include "shared/schedule/ScheduleJsonRead.h"
#include "shared/schedule/ScheduleProtectedText.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>

using corvjson::Member;
using corvjson::Text;

namespace {

void CopyInto(WDocument& target, const WValue& source) { CopyJsonValue(target, source, target.GetAllocator()); }

void ParseInto(WDocument& target, const std::wstring& text)
{
    ParseWideJson(target, text);
    if (target.HasParseError())
        target.SetNull();
}

std::wstring ObjectToString(const WValue& value) { return value.IsObject() ? JsonToWideString(value) : std::wstring(); }

void AddString(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator)
{
    object.AddMember(WValue(rapidjson::StringRef(key)),
                     WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator), allocator);
}

template <typename T>
void AddPlain(WValue& object, const wchar_t* key, T value, WAllocator& allocator)
{
    object.AddMember(WValue(rapidjson::StringRef(key)), WValue(value), allocator);
}

void AddCopy(WValue& object, const wchar_t* key, const WValue& value, WAllocator& allocator)
{
    WValue copy;
    CopyJsonValue(copy, value, allocator);
    object.AddMember(WValue(rapidjson::StringRef(key)), copy, allocator);
}

bool SameColumn(const std::string& column, const char* name) { return column == name; }

}  // namespace

CScheduleBaseInfo::CScheduleBaseInfo(eScheduleTransferType scheduleType) : m_scheduleType(scheduleType) {}

CScheduleBaseInfo::~CScheduleBaseInfo() = default;

void CScheduleBaseInfo::SetDuplicationFile(eDuplicationFile v)
{
    if (static_cast<uint32_t>(v) <= 4)
        m_duplicationFile = v;
}

void CScheduleBaseInfo::SetSpecificFile(eSpecificFile v)
{
    if (static_cast<uint32_t>(v) <= 4)
        m_specificFile = v;
}

void CScheduleBaseInfo::SetFilePath(const WValue& value) { CopyInto(m_filePath, value); }
void CScheduleBaseInfo::SetFilePath(const WDocument& document) { CopyInto(m_filePath, document); }
void CScheduleBaseInfo::SetFilePath(const std::wstring& text) { ParseInto(m_filePath, text); }
std::wstring CScheduleBaseInfo::GetFilePathToString() const { return JsonToWideString(m_filePath); }

std::wstring CScheduleBaseInfo::GetMonitoringPath() const
{
    const auto* realTime = dynamic_cast<const CScheduleRealTimeInfo*>(this);
    return realTime ? realTime->GetFilePath() : std::wstring();
}

void CScheduleBaseInfo::SetPostData(const WValue& value) { CopyInto(m_postData, value); }
void CScheduleBaseInfo::SetPostData(const WDocument& document) { CopyInto(m_postData, document); }
void CScheduleBaseInfo::SetPostData(const std::wstring& text) { ParseInto(m_postData, text); }
std::wstring CScheduleBaseInfo::GetPostDataToString() const { return ObjectToString(m_postData); }

void CScheduleBaseInfo::SetMftExtraData(const WValue& value) { CopyInto(m_mftExtraData, value); }
void CScheduleBaseInfo::SetMftExtraData(const WDocument& document) { CopyInto(m_mftExtraData, document); }
void CScheduleBaseInfo::SetMftExtraData(const std::wstring& text) { ParseInto(m_mftExtraData, text); }
std::wstring CScheduleBaseInfo::GetMftExtraDataToString() const { return ObjectToString(m_mftExtraData); }

void CScheduleBaseInfo::SetLastTransferTime() { m_lastTransferTime = GetScheduleNow(); }

void CScheduleBaseInfo::SetLastTransferTime(const std::string& text)
{
    if (text.empty())
        return;
    try {
        const boost::posix_time::ptime parsed = boost::posix_time::time_from_string(text);
        if (!parsed.is_special())
            m_lastTransferTime = parsed;
    } catch (const std::exception&) {
        // not in the simple form: unchanged
    }
}

void CScheduleBaseInfo::SetLastTransferTime(const std::wstring& text) { SetLastTransferTime(WideToUtf8(text)); }

std::string CScheduleBaseInfo::GetLastTransferTimeToString() const
{
    if (m_lastTransferTime.is_special())
        return std::string();
    return boost::posix_time::to_simple_string(m_lastTransferTime);
}

std::string CScheduleBaseInfo::EncryptText(const std::string& id, const std::wstring& value) const
{
    return ScheduleProtectText(id, value);
}

std::wstring CScheduleBaseInfo::DecryptText(const std::string& id, const std::string& cipher) const
{
    return ScheduleUnprotectText(id, cipher);
}

bool CScheduleBaseInfo::LoadFromJson(WValue& object)
{
    m_scheduleId = Text(object, SCHEDULE_JSON_SCHEDULE_ID);
    CopyInto(m_filePath, Member(object, SCHEDULE_JSON_SEND_ADDR));

    const std::wstring fileType = Text(object, SCHEDULE_JSON_SEND_FILETYPE);
    if (fileType == SCHEDULE_WORD_SIZE)
        m_specificFile = SPECIFIC_FILE_SIZE;
    else if (fileType == SCHEDULE_WORD_NEW)
        m_specificFile = SPECIFIC_FILE_NEW;
    else if (fileType == SCHEDULE_WORD_NAME)
        m_specificFile = SPECIFIC_FILE_NAME;

    m_regularExpression = Text(object, SCHEDULE_JSON_SEND_FILETYPE_CUS);
    m_serverRootPath = Text(object, SCHEDULE_JSON_TARGET_ADDR);

    const std::wstring subMode = Text(object, SCHEDULE_JSON_TARGET_SUBMODE);
    if (subMode == SCHEDULE_WORD_DATEFOLDER)
        m_subDirType = SUBDIR_TYPE_DATEFOLDER;
    else if (subMode == SCHEDULE_WORD_DATE)
        m_subDirType = SUBDIR_TYPE_DATE;

    m_inputDir = Text(object, SCHEDULE_JSON_TARGET_SUBMODE_CUS);

    const std::wstring action = Text(object, SCHEDULE_JSON_TARGET_ACTION);
    if (action == SCHEDULE_WORD_OVERWRITE)
        m_duplicationFile = DUPLICATION_FILE_OVERWRITE;
    else if (action == SCHEDULE_WORD_RELAY)
        m_duplicationFile = DUPLICATION_FILE_RELAY;
    else if (action == SCHEDULE_WORD_NOSEND)
        m_duplicationFile = DUPLICATION_FILE_NOSEND;
    else if (action == SCHEDULE_WORD_NUMBERING)
        m_duplicationFile = DUPLICATION_FILE_NUMBERING;

    m_ignoreCase = corvjson::Bool(object, SCHEDULE_JSON_IGNORE_CASE);

    const WValue& advanced = Member(object, SCHEDULE_JSON_ADVANCED);
    if (advanced.IsObject()) {
        m_crypt = corvjson::Bool(advanced, SCHEDULE_JSON_SECURITY);
        m_integrityType = Text(advanced, SCHEDULE_JSON_INTEGRITY);
    }

    m_upload = corvjson::Bool(object, SCHEDULE_JSON_IS_UPLOAD, true);
    m_stream = corvjson::Bool(object, SCHEDULE_JSON_STREAM);
    m_highSpeed = corvjson::Bool(object, SCHEDULE_JSON_IS_HIGH_SPEED, true);
    m_limitRate = corvjson::Int(object, SCHEDULE_JSON_LIMIT_RATE);
    m_product = Text(object, SCHEDULE_JSON_PRODUCT);
    m_userId = Text(object, SCHEDULE_JSON_USER_ID);
    m_userPart = Text(object, SCHEDULE_JSON_USER_PART);
    m_serverHost = Text(object, SCHEDULE_JSON_TARGET_IP);
    m_serverId = Text(object, SCHEDULE_JSON_SERVER_ID);
    m_serverGroupId = Text(object, SCHEDULE_JSON_SERVER_GROUP_ID);
    m_transferServer = Text(object, SCHEDULE_JSON_TARGET_URL);
    m_monitorServer = Text(object, SCHEDULE_JSON_MONITOR_SERVER);
    m_callbackUrl = Text(object, SCHEDULE_JSON_CALLBACK_URL);
    m_callbackExecute = Text(object, SCHEDULE_JSON_CALLBACK_EXECUTE);
    m_callbackRequestBody = Text(object, SCHEDULE_JSON_CALLBACK_REQUEST_BODY);
    CopyInto(m_mftExtraData, Member(object, SCHEDULE_JSON_CUSTOM));
    m_networkId = Text(object, SCHEDULE_JSON_NETWORK_ID);
    m_networkPassword = Text(object, SCHEDULE_JSON_NETWORK_PASSWORD);
    m_fileListUrl = Text(object, SCHEDULE_JSON_FILE_LIST_URL);
    m_serverInfoUrl = Text(object, SCHEDULE_JSON_SERVER_INFO_URL);
    m_sliceTransfer = corvjson::Bool(object, SCHEDULE_JSON_IS_SLICE_TRANSFER);
    m_viaTransfer = corvjson::Bool(object, SCHEDULE_JSON_IS_VIA_TRANSFER);
    m_presignedUrl = corvjson::Bool(object, SCHEDULE_JSON_IS_PRESIGNED_URL);
    m_sliceSize = corvjson::Int64(object, SCHEDULE_JSON_SLICE_SIZE);
    m_sessionCount = corvjson::Int(object, SCHEDULE_JSON_SESSION_COUNT);
    m_maxRetryTransferCount = corvjson::Int(object, SCHEDULE_JSON_MAX_RETRY_TRANSFER_COUNT);
    CopyInto(m_postData, Member(object, SCHEDULE_JSON_POST_DATA));
    return true;
}

void CScheduleBaseInfo::GetJsonValue(WValue& object, WAllocator& allocator)
{
    if (!object.IsObject())
        object.SetObject();

    static const wchar_t* const kFileTypeWords[] = {L"", SCHEDULE_WORD_SIZE, SCHEDULE_WORD_NEW, SCHEDULE_WORD_NAME,
                                                    L""};
    static const wchar_t* const kActionWords[] = {SCHEDULE_WORD_NUMBERING, SCHEDULE_WORD_OVERWRITE, SCHEDULE_WORD_RELAY,
                                                  SCHEDULE_WORD_NOSEND, L""};
    const uint32_t fileType = static_cast<uint32_t>(m_specificFile);
    const uint32_t action = static_cast<uint32_t>(m_duplicationFile);
    const wchar_t* subMode = m_subDirType == SUBDIR_TYPE_DATEFOLDER ? SCHEDULE_WORD_DATEFOLDER
                             : m_subDirType == SUBDIR_TYPE_DATE     ? SCHEDULE_WORD_DATE
                                                                    : L"";

    AddString(object, SCHEDULE_JSON_SCHEDULE_ID, m_scheduleId, allocator);
    // The reader's key, so that the paths come back.
    AddCopy(object, SCHEDULE_JSON_SEND_ADDR, m_filePath, allocator);
    AddString(object, SCHEDULE_JSON_SEND_FILETYPE, fileType <= 4 ? kFileTypeWords[fileType] : L"", allocator);
    AddString(object, SCHEDULE_JSON_SEND_FILETYPE_CUS, m_regularExpression, allocator);
    AddString(object, SCHEDULE_JSON_TARGET_ADDR, m_serverRootPath, allocator);
    AddString(object, SCHEDULE_JSON_TARGET_SUBMODE, subMode, allocator);
    AddString(object, SCHEDULE_JSON_TARGET_SUBMODE_CUS, m_inputDir, allocator);
    AddString(object, SCHEDULE_JSON_TARGET_ACTION, action <= 4 ? kActionWords[action] : L"", allocator);
    AddPlain(object, SCHEDULE_JSON_IGNORE_CASE, m_ignoreCase, allocator);

    WValue advanced(rapidjson::kObjectType);
    AddPlain(advanced, SCHEDULE_JSON_SECURITY, m_crypt, allocator);
    AddString(advanced, SCHEDULE_JSON_INTEGRITY, m_integrityType, allocator);
    object.AddMember(WValue(rapidjson::StringRef(SCHEDULE_JSON_ADVANCED)), advanced, allocator);

    AddPlain(object, SCHEDULE_JSON_LIMIT_RATE, m_limitRate, allocator);
    AddPlain(object, SCHEDULE_JSON_IS_UPLOAD, m_upload, allocator);
    AddPlain(object, SCHEDULE_JSON_STREAM, m_stream, allocator);
    AddString(object, SCHEDULE_JSON_PRODUCT, m_product, allocator);
    AddString(object, SCHEDULE_JSON_USER_ID, m_userId, allocator);
    AddString(object, SCHEDULE_JSON_USER_PART, m_userPart, allocator);
    AddString(object, SCHEDULE_JSON_TARGET_IP, m_serverHost, allocator);
    AddString(object, SCHEDULE_JSON_SERVER_ID, m_serverId, allocator);
    AddString(object, SCHEDULE_JSON_SERVER_GROUP_ID, m_serverGroupId, allocator);
    AddString(object, SCHEDULE_JSON_TARGET_URL, m_transferServer, allocator);
    AddString(object, SCHEDULE_JSON_MONITOR_SERVER, m_monitorServer, allocator);
    AddString(object, SCHEDULE_JSON_CALLBACK_URL, m_callbackUrl, allocator);
    AddString(object, SCHEDULE_JSON_CALLBACK_EXECUTE, m_callbackExecute, allocator);
    AddString(object, SCHEDULE_JSON_CALLBACK_REQUEST_BODY, m_callbackRequestBody, allocator);
    if (!m_mftExtraData.IsNull())
        AddCopy(object, SCHEDULE_JSON_CUSTOM, m_mftExtraData, allocator);
    AddString(object, SCHEDULE_JSON_NETWORK_ID, m_networkId, allocator);
    AddString(object, SCHEDULE_JSON_NETWORK_PASSWORD, m_networkPassword, allocator);
    AddString(object, SCHEDULE_JSON_FILE_LIST_URL, m_fileListUrl, allocator);
    AddString(object, SCHEDULE_JSON_SERVER_INFO_URL, m_serverInfoUrl, allocator);
    AddPlain(object, SCHEDULE_JSON_IS_SLICE_TRANSFER, m_sliceTransfer, allocator);
    AddPlain(object, SCHEDULE_JSON_IS_VIA_TRANSFER, m_viaTransfer, allocator);
    AddPlain(object, SCHEDULE_JSON_IS_PRESIGNED_URL, m_presignedUrl, allocator);
    AddPlain(object, SCHEDULE_JSON_SLICE_SIZE, static_cast<int64_t>(m_sliceSize), allocator);
    AddPlain(object, SCHEDULE_JSON_SESSION_COUNT, m_sessionCount, allocator);
    AddPlain(object, SCHEDULE_JSON_MAX_RETRY_TRANSFER_COUNT, m_maxRetryTransferCount, allocator);
    // Read back by LoadFromJson as well.
    AddPlain(object, SCHEDULE_JSON_IS_HIGH_SPEED, m_highSpeed, allocator);
    if (!m_postData.IsNull())
        AddCopy(object, SCHEDULE_JSON_POST_DATA, m_postData, allocator);
}

void CScheduleBaseInfo::SetValue(const std::string& column, const std::string& value)
{
    auto text = [&](std::wstring& member) { member = Utf8ToWide(value); };
    auto integer = [&](int32_t& member) { DecimalTextToInt32(value, member); };
    auto flag = [&](bool& member) {
        int64_t parsed = 0;
        if (DecimalTextToInt64(value, parsed))
            member = parsed != 0;
    };
    auto protectedText = [&](std::wstring& member) {
        if (value.empty()) {
            member.clear();
            return;
        }
        try {
            member = DecryptText(WideToUtf8(m_scheduleId), value);
        } catch (const std::exception&) {
            // does not decrypt: unchanged
        }
    };

    if (SameColumn(column, SCHEDULEID_COLUMN_NAME))
        text(m_scheduleId);
    else if (SameColumn(column, SCHEDULETYPE_COLUMN_NAME)) {
        // The code is set by the record's class; a row cannot turn it into another kind.
    } else if (SameColumn(column, TRANSFERSERVER_COLUMN_NAME))
        text(m_transferServer);
    else if (SameColumn(column, MONITORSERVER_COLUMN_NAME))
        text(m_monitorServer);
    else if (SameColumn(column, FILEPATH_COLUMN_NAME)) {
        SetFilePath(Utf8ToWide(value));
        auto* realTime = dynamic_cast<CScheduleRealTimeInfo*>(this);
        if (realTime && realTime->GetFilePath().empty())
            realTime->SetFilePath(CScheduleRealTimeInfo::MonitoringPathFromJson(m_filePath));
    } else if (SameColumn(column, SERVERROOTPATH_COLUMN_NAME))
        text(m_serverRootPath);
    else if (SameColumn(column, SUBDIRTYPE_COLUMN_NAME)) {
        int32_t code = 0;
        if (DecimalTextToInt32(value, code))
            m_subDirType = static_cast<eSubDirType>(code);
    } else if (SameColumn(column, INPUTDIR_COLUMN_NAME))
        text(m_inputDir);
    else if (SameColumn(column, DUPLICATIONFILE_COLUMN_NAME)) {
        int32_t code = 0;
        if (DecimalTextToInt32(value, code))
            SetDuplicationFile(static_cast<eDuplicationFile>(code));
    } else if (SameColumn(column, SPECIFICFILE_COLUMN_NAME)) {
        int32_t code = 0;
        if (DecimalTextToInt32(value, code))
            SetSpecificFile(static_cast<eSpecificFile>(code));
    } else if (SameColumn(column, REGULAREXPRESSION_COLUMN_NAME))
        text(m_regularExpression);
    else if (SameColumn(column, IGNORECASE_COLUMN_NAME))
        flag(m_ignoreCase);
    else if (SameColumn(column, SECURITY_COLUMN_NAME))
        flag(m_crypt);
    else if (SameColumn(column, INTEGRITY_COLUMN_NAME))
        text(m_integrityType);
    else if (SameColumn(column, LASTTRANSFERTIME_COLUMN_NAME))
        SetLastTransferTime(value);
    else if (SameColumn(column, USERID_COLUMN_NAME))
        text(m_userId);
    else if (SameColumn(column, USERPART_COLUMN_NAME))
        text(m_userPart);
    else if (SameColumn(column, SERVERHOST_COLUMN_NAME))
        text(m_serverHost);
    else if (SameColumn(column, SERVERID_COLUMN_NAME))
        text(m_serverId);
    else if (SameColumn(column, SERVERGROUPID_COLUMN_NAME))
        text(m_serverGroupId);
    else if (SameColumn(column, CALLBACKURL_COLUMN_NAME))
        text(m_callbackUrl);
    else if (SameColumn(column, CALLBACKEXECUTE_COLUMN_NAME))
        text(m_callbackExecute);
    else if (SameColumn(column, CALLBACKREQUESTBODY_COLUMN_NAME))
        text(m_callbackRequestBody);
    else if (SameColumn(column, MFTEXTRADATA_COLUMN_NAME))
        SetMftExtraData(Utf8ToWide(value));
    else if (SameColumn(column, ISUPLOAD_COLUMN_NAME))
        flag(m_upload);
    else if (SameColumn(column, ISSTREAM_COLUMN_NAME))
        flag(m_stream);
    else if (SameColumn(column, ISHIGHSPEED_COLUMN_NAME))
        flag(m_highSpeed);
    else if (SameColumn(column, PRODUCT_COLUMN_NAME))
        text(m_product);
    else if (SameColumn(column, NETWORK_ID_COLUMN_NAME))
        protectedText(m_networkId);
    else if (SameColumn(column, NETWORK_PASSWORD_COLUMN_NAME))
        protectedText(m_networkPassword);
    else if (SameColumn(column, POSTDATA_COLUMN_NAME))
        SetPostData(Utf8ToWide(value));
    else if (SameColumn(column, RETRY_COUNT_COLUMN_NAME)) {
        if (!DecimalTextToInt32(value, m_retryCount))
            m_retryCount = 10;
    } else if (SameColumn(column, RETRY_DELAY_COLUMN_NAME)) {
        if (!DecimalTextToInt32(value, m_retryDelay))
            m_retryDelay = 5;
    } else if (SameColumn(column, FILE_LIST_URL_COLUMN_NAME))
        text(m_fileListUrl);
    else if (SameColumn(column, SERVER_INFO_URL_COLUMN_NAME))
        text(m_serverInfoUrl);
    else if (SameColumn(column, IS_SLICE_TRANSFER_COLUMN_NAME))
        flag(m_sliceTransfer);
    else if (SameColumn(column, IS_VIA_TRANSFER_COLUMN_NAME))
        flag(m_viaTransfer);
    else if (SameColumn(column, LIMIT_RATE_COLUMN_NAME))
        integer(m_limitRate);
    else if (SameColumn(column, IS_PRESIGNEDURL_COLUMN_NAME))
        flag(m_presignedUrl);
    else if (SameColumn(column, SLICE_SIZE_COLUMN_NAME))
        DecimalTextToInt64(value, m_sliceSize);
    else if (SameColumn(column, SESSION_COUNT_COLUMN_NAME))
        integer(m_sessionCount);
    else if (SameColumn(column, MAX_RETRY_TRANSFER_COUNT_COLUMN_NAME))
        integer(m_maxRetryTransferCount);
    else if (SameColumn(column, MONITORINGPATH_COLUMN_NAME)) {
        auto* realTime = dynamic_cast<CScheduleRealTimeInfo*>(this);
        if (realTime && !value.empty())
            realTime->SetFilePath(Utf8ToWide(value));
    }
}
