#include "agent/jobs/JobReportJson.h"

#include "common/datamodel/CTransferFileInfo.h"

namespace job_json {

void StartResultObject(WDocument& document, const std::wstring& callbackRequestBody)
{
    if (!callbackRequestBody.empty())
        ParseWideJson(document, callbackRequestBody);
    if (callbackRequestBody.empty() || document.HasParseError() || !document.IsObject())
        document.SetObject();
}

void AddString(WValue& object, const wchar_t* key, const std::wstring& value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator),
                     allocator);
}

void AddUint64(WValue& object, const wchar_t* key, uint64_t value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(static_cast<uint64_t>(value)), allocator);
}

void AddInt64(WValue& object, const wchar_t* key, int64_t value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(static_cast<int64_t>(value)), allocator);
}

void AddInt(WValue& object, const wchar_t* key, int value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(value), allocator);
}

void AddBool(WValue& object, const wchar_t* key, bool value, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(value), allocator);
}

std::wstring EndFileState(const CTransferFileInfo& file)
{
    if (file.IsTransferCompleted())
        return L"complete";
    if (file.IsTransferCancel())
        return L"cancel";
    if (file.IsTransferError())
        return L"error";
    return L"wait";
}

}  // namespace job_json
