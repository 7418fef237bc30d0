// A byte count as a short size text such as "1.50MB".
#pragma once

#include <string>

namespace formatsize_detail {

std::wstring Int128ToText(__int128 value);
std::wstring Compose(__int128 value, long long unit, int digits, bool wideUnits);

}  // namespace formatsize_detail

// value: bytes; unit: the divisor in bytes, 0 to pick KB..EB by size (the largest unit
// the value reaches; below 1024 still KB); digits: fraction digits, 0 or less for none.
// The fraction is truncated, never rounded, in integer arithmetic.
template <typename T>
std::wstring GetFormatSize(T value, long long unit, int digits)
{
    // A 32-bit count never reaches the units above GB.
    return formatsize_detail::Compose(static_cast<__int128>(value), unit, digits, sizeof(T) > 4);
}
