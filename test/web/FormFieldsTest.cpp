/*
 * Checks the form body parser and the two number readers that the settings and device page
 * handlers use. Parsing fills a map with raw, undecoded key and value text. Each reader takes a
 * leading number from a value and reports kOk, kOutOfRange or kNoNumber. The value is checked only
 * for kOk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "web/FormFields.h"
#include "web/NumberFields.h"

namespace ztk {
namespace {

// Segments without '=' and empty segments are skipped, and only the first '=' splits. A repeated
// key keeps its last value, empty keys and values are kept, and '+' and '%20' stay as written.
TEST(ParseFormFields, SplitsAtAmpersandAndFirstEquals) {
  struct Case {
    const char* body;
    FormFields expected;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&novalue&c=3", {{"a", "1"}, {"c", "3"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"a=x=y", {{"a", "x=y"}}},
      {"=v", {{"", "v"}}},
      {"n=", {{"n", ""}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"action=Change+ID&name=a%20b", {{"action", "Change+ID"}, {"name", "a%20b"}}},
  };
  for (const Case& c : cases) {
    FormFields fields;
    ParseFormFields(c.body, fields);
    EXPECT_EQ(fields, c.expected) << "body: " << c.body;
  }
}

// The map is added to, not cleared: unrelated keys survive and a repeated key is overwritten.
TEST(ParseFormFields, AddsToFieldsAlreadyThere) {
  FormFields fields{{"keep", "1"}, {"a", "old"}};
  ParseFormFields("a=new", fields);
  EXPECT_EQ(fields, (FormFields{{"keep", "1"}, {"a", "new"}}));
}

TEST(ReadDecimalPrefix, ReadsSignAndDigitsUpToTheFirstOtherCharacter) {
  constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string text;
    int64_t minimum, maximum;
    NumberStatus status;
    int64_t value;
  };
  // Whitespace and one sign are accepted, then decimal digits only, so "0x10" reads as 0. Leading
  // zeros do not count toward overflow, and both bounds are inclusive. The last case is a two-byte
  // string beginning with a NUL, split into two literals so "\0" and "5" do not form one octal
  // escape. That NUL is not skipped as whitespace.
  const Case cases[] = {
      {"12abc", kMin32, kMax32, NumberStatus::kOk, 12},
      {" \t\n\v\f\r7", kMin32, kMax32, NumberStatus::kOk, 7},
      {"+5", kMin32, kMax32, NumberStatus::kOk, 5},
      {"-1", kMin32, kMax32, NumberStatus::kOk, -1},
      {"0x10", kMin32, kMax32, NumberStatus::kOk, 0},
      {"000000000000000000000042", kMin32, kMax32, NumberStatus::kOk, 42},
      {"2147483647", kMin32, kMax32, NumberStatus::kOk, kMax32},
      {"-2147483648", kMin32, kMax32, NumberStatus::kOk, kMin32},
      {"2147483648", kMin32, kMax32, NumberStatus::kOutOfRange, 0},
      {"-2147483649", kMin32, kMax32, NumberStatus::kOutOfRange, 0},
      {"99999999999", kMin32, kMax32, NumberStatus::kOutOfRange, 0},
      {"9223372036854775807", kMin64, kMax64, NumberStatus::kOk, kMax64},
      {"-9223372036854775808", kMin64, kMax64, NumberStatus::kOk, kMin64},
      {"9223372036854775808", kMin64, kMax64, NumberStatus::kOutOfRange, 0},
      {"-9223372036854775809", kMin64, kMax64, NumberStatus::kOutOfRange, 0},
      {"184467440737095516160000", kMin64, kMax64, NumberStatus::kOutOfRange, 0},
      {"", kMin32, kMax32, NumberStatus::kNoNumber, 0},
      {"   ", kMin32, kMax32, NumberStatus::kNoNumber, 0},
      {"-", kMin32, kMax32, NumberStatus::kNoNumber, 0},
      {"+-1", kMin32, kMax32, NumberStatus::kNoNumber, 0},
      {"- 1", kMin32, kMax32, NumberStatus::kNoNumber, 0},
      {"abc", kMin32, kMax32, NumberStatus::kNoNumber, 0},
      {"%207", kMin32, kMax32, NumberStatus::kNoNumber, 0},
      {std::string("\0"
                   "5",
                   2),
       kMin32, kMax32, NumberStatus::kNoNumber, 0},
  };
  for (const Case& c : cases) {
    IntegerPrefix read = ReadDecimalPrefix(c.text, c.minimum, c.maximum);
    EXPECT_EQ(read.status, c.status) << "text: " << c.text;
    if (c.status == NumberStatus::kOk) {
      EXPECT_EQ(read.value, c.value) << "text: " << c.text;
    }
  }
}

TEST(ReadFloatPrefix, ReadsWhatTheStandardConversionReads) {
  struct Case {
    const char* text;
    NumberStatus status;
    float value;
  };
  // Hex floats and a bare leading '.' are read, and 1e-50 underflows to 0 with kOk. ±1e39 lies
  // beyond float's range and is kOutOfRange, while 3e38 is still kOk.
  const Case cases[] = {
      {"1.5", NumberStatus::kOk, 1.5f},        {" -2.25e1xyz", NumberStatus::kOk, -22.5f},
      {"0x1p3", NumberStatus::kOk, 8.0f},      {".5", NumberStatus::kOk, 0.5f},
      {"365.3", NumberStatus::kOk, 365.3f},    {"3e38", NumberStatus::kOk, 3e38f},
      {"1e-50", NumberStatus::kOk, 0.0f},      {"1e39", NumberStatus::kOutOfRange, 0},
      {"-1e39", NumberStatus::kOutOfRange, 0}, {"", NumberStatus::kNoNumber, 0},
      {"abc", NumberStatus::kNoNumber, 0},     {"+", NumberStatus::kNoNumber, 0},
      {".", NumberStatus::kNoNumber, 0},
  };
  for (const Case& c : cases) {
    FloatPrefix read = ReadFloatPrefix(c.text);
    EXPECT_EQ(read.status, c.status) << "text: " << c.text;
    if (c.status == NumberStatus::kOk) {
      EXPECT_EQ(read.value, c.value) << "text: " << c.text;
    }
  }
  // Infinity and NaN come back as values. Refusing them as an age is the settings handler's own
  // step, as its tests show.
  EXPECT_TRUE(std::isinf(ReadFloatPrefix("-infinity").value));
  EXPECT_TRUE(std::isnan(ReadFloatPrefix("nan").value));
}

}  // namespace
}  // namespace ztk
