#include "shared/requests/ScheduleRequestParams.h"

#include "shared/requests/CTransferBaseInfo.h"
#include "shared/requests/RequestJsonKeys.h"

namespace scheduleparams {

namespace {

class Writer {
public:
    Writer() { m_doc.SetObject(); }

    void Text(const wchar_t* key, const std::wstring& value)
    {
        Add(m_doc, key, WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), Alloc()));
    }
    void Flag(const wchar_t* key, bool value) { Add(m_doc, key, WValue(value)); }
    void Int(const wchar_t* key, int32_t value) { Add(m_doc, key, WValue(value)); }
    void Int64(const wchar_t* key, int64_t value) { Add(m_doc, key, WValue(static_cast<int64_t>(value))); }
    void Copy(const wchar_t* key, const WValue& value)
    {
        WValue copy;
        CopyJsonValue(copy, value, Alloc());
        Add(m_doc, key, std::move(copy));
    }
    void Add(WValue& object, const wchar_t* key, WValue&& value)
    {
        object.AddMember(WValue(rapidjson::StringRef(key)), value, Alloc());
    }
    WAllocator& Alloc() { return m_doc.GetAllocator(); }
    WValue& Root() { return m_doc; }
    std::wstring ToString() const { return JsonToWideString(m_doc); }

private:
    WDocument m_doc;
};

const wchar_t* DuplicationWord(eDuplicationFile value)
{
    switch (value) {
    case DUPLICATION_FILE_OVERWRITE:
        return PARAM_WORD_OVERWRITE;
    case DUPLICATION_FILE_RELAY:
        return PARAM_WORD_RELAY;
    case DUPLICATION_FILE_NOSEND:
        return PARAM_WORD_NOSEND;
    case DUPLICATION_FILE_CONFIRM:
        return PARAM_WORD_CONFIRM;
    default:
        return PARAM_WORD_NUMBERING;
    }
}

const wchar_t* SpecificFileWord(eSpecificFile value)
{
    switch (value) {
    case SPECIFIC_FILE_SIZE:
        return PARAM_WORD_SIZE;
    case SPECIFIC_FILE_NEW:
        return PARAM_WORD_NEW;
    case SPECIFIC_FILE_NAME:
        return PARAM_WORD_NAME;
    default:
        return L"";
    }
}

std::wstring IntegrityWord(const CTransferBaseInfo& record)
{
    const bool slice = record.GetIntegritySlice() == PARAM_WORD_MD5;
    const bool file = record.GetIntegrityFile() == PARAM_WORD_MD5;
    if (slice && file)
        return PARAM_WORD_BOTH;
    if (file)
        return PARAM_WORD_FILE;
    if (slice)
        return PARAM_WORD_BLOCK;
    return std::wstring();
}

}  // namespace

