// Helpers the schedule classes share for reading rule members and row values.
#pragma once

#include "common/core/CorvJson.h"

#include <cstdint>
#include <string>

namespace schedulejson {

// Hour of "rule-mode-val3" (default when missing) after the half-day word of
// "rule-mode-val2": with "pm" 1-11 gain 12 and 12 stays 12; with "am" 12 is 0.
// Values outside 0-12 are taken unchanged.
int RuleHour(const WValue& object, int defaultValue);

// Unsigned 32-bit decimal; a minus sign wraps modulo 2^32. False when it does not convert.
bool DecimalTextToUInt32(const std::string& text, uint32_t& value);

}  // namespace schedulejson
