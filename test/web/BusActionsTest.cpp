// The frames that the device page's actions and the settings endpoint's actions put on the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "SimulatedBus.h"
#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"
#include "web/BatterySettings.h"
#include "web/DevicePage.h"
#include "wpi/SmallVector.h"

namespace ztk {
namespace {

using sim::BusFrame;
using namespace std::chrono_literals;

constexpr uint32_t kCommandId = 0x1F0B03FF;
// A frame no handler sends; it marks the end of what an action sent.
constexpr uint32_t kFenceId = 0x00ABCDEF;

// Appends each listed byte to the frame's data, advancing its length once per byte.
BusFrame Frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
  BusFrame frame;
  frame.id = id;
  for (uint8_t byte : bytes) frame.data[frame.length++] = byte;
  return frame;
}

// With no battery monitor listed the select frame carries the initial copies: serial 0, type
// 0x130; the configuration frames go to device number 0.
const BusFrame kSelect = Frame(kCommandId, {0x0A, 0, 0, 0, 0x30, 0x01});

class BusActionsTest : public ::testing::Test {
 protected:
  // Every frame the action sent, in order: the fence sent after it bounds the wait.
  std::vector<BusFrame> FramesSentBy(const std::function<void()>& action) {
    action();
    int32_t status = 0;
    // Sent only after the action has returned, so the loop below can stop at it rather than wait
    // for a timeout to learn that nothing more came.
    SendCANFrame(kFenceId, nullptr, 0, 0, &status);
    std::vector<BusFrame> sent;
    // The loop ends at the fence, or when NextSent yields nothing within 2 s, which is counted as
    // a failure.
    while (auto frame = bus.NextSent(2s)) {
      if (frame->id == kFenceId) return sent;
      sent.push_back(*frame);
    }
    ADD_FAILURE() << "the fence frame never arrived";
    return sent;
  }

  // Renders the device page only for the frames its action sends; the HTML is thrown away.
  std::vector<BusFrame> PageFrames(FormFields fields) {
    return FramesSentBy([&] {
      wpi::SmallString<4096> buffer;
      wpi::raw_svector_ostream os(buffer);
      WriteDevicePage(fields, flashUtil, os);
    });
  }

  // Works like PageFrames for the settings handler and optionally copies the reply out while the
  // buffer inside the lambda still exists.
  std::vector<BusFrame> SettingsFrames(FormFields fields, std::string* reply = nullptr) {
    return FramesSentBy([&] {
      wpi::SmallString<4096> buffer;
      wpi::raw_svector_ostream os(buffer);
      HandleBatterySettings(fields, batteryMonitor, os);
      if (reply) *reply = std::string(os.str());
    });
  }

  // Replaces the device list with one record while holding its lock. Fields are in DeviceRecord
  // order: type, serial, firmware, latest version, two further fields, then device number.
  void ListDevice(const DeviceRecord& record) {
    std::lock_guard lock(flashUtil.devicesLock);
    flashUtil.devices = {record};
  }

