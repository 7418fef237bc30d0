#include "shared/schedule/ScheduleProtectedText.h"

#include "shared/store/CStoreCipher.h"

#include <stdexcept>

std::string ScheduleProtectText(const std::string& id, const std::wstring& value)
{
    return CStoreCipher::EncryptText(id, value);
}

std::wstring ScheduleUnprotectText(const std::string& id, const std::string& cipher)
{
    std::wstring text;
    if (!CStoreCipher::DecryptText(id, cipher, text))
        throw std::runtime_error("protected text does not decrypt");
    return text;
}
