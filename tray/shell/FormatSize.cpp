#include "tray/shell/FormatSize.h"

#include <algorithm>

namespace formatsize_detail {

std::wstring Int128ToText(__int128 value)
{
    const bool negative = value < 0;
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    std::wstring digits;
    do {
        digits.push_back(static_cast<wchar_t>(L'0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits.push_back(L'-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::wstring Compose(__int128 value, long long unit, int digits, bool wideUnits)
{
    static const wchar_t* const NAMES[] = {L"KB", L"MB", L"GB", L"TB", L"PB", L"EB"};
    const int unitCount = wideUnits ? 6 : 3;
    __int128 divisor = 0;
    const wchar_t* name = L"";
    if (unit == 0) {
        int index = 0;
        for (int i = unitCount - 1; i > 0; --i) {
            if (value >= (static_cast<__int128>(1) << (10 * (i + 1)))) {
                index = i;
                break;
            }
        }
        divisor = static_cast<__int128>(1) << (10 * (index + 1));
        name = NAMES[index];
    } else {
        divisor = unit;
        for (int i = 0; i < 6; ++i)
            if (divisor == (static_cast<__int128>(1) << (10 * (i + 1))))
                name = NAMES[i];
        if (divisor < 0)
            divisor = -divisor;
    }
    const __int128 whole = value / divisor;
    std::wstring text = Int128ToText(whole);
    if (digits > 0) {
        // Fraction digits beyond 18 cannot carry information for 64-bit counts.
        const int used = std::min(digits, 18);
        __int128 scale = 1;
        for (int i = 0; i < used; ++i)
            scale *= 10;
        __int128 remainder = value % divisor;
        if (remainder < 0)
            remainder = -remainder;
        std::wstring fraction = Int128ToText(remainder * scale / divisor);
        if (fraction.size() < static_cast<std::size_t>(used))
            fraction.insert(0, static_cast<std::size_t>(used) - fraction.size(), L'0');
        fraction.append(static_cast<std::size_t>(digits - used), L'0');
        text += L'.';
        text += fraction;
    }
    return text + name;
}

}  // namespace formatsize_detail
