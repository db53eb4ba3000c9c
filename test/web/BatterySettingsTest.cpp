/*
 * Drives the battery settings handler with posted form fields and compares the whole JSON text it
 * writes. A field that fails number conversion turns the reply into an error record carrying that
 * conversion's message. A request whose action matches nothing replies plain success and leaves
 * the monitor untouched. Each test gets a fresh fixture, so monitor state carries over only
 * between the cases of one test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "web/BatterySettings.h"
#include "wpi/SmallVector.h"

namespace ztk {
namespace {

const std::string kSuccess = "{\"success\":true}\n";
// Builds the exact error text, including the space after the first comma and the trailing newline,
// so that a reply can be compared in one piece.
std::string ErrorRecord(const std::string& message) {
  return "{\"success\":false, \"errortext\":\"" + message + "\"}\n";
}

class BatterySettingsTest : public ::testing::Test {
 protected:
  // Returns exactly what one handler call wrote, for comparison with kSuccess or ErrorRecord.
  std::string Reply(FormFields fields) {
    wpi::SmallString<4096> buffer;
    wpi::raw_svector_ostream os(buffer);
    HandleBatterySettings(fields, batteryMonitor, os);
    return std::string(os.str());
  }

  ZentrikFlashUtil flashUtil;
  AmporaImpl batteryMonitor{flashUtil};
};

TEST_F(BatterySettingsTest, AFieldThatDoesNotConvertIsAnsweredWithItsMessage) {
  struct Case {
    FormFields fields;
    const char* message;
  };
  // The cases fix the order of checks: numcycles is converted before age, age before capacity, and
  // currentgain before currentoffset. Only the first failing field's message appears. A missing
  // field fails like text with no number. "0x" succeeds because only its leading 0 is read.
  const Case cases[] = {
      {{{"action", "setmfg"}}, "invalid stoi argument"},
      {{{"action", "setmfg"}, {"mfg", "99999999999"}}, "stoi argument out of range"},
      {{{"action", "setmfg"}, {"mfg", "0x"}}, nullptr},
      {{{"action", "setdisp"}, {"inverted", "on"}}, "invalid stoi argument"},
      {{{"action", "setdisp"}, {"inverted", "-2147483649"}}, "stoi argument out of range"},
      {{{"action", "setage"}, {"numcycles", "2147483648"}, {"age", "x"}, {"capacity", "x"}},
       "stol argument out of range"},
      {{{"action", "setage"}, {"numcycles", "abc"}, {"age", "abc"}, {"capacity", "1"}},
       "invalid stol argument"},
      {{{"action", "setage"}, {"numcycles", "1"}, {"age", "1e39"}, {"capacity", "1"}},
       "stof argument out of range"},
      {{{"action", "setage"}, {"numcycles", "1"}, {"age", "1"}, {"capacity", "-1e39"}},
       "stof argument out of range"},
      {{{"action", "setage"}, {"numcycles", "1"}, {"age", "1"}}, "invalid stof argument"},
      {{{"action", "setcalibration"},
        {"currentgain", "gain"},
        {"currentoffset", "12345678901234567890"}},
       "invalid stoll argument"},
      {{{"action", "setcalibration"},
        {"currentgain", "1"},
        {"currentoffset", "12345678901234567890"}},
       "stoll argument out of range"},
      // An age with no whole number of seconds is refused, not sent.
      {{{"action", "setage"}, {"numcycles", "1"}, {"age", "inf"}, {"capacity", "1"}},
       "age argument out of range"},
      {{{"action", "setage"}, {"numcycles", "1"}, {"age", "-infinity"}, {"capacity", "1"}},
       "age argument out of range"},
      {{{"action", "setage"}, {"numcycles", "1"}, {"age", "nan"}, {"capacity", "1"}},
       "invalid age argument"},
      {{{"action", "setage"}, {"numcycles", "1"}, {"age", "2e14"}, {"capacity", "1"}},
       "age argument out of range"},
  };
  for (const Case& c : cases) {
    std::string reply = Reply(c.fields);
    if (c.message == nullptr) {
      EXPECT_EQ(reply, kSuccess);
    } else {
      EXPECT_EQ(reply, ErrorRecord(c.message)) << c.message;
    }
  }
  // The error record for a missing mfg is a 31-character prefix, the 21-character message and 3
  // closing characters, 55 in all.
  EXPECT_EQ(Reply({{"action", "setmfg"}}).size(), 55u);
}

TEST_F(BatterySettingsTest, ActionsAreComparedWholeAndUnknownOnesSucceedDoingNothing) {
  // An empty action, a different letter case or a trailing space matches no action, and
  // resetampora acts only on its exact password, so every reply here is plain success.
  const FormFields cases[] = {
      {},
      {{"action", ""}},
      {{"action", "SetName"}, {"name", "x"}},
      {{"action", "setname "}, {"name", "x"}},
      {{"action", "resetampora"}, {"password", "cleardeck"}},
      {{"action", "resetampora"}},
      {{"action", "setmfg "}, {"mfg", "letters"}},
  };
  // Copies the terminating zero too, so the check below sees exactly "Old" unless some case stored
  // a name.
  std::memcpy(batteryMonitor.nickname, "Old", 4);
  for (const FormFields& fields : cases) {
    EXPECT_EQ(Reply(fields), kSuccess);
    EXPECT_STREQ(batteryMonitor.nickname, "Old");
  }
}

}  // namespace
}  // namespace ztk
