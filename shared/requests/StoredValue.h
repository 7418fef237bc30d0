// Conversions of stored column texts used by the records' SetValue.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/CorvUtility.h"
#include "shared/requests/TransferInfoTypes.h"

namespace storedvalue {

inline int32_t IntOrThrow(const std::string& column, const std::string& text)
{
    int32_t value = 0;
    if (!DecimalTextToInt32(text, value))
        throw CValueConversionError(column);
    return value;
}

inline uint64_t UInt64OrThrow(const std::string& column, const std::string& text)
{
    uint64_t value = 0;
    if (!DecimalTextToUInt64(text, value))
        throw CValueConversionError(column);
    return value;
}

// A flag is an integer; any non-zero value is true.
inline bool FlagOrThrow(const std::string& column, const std::string& text) { return IntOrThrow(column, text) != 0; }

}  // namespace storedvalue
