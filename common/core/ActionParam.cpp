#include "common/core/ActionParam.h"

namespace local_actions {

bool ParseParam(WDocument& document, const std::wstring& param)
{
    ParseWideJson(document, param);
    return !document.HasParseError();
}

bool IsAction(const WValue& document, const wchar_t* word) { return corvjson::Text(document, L"action") == word; }

bool ReadParam(const std::wstring& param, const wchar_t* word, WDocument& document, bool& mismatch)
{
    if (!ParseParam(document, param))
        return false;
    mismatch = !IsAction(document, word);
    return true;
}

}  // namespace local_actions
