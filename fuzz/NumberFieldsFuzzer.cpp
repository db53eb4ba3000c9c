// The number conversions of the web forms against the C library's own readers: a decimal field
// must read exactly what strtoll reads (same prefix, same range failures), and a float field
// must never turn a finite text into an infinity.
//
// Input: bytes 0-15 are the range of the decimal conversion (two little-endian 64-bit bounds,
// swapped when out of order); the rest is the field's value as posted.

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "web/NumberFields.h"

namespace {

using ztk::NumberStatus;

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "number fields fuzzer: %s for \"%.*s\"\n", what,
               static_cast<int>(text.size()), text.data());
  std::abort();
}

int64_t ReadBound(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  int64_t bound;
  std::memcpy(&bound, &value, sizeof bound);
  return bound;
}

ztk::IntegerPrefix ReferenceDecimal(const std::string& text, int64_t minimum, int64_t maximum) {
  // strtoll's white space in the "C" locale is the set the forms skip; it also accepts no "0x"
  // in base 10, so it reads exactly the prefix the forms read.
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  if (end == begin) return {NumberStatus::kNoNumber, 0};
  if (errno == ERANGE || value < minimum || value > maximum) return {NumberStatus::kOutOfRange, 0};
  return {NumberStatus::kOk, value};
}

bool NamesAnInfinity(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("inf") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  int64_t minimum = ReadBound(data);
  int64_t maximum = ReadBound(data + 8);
  if (minimum > maximum) std::swap(minimum, maximum);
  std::string_view text(reinterpret_cast<const char*>(data + 16), size - 16);
  // The C readers stop at a zero byte; so must ours.
  std::string terminated(text.substr(0, text.find('\0')));

  ztk::IntegerPrefix read = ztk::ReadDecimalPrefix(text, minimum, maximum);
  ztk::IntegerPrefix expected = ReferenceDecimal(terminated, minimum, maximum);
  if (read.status != expected.status) Fail("the decimal status differs from strtoll's", text);
  if (read.status == NumberStatus::kOk && read.value != expected.value) {
    Fail("the decimal value differs from strtoll's", text);
  }

  std::optional<int32_t> field = ztk::ReadInt32Field(text);
  ztk::IntegerPrefix expected32 = ReferenceDecimal(terminated, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max());
  if (field.has_value() != (expected32.status == NumberStatus::kOk) ||
      (field && *field != expected32.value)) {
    Fail("the 32-bit field differs from strtoll's", text);
  }

  ztk::FloatPrefix real = ztk::ReadFloatPrefix(text);
  if (real.status == NumberStatus::kOk && std::isinf(real.value) && !NamesAnInfinity(terminated)) {
    Fail("a finite number read as an infinity", text);
  }
  if (real.status == NumberStatus::kOk && std::isnan(real.value) &&
      terminated.find_first_of("nN") == std::string::npos) {
    Fail("a number read as not-a-number", text);
  }
  return 0;
}