  sim::SimulatedBus bus;
  ZentrikFlashUtil flashUtil;
  AmporaImpl batteryMonitor{flashUtil};
};

// The frame holds a leading byte, the serial's low three bytes and the type's low two bytes,
// little endian. For example, serial 12345 is 0x003039, sent as 0x39 0x30 0x00, and devid 304 is
// 0x130, sent as 0x30 0x01. No device is listed, yet the frame still goes out.
TEST_F(BusActionsTest, IdentifySendsTheCommandForWhateverWasPosted) {
  EXPECT_EQ(PageFrames({{"action", "Identify"}, {"devid", "304"}, {"serial", "12345"}}),
            std::vector{Frame(kCommandId, {0x0D, 0x39, 0x30, 0x00, 0x30, 0x01})});
  // Parsed values are passed bit for bit; the frame keeps their low bits.
  EXPECT_EQ(PageFrames({{"action", "Identify"}, {"devid", "-1"}, {"serial", "-1"}}),
            std::vector{Frame(kCommandId, {0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
}

// The new number is one more byte after the Identify layout: 300 keeps 300 - 256 = 44, and -1
// keeps 0xFF.
TEST_F(BusActionsTest, ChangeIdSendsTheLowEightBitsOfTheNewNumber) {
  ListDevice({0x130, 12345, 215, 215, 0, 1, 5});
  EXPECT_EQ(PageFrames(
                {{"action", "Change+ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "300"}}),
            std::vector{Frame(kCommandId, {0x0C, 0x39, 0x30, 0x00, 0x30, 0x01, 44})});
  EXPECT_EQ(
      PageFrames({{"action", "Change+ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "-1"}}),
      std::vector{Frame(kCommandId, {0x0C, 0x39, 0x30, 0x00, 0x30, 0x01, 0xFF})});
}

// Actions are matched against the raw, undecoded form text, so only "Change+ID" acts. The listed
// device is outdated (214 against 215), so an Update could run. The checks after the loop show
// that none of these posts started flashing.
TEST_F(BusActionsTest, PostsThatDoNotParseOrAreNotTheRawActionSendNothing) {
  ListDevice({0x130, 12345, 214, 215, 0, 1, 5});
  const FormFields cases[] = {
      {{"action", "Identify"}, {"devid", "abc"}, {"serial", "12345"}},
      {{"action", "Identify"}, {"devid", "304"}, {"serial", "serial"}},
      {{"action", "Identify"}, {"devid", "304"}},
      {{"action", "identify"}, {"devid", "304"}, {"serial", "12345"}},
      {{"action", "Change ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "7"}},
      {{"action", "Change%20ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "7"}},
      {{"action", "Change+ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "seven"}},
      {{"action", "Change+ID"}, {"devid", "3O4"}, {"serial", "12345"}, {"newid", "7"}},
      {{"action", "update"}, {"devid", "304"}, {"serial", "12345"}},
      {{"action", "Update"}, {"devid", ""}, {"serial", "12345"}},
      {{"action", "Update"}, {"devid", "x"}, {"serial", "12345"}},
      {{"action", "Update"}, {"devid", "304"}, {"serial", "99999999999"}},
  };
  for (const FormFields& fields : cases) {
    EXPECT_EQ(PageFrames(fields), std::vector<BusFrame>{}) << fields.at("action");
  }
  EXPECT_EQ(flashUtil.flashState, 0);
  EXPECT_FALSE(flashUtil.flashThread.has_value());
}

// The cases share one fixture, so their order matters: the second setname case relies on the name
// the first one left behind.
TEST_F(BusActionsTest, EachSettingsActionSendsTheSelectFrameThenItsFrames) {
  struct Case {
    FormFields fields;
    std::vector<BusFrame> frames;  // after the select frame
  };
  // A name fills eight bytes of 0x0A0B2000 and three more of 0x0A0B2100, where other actions carry
  // 0xFF in those bytes. mfg takes byte 3 and setdisp byte 5, each as its low eight bits.
  // Calibration puts the offset's low 32 bits in bytes 0-3 and the gain's in bytes 4-7. Age puts
  // seconds in bytes 0-3, mAh in bytes 4-5 and the cycle count's low 16 bits in bytes 6-7.
  const std::vector<Case> cases = {
      {{{"action", "setname"}, {"name", "Team+254"}},
       {Frame(0x0A0B2000, {'T', 'e', 'a', 'm', '+', '2', '5', '4'}), Frame(0x0A0B2100, {0, 0, 0})}},
      // The bytes behind the new terminating zero keep the previous name's.
      {{{"action", "setname"}, {"name", "a=b"}},
       {Frame(0x0A0B2000, {'a', '=', 'b', 0, '+', '2', '5', '4'}), Frame(0x0A0B2100, {0, 0, 0})}},
      {{{"action", "setmfg"}, {"mfg", "300"}}, {Frame(0x0A0B2100, {0xFF, 0xFF, 0xFF, 44})}},
      {{{"action", "setmfg"}, {"mfg", "-1"}}, {Frame(0x0A0B2100, {0xFF, 0xFF, 0xFF, 0xFF})}},
      {{{"action", "setmfg"}, {"mfg", " 3x"}}, {Frame(0x0A0B2100, {0xFF, 0xFF, 0xFF, 3})}},
      {{{"action", "setcalibration"}, {"currentgain", "-1"}, {"currentoffset", "4294967296"}},
       {Frame(0x0A0B2300, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})}},
      {{{"action", "setcalibration"}, {"currentgain", "0x10"}, {"currentoffset", "258"}},
       {Frame(0x0A0B2300, {0x02, 0x01, 0, 0, 0, 0, 0, 0})}},
      // 1.5 days is 129600 s; 17.9 Ah reaches the command as 17.899999618530273: 17899 mAh.
      {{{"action", "setage"}, {"numcycles", "70000"}, {"age", "1.5"}, {"capacity", "17.9"}},
       {Frame(0x0A0B2200, {0x40, 0xFA, 0x01, 0x00, 0xEB, 0x45, 0x70, 0x11})}},
      // 365.3 becomes 365.29998779296875 first: 31561918 s, 2 less than 365.3 days.
      {{{"action", "setage"}, {"numcycles", "-1"}, {"age", "365.3"}, {"capacity", "0"}},
       {Frame(0x0A0B2200, {0xBE, 0x98, 0xE1, 0x01, 0, 0, 0xFF, 0xFF})}},
      {{{"action", "setage"}, {"numcycles", "0"}, {"age", "-1"}, {"capacity", "0"}},
       {Frame(0x0A0B2200, {0x80, 0xAE, 0xFE, 0xFF, 0, 0, 0, 0})}},
      {{{"action", "resetampora"}, {"password", "CLEARDECK"}},
       {Frame(0x0A0B2100, {0xFF, 0xFF, 0xFF, 0xFF, 0x69})}},
      {{{"action", "setdisp"}, {"inverted", "1"}},
       {Frame(0x0A0B2100, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1})}},
      {{{"action", "setdisp"}, {"inverted", "2"}},
       {Frame(0x0A0B2100, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1})}},
      {{{"action", "setdisp"}, {"inverted", "256"}},
       {Frame(0x0A0B2100, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})}},
  };
  // For example, 129600 s is sent as 0x0001FA40, 17899 mAh as 0x45EB, and 70000 cycles as 0x1170.
  // Offset 4294967296 has all-zero low bits, and gain -1 gives four 0xFF bytes. setdisp's 2 gives
  // 1 but 256 gives 0: the low eight bits, tested for non-zero.
  for (const Case& c : cases) {
    std::string reply;
    std::vector<BusFrame> expected{kSelect};
    expected.insert(expected.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(SettingsFrames(c.fields, &reply), expected) << c.fields.at("action");
    EXPECT_EQ(reply, "{\"success\":true}\n") << c.fields.at("action");
  }
}

// Not even the select frame appears, so every field is converted and the password compared before
// anything is sent. A too-large cycle count or an infinite or NaN age stops the request just as a
// non-number does.
TEST_F(BusActionsTest, ASettingsRequestThatFailsOrRunsNoActionSendsNothing) {
  const FormFields cases[] = {
      {{"action", "setmfg"}},
      {{"action", "setdisp"}, {"inverted", "99999999999"}},
      {{"action", "setcalibration"}, {"currentgain", "1"}, {"currentoffset", "x"}},
      {{"action", "setage"}, {"numcycles", "2147483648"}, {"age", "1"}, {"capacity", "1"}},
      {{"action", "setage"}, {"numcycles", "1"}, {"age", "1e39"}, {"capacity", "1"}},
      {{"action", "setage"}, {"numcycles", "1"}, {"age", "1"}, {"capacity", "cap"}},
      {{"action", "setage"}, {"numcycles", "1"}, {"age", "inf"}, {"capacity", "1"}},
      {{"action", "setage"}, {"numcycles", "1"}, {"age", "nan"}, {"capacity", "1"}},
      {{"action", "resetampora"}, {"password", "cleardeck"}},
      {{"action", "resetampora"}, {"password", "CLEARDECK "}},
      {{"action", "SetName"}, {"name", "x"}},
  };
  for (const FormFields& fields : cases) {
    EXPECT_EQ(SettingsFrames(fields), std::vector<BusFrame>{}) << fields.at("action");
  }
}

// The name is kept as posted, with %20 left undecoded, and cut to eleven bytes. A missing name
// stores an empty one, and fields belonging to other actions are ignored.
TEST_F(BusActionsTest, NameIsStoredRawAndCutToElevenBytes) {
  struct Case {
    FormFields fields;
    const char* nickname;
  };
  const Case cases[] = {
      {{{"action", "setname"}, {"name", "a%20b"}}, "a%20b"},
      {{{"action", "setname"}, {"name", "ABCDEFGHIJKLMN"}}, "ABCDEFGHIJK"},
      {{{"action", "setname"}}, ""},
      {{{"action", "setname"}, {"name", "x"}, {"mfg", "letters"}}, "x"},
  };
  for (const Case& c : cases) {
    std::string reply;
    SettingsFrames(c.fields, &reply);
    EXPECT_EQ(reply, "{\"success\":true}\n");
    EXPECT_STREQ(batteryMonitor.nickname, c.nickname);
  }
}

}  // namespace
}  // namespace ztk
