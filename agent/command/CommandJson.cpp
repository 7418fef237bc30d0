#include "agent/command/CommandJson.h"

namespace command_json {

const WValue& Member(const WValue& object, const wchar_t* key)
{
    static const WValue null;
    if (!object.IsObject())
        return null;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? null : it->value;
}

std::wstring Text(const WValue& object, const wchar_t* key)
{
    return JsonValueToWideString(Member(object, key), std::wstring());
}

std::string Utf8(const WValue& object, const wchar_t* key)
{
    return JsonValueToString(Member(object, key), std::string());
}

}  // namespace command_json
