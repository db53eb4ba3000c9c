#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ztk {

// Number fields of the web forms are read as prefixes: leading white space (space, \t, \n, \v,
// \f, \r) is skipped, then the longest prefix that forms a number is read and the rest of the
// value is ignored ("12abc" reads 12). A value in which no number can be read, and a number
// beyond the conversion's range, are the two failures.

enum class NumberStatus : uint8_t { kOk, kNoNumber, kOutOfRange };

struct IntegerPrefix {
  NumberStatus status = NumberStatus::kNoNumber;
  int64_t value = 0;  // set only when status is kOk
};

// An optional sign and decimal digits (base 10 only: "0x10" reads 0), within [minimum, maximum].
IntegerPrefix ReadDecimalPrefix(std::string_view text, int64_t minimum, int64_t maximum);

struct FloatPrefix {
  NumberStatus status = NumberStatus::kNoNumber;
  float value = 0;  // set only when status is kOk
};

// What the C library's strtof reads in the "C" locale: decimal with optional sign, fraction and
// exponent, hexadecimal, infinity and not-a-number. A finite value beyond single precision is
// out of range; one too small to represent reads as the nearest single-precision value.
FloatPrefix ReadFloatPrefix(std::string_view text);

// A signed 32-bit decimal prefix, or nothing when the value has no digits or lies beyond the
// signed 32-bit range.
std::optional<int32_t> ReadInt32Field(std::string_view text);

}  // namespace ztk
