#include "common/datamodel/DataModelUtil.h"

#include <algorithm>
#include <cstring>

#include "common/core/CorvJson.h"
#include "common/core/CorvUtility.h"
#include "common/datamodel/CFileSlice.h"

namespace datamodel {

std::string ColumnText(const char* value, std::size_t length)
{
    if (value == nullptr)
        return std::string();
    const char* end = static_cast<const char*>(std::memchr(value, '\0', length));
    return std::string(value, end != nullptr ? static_cast<std::size_t>(end - value) : length);
}

std::wstring ColumnWideText(const char* value, std::size_t length) { return Utf8ToWide(ColumnText(value, length)); }

bool ColumnFlag(const char* value, std::size_t length) { return ColumnNumber<int>(value, length) != 0; }

bool ColumnIV(const char* value, std::size_t length, CIVBytes& iv)
{
    if (value == nullptr || length != iv.size())
        return false;
    std::memcpy(iv.data(), value, iv.size());
    return true;
}

bool ParseJsonText(const std::wstring& text, WDocument& document)
{
    if (text.find(L'\0') != std::wstring::npos)
        return false;  // not JSON text
    ParseWideJson(document, text);
    if (document.HasParseError())
        return false;
    return document.IsObject() || document.IsArray();
}

void AddObjectMembers(CWStringMap& map, const WValue& value)
{
    if (!value.IsObject())
        return;
    for (WValue::ConstMemberIterator it = value.MemberBegin(); it != value.MemberEnd(); ++it)
        map[JsonValueToWideString(it->name, L"")] = JsonValueToWideString(it->value, L"");
}

std::string MapToJson(const CWStringMap& map)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& entry : map) {
        const std::string key = WideToUtf8(entry.first);
        const std::string value = WideToUtf8(entry.second);
        writer.String(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void CopyIV(CIVBytes& target, const unsigned char* iv)
{
    if (iv != nullptr)
        std::copy(iv, iv + target.size(), target.begin());
}

void AppendSliceResumeInfo(const CFileSlice& slice, WValue& array, WAllocator& allocator)
{
    if (!array.IsArray())
        return;
    WValue item(rapidjson::kObjectType);
    item.AddMember(L"transferStartOffset", WValue(static_cast<uint64_t>(slice.GetTransferStartOffset())), allocator);
    item.AddMember(L"transferEndOffset", WValue(static_cast<uint64_t>(slice.GetTransferEndOffset())), allocator);
    item.AddMember(L"totalTransferBytes", WValue(static_cast<int64_t>(slice.GetTotalTransferBytes())), allocator);
    item.AddMember(L"downloadCompleted", WValue(slice.IsTransferCompleted()), allocator);
    array.PushBack(item, allocator);
}

}  // namespace datamodel
