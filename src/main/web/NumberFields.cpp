#include "NumberFields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace ztk {

namespace {

bool IsFormWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

IntegerPrefix ReadDecimalPrefix(std::string_view text, int64_t minimum, int64_t maximum) {
  size_t i = 0;
  while (i < text.size() && IsFormWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || !IsDigit(text[i])) return {NumberStatus::kNoNumber, 0};

  // The magnitude saturates just above 2^63, which is beyond every range we are asked for, so
  // any number of digits is read without overflow.
  constexpr uint64_t kSaturated = (uint64_t{1} << 63) + 1;
  uint64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    magnitude = magnitude > (kSaturated - digit) / 10 ? kSaturated : magnitude * 10 + digit;
  }

  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;  // |INT64_MIN|
  if (magnitude > (negative ? kMinMagnitude : kMinMagnitude - 1)) {
    return {NumberStatus::kOutOfRange, 0};
  }
  int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (value < minimum || value > maximum) return {NumberStatus::kOutOfRange, 0};
  return {NumberStatus::kOk, value};
}

FloatPrefix ReadFloatPrefix(std::string_view text) {
  // strtof needs a terminated string; a value cut at an embedded zero byte reads like its prefix.
  std::string terminated(text);
  const char* begin = terminated.c_str();
  char* end = nullptr;
  errno = 0;
  float value = std::strtof(begin, &end);
  if (end == begin) return {NumberStatus::kNoNumber, 0};
  if (errno == ERANGE && std::isinf(value)) return {NumberStatus::kOutOfRange, 0};
  return {NumberStatus::kOk, value};
}

std::optional<int32_t> ReadInt32Field(std::string_view text) {
  IntegerPrefix read = ReadDecimalPrefix(text, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max());
  if (read.status != NumberStatus::kOk) return std::nullopt;
  return static_cast<int32_t>(read.value);
}

}  // namespace ztk