std::wstring Build(const CTransferBaseInfo& record, const std::wstring& scheduleId, const WValue& files,
                   const WValue* serverPath, bool download)
{
    Writer w;
    w.Text(PARAM_ACTION_KEY, record.GetAction());
    w.Text(PARAM_SCHEDULE_ID_KEY, scheduleId);
    w.Text(PARAM_TRANSFER_SERVER_KEY, record.GetTransferServer());
    w.Text(PARAM_MONITOR_SERVER_KEY, record.GetMonitorServer());
    w.Text(PARAM_RESPONSE_SERVER_KEY, record.GetResponseServer());
    w.Text(PARAM_MONITORING_PATH_KEY, record.GetMonitoringPath());
    w.Text(PARAM_ROOT_PATH_KEY, record.GetRootPath());
    w.Text(PARAM_SAVE_PATH_KEY, record.GetSavePath());
    w.Copy(PARAM_FILES_KEY, files);
    if (download) {
        static const WValue null;
        w.Copy(PARAM_SERVER_PATH_KEY, serverPath != nullptr ? *serverPath : null);
        w.Flag(PARAM_STREAM_KEY, record.IsStream());
    }
    w.Text(PARAM_USER_ID_KEY, record.GetUserId());
    w.Text(PARAM_USER_PART_KEY, record.GetUserPart());
    w.Text(PARAM_SERVER_ID_KEY, record.GetServerId());
    w.Text(PARAM_SERVER_GROUP_ID_KEY, record.GetServerGroupId());
    w.Text(PARAM_TARGET_ACTION_KEY, DuplicationWord(record.GetDuplicationFile()));
    w.Text(PARAM_TARGET_SUBMODE_KEY, record.GetTargetSubMode());
    w.Text(PARAM_TARGET_SUBMODE_CUS_KEY, record.GetInputDir());
    w.Text(PARAM_SEND_FILETYPE_KEY, SpecificFileWord(record.GetSpecificFile()));
    {
        WValue advanced(rapidjson::kObjectType);
        w.Add(advanced, PARAM_ADVANCED_SECURITY_KEY, WValue(record.GetIsCrypt()));
        const std::wstring integrity = IntegrityWord(record);
        w.Add(advanced, PARAM_ADVANCED_INTEGRITY_KEY,
              WValue(integrity.c_str(), static_cast<rapidjson::SizeType>(integrity.size()), w.Alloc()));
        w.Add(w.Root(), PARAM_ADVANCED_KEY, std::move(advanced));
    }
    w.Text(PARAM_SEND_FILETYPE_CUS_KEY, record.GetRegularExpression());
    w.Flag(PARAM_IGNORE_CASE_KEY, record.GetIgnoreCase());
    w.Flag(PARAM_RESUME_KEY, record.GetResume());
    w.Flag(PARAM_IS_HIGH_SPEED_KEY, record.IsHighSpeed());
    w.Int(PARAM_LIMIT_RATE_KEY, record.GetLimitRate());
    w.Int(PARAM_RETRY_COUNT_KEY, record.GetRetryCount());
    w.Int(PARAM_RETRY_DELAY_KEY, record.GetRetryDelay());
    w.Int(PARAM_MAX_RETRY_TRANSFER_COUNT_KEY, record.GetMaxRetryTransferCount());
    w.Text(PARAM_PRODUCT_KEY, record.GetProduct());
    w.Text(PARAM_CALLBACK_URL_KEY, record.GetCallbackUrl());
    w.Text(PARAM_CALLBACK_EXECUTE_KEY, record.GetCallbackExecute());
    w.Text(PARAM_CALLBACK_REQUEST_BODY_KEY, record.GetCallbackRequestBody());
    w.Text(PARAM_NETWORK_ID_KEY, record.GetNetworkId());
    w.Text(PARAM_NETWORK_PASSWORD_KEY, record.GetNetworkPassword());
    if (!download) {
        w.Text(PARAM_FILE_LIST_URL_KEY, record.GetFileListUrl());
        w.Text(PARAM_SERVER_INFO_URL_KEY, record.GetServerInfoUrl());
    }
    w.Flag(PARAM_IS_SLICE_TRANSFER_KEY, record.IsSliceTransfer());
    w.Flag(PARAM_IS_VIA_TRANSFER_KEY, record.IsViaTransfer());
    w.Flag(PARAM_IS_PRESIGNED_URL_KEY, record.IsPresignedUrl());
    if (!download) {
        w.Int64(PARAM_SLICE_SIZE_KEY, record.GetSliceSize());
        w.Int(PARAM_SESSION_COUNT_KEY, record.GetSessionCount());
    }
    w.Flag(PARAM_USE_PROXY_KEY, record.IsProxy());
    if (!download)
        w.Copy(PARAM_POST_DATA_KEY, record.GetPostData());
    w.Copy(PARAM_CUSTOM_KEY, record.GetMftExtraData());
    return w.ToString();
}

}  // namespace scheduleparams
