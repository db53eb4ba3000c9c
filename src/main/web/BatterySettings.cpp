#include "BatterySettings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "NumberFields.h"
#include "battery/AmporaImpl.h"

namespace ztk {

namespace {

constexpr std::string_view kSuccessRecord = "{\"success\":true}\n";
constexpr std::string_view kErrorRecordOpening = "{\"success\":false, \"errortext\":\"";
constexpr std::string_view kErrorRecordClosing = "\"}\n";

// The word the dashboard's reset dialog shows and asks the user to type back; it guards against
// a slip of the mouse, it is not a secret.
constexpr std::string_view kResetConfirmation = "CLEARDECK";

constexpr double kSecondsPerDay = 86400.0;

// A field that does not convert; its message consists of letters, digits and spaces only, so it
// stands in the error record unescaped.
class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One integer conversion: its range and its two messages.
struct IntegerConversion {
  int64_t minimum;
  int64_t maximum;
  const char* noNumberMessage;
  const char* outOfRangeMessage;
};

constexpr IntegerConversion kInt32{std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max(), "invalid stoi argument",
                                   "stoi argument out of range"};
// Same range as kInt32; the cycle count reports under its own messages.
constexpr IntegerConversion kInt32Cycles{std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max(),
                                         "invalid stol argument", "stol argument out of range"};
constexpr IntegerConversion kInt64{std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::max(), "invalid stoll argument",
                                   "stoll argument out of range"};

int64_t ConvertInteger(const std::string& text, const IntegerConversion& conversion) {
  IntegerPrefix read = ReadDecimalPrefix(text, conversion.minimum, conversion.maximum);
  if (read.status == NumberStatus::kNoNumber) throw FieldError(conversion.noNumberMessage);
  if (read.status == NumberStatus::kOutOfRange) throw FieldError(conversion.outOfRangeMessage);
  return read.value;
}

float ConvertFloat(const std::string& text) {
  FloatPrefix read = ReadFloatPrefix(text);
  if (read.status == NumberStatus::kNoNumber) throw FieldError("invalid stof argument");
  if (read.status == NumberStatus::kOutOfRange) throw FieldError("stof argument out of range");
  return read.value;
}

// Days to whole seconds, truncated toward zero. Infinity, not-a-number and products beyond the
// signed 64-bit range have no whole number of seconds and are refused.
int64_t AgeInSeconds(float ageDays) {
  double seconds = static_cast<double>(ageDays) * kSecondsPerDay;
  if (std::isnan(seconds)) throw FieldError("invalid age argument");
  // 2^63 is exact in a double; every finite double below it and at or above -2^63 truncates
  // into the range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(seconds < kLimit && seconds >= -kLimit)) throw FieldError("age argument out of range");
  return static_cast<int64_t>(seconds);
}

template <typename Narrow>
Narrow LowBits(int64_t value) {
  return static_cast<Narrow>(static_cast<uint64_t>(value));
}

void RunAction(FormFields& formFields, AmporaImpl& batteryMonitor) {
  const std::string& action = formFields["action"];
  if (action == "setname") {
    batteryMonitor.SetNickname(formFields["name"]);
  } else if (action == "setmfg") {
    int64_t manufacturer = ConvertInteger(formFields["mfg"], kInt32);
    batteryMonitor.SetManufacturer(LowBits<uint8_t>(manufacturer));
  } else if (action == "setcalibration") {
    int64_t gain = ConvertInteger(formFields["currentgain"], kInt64);
    int64_t offset = ConvertInteger(formFields["currentoffset"], kInt64);
    batteryMonitor.SetCalibration(LowBits<uint32_t>(offset), LowBits<uint32_t>(gain));
  } else if (action == "setage") {
    int64_t cycles = ConvertInteger(formFields["numcycles"], kInt32Cycles);
    float ageDays = ConvertFloat(formFields["age"]);
    float capacityAh = ConvertFloat(formFields["capacity"]);
    int64_t ageSeconds = AgeInSeconds(ageDays);
    batteryMonitor.SetBatteryInfo(static_cast<double>(capacityAh), LowBits<uint32_t>(ageSeconds),
                                  LowBits<uint16_t>(cycles));
  } else if (action == "resetampora") {
    if (formFields["password"] == kResetConfirmation) batteryMonitor.ResetMonitor();
  } else if (action == "setdisp") {
    int64_t inverted = ConvertInteger(formFields["inverted"], kInt32);
    batteryMonitor.SetDisplayInverted(LowBits<uint8_t>(inverted));
  }
}

void WriteErrorRecord(wpi::raw_ostream& os, std::string_view message) {
  os << kErrorRecordOpening << message << kErrorRecordClosing;
}

}  // namespace

void HandleBatterySettings(FormFields& formFields, AmporaImpl& batteryMonitor,
                           wpi::raw_ostream& os) {
  try {
    RunAction(formFields, batteryMonitor);
  } catch (const std::bad_alloc&) {
    // The library's own text holds punctuation; keep the record's message plain.
    WriteErrorRecord(os, "bad allocation");
    return;
  } catch (const std::exception& error) {
    WriteErrorRecord(os, error.what());
    return;
  } catch (...) {
    WriteErrorRecord(os, "unknown error");
    return;
  }
  os << kSuccessRecord;
}

}  // namespace ztk
