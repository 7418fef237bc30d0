#include "agent/receive/ReceivePaths.h"

#include "common/core/CCorvLog.h"
#include "common/core/CorvUtility.h"

namespace receive {

std::wstring Item(const wchar_t* tag, const std::wstring& value)
{
    return std::wstring(L"<") + tag + L">" + value + L"</" + tag + L">\n";
}

bool ParseSize(const std::wstring& text, uint64_t& value)
{
    if (text.empty())
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return DecimalTextToUInt64(WideToUtf8(text), value);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

void LogError(const std::string& text)
{
    CCorvLog().Write(LOG_LEVEL_ERROR, PrintableText(text) + "\r\n", LOG_LAYOUT_TIME);
}

bool IsPlainName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    if (HasControlCharacter(name))
        return false;
    for (wchar_t c : name)
        if (c == L'/' || c == L'\\')
            return false;
    return true;
}

bool IsRelativeFolder(const std::wstring& folder)
{
    const std::wstring converted = ConvertFilePath(folder);
    if (!converted.empty() && converted[0] == L'/')
        return false;
    if (HasControlCharacter(converted))
        return false;
    for (const std::wstring& segment : Split(converted, L"/"))
        if (segment == L"." || segment == L"..")
            return false;
    return true;
}

}  // namespace receive
