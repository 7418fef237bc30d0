// Feeds arbitrary answers to the transfer-server answer parser.
#include "common/core/CCodeParser.h"
#include "common/core/CorvUtility.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Once as UTF-8 text, once with every byte as its own character.
    const std::wstring texts[] = {Utf8ToWide(bytes), std::wstring(bytes.begin(), bytes.end())};
    for (const std::wstring& answer : texts) {
        CCodeParser parser;
        const bool found = parser.SetCode(answer);
        int code = 0;
        const bool numeric = parser.GetResultCode(code);
        if (numeric && !found)
            __builtin_trap();  // a code needs one of the code items
        for (const auto& item : parser.GetCodeMap()) {
            if (parser.GetCodeData(item.first) != item.second)
                __builtin_trap();
        }
        // An item name taken from the input itself.
        const size_t cut = answer.find(L'\n');
        std::wstring value;
        parser.FindData(answer, answer.substr(0, cut == std::wstring::npos ? 8 : cut), value);
        parser.SetCode(answer + answer);
    }
    return 0;
}
