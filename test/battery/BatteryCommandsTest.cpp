/*
 * Checks that AmporaImpl's commands put the expected frames on a simulated bus, and that status
 * frames from a simulated battery monitor reach its fields. The fixture announces a monitor model
 * as device 5 and waits until the flash utility lists it, so every command first sends a select
 * frame naming that monitor. FramesOf isolates one command's frames: it sends a fence select frame
 * afterwards and cuts the model's received list at that frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BatteryMonitorModel.h"
#include "SimulatedBus.h"
#include "battery/AmporaImpl.h"
#include "devices/DeviceCommandFrame.h"
#include "devices/ZentrikFlashUtil.h"

namespace ztk::sim {
// Lets gtest print frames as id, length and at most eight data bytes; std::hex stays set, so the
// bytes also print in hex.
void PrintTo(const BusFrame& frame, std::ostream* out) {
  *out << std::hex << "0x" << frame.id << " [" << int{frame.length} << "]";
  for (uint8_t i = 0; i < frame.length && i < 8; ++i) *out << ' ' << int{frame.data[i]};
}
}  // namespace ztk::sim

namespace ztk::test {
namespace {

using namespace std::chrono_literals;
using sim::BusFrame;

BusFrame Frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
  BusFrame frame;
  frame.id = id;
  frame.length = static_cast<uint8_t>(bytes.size());
  uint8_t i = 0;
  for (uint8_t b : bytes) frame.data[i++] = b;
  return frame;
}

// Select frame naming serial 12345 (0x003039), type 0x130.
const BusFrame kSelectMonitor5 = Frame(0x1F0B03FF, {0x0A, 0x39, 0x30, 0x00, 0x30, 0x01});

// A select frame no command sends: everything a command sent arrives before it.
constexpr uint32_t kFenceSerial = 0xABCDEF;
constexpr uint32_t kFenceType = 0x7777;

class BatteryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    model.Announce();
    bus.WaitUntilStored();
    // Polls for up to about two seconds, 1 ms at a time.
    for (int i = 0; i < 2000 && !flashUtil.FindBatteryMonitor(5); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(flashUtil.FindBatteryMonitor(5)) << "the monitor was never listed";
    monitor.deviceNumber = 5;
  }

  // The frames model heard while action ran, in order.
  std::vector<BusFrame> FramesOf(sim::BatteryMonitorModel& listener,
                                 const std::function<void()>& action) {
    const size_t before = listener.Received().size();
    action();
    SendDeviceCommand(
        DeviceCommandFrame::Addressed(DeviceCommand::kSelect, kFenceSerial, kFenceType));
    // The fence as the model hears it: 0x0A, then serial 0xABCDEF and type 0x7777, each low byte
    // first, the same layout that gives 12345 as 39 30 00 in kSelectMonitor5.
    const BusFrame fence = Frame(0x1F0B03FF, {0x0A, 0xEF, 0xCD, 0xAB, 0x77, 0x77});
    // Up to 100 rounds of 20 ms waits; the result runs from the first new frame up to the fence,
    // without the fence.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::vector<BusFrame> heard = listener.WaitForReceived(before + 1, 20ms);
      for (size_t i = before; i < heard.size(); ++i) {
        if (heard[i] == fence)
          return {heard.begin() + static_cast<ptrdiff_t>(before),
                  heard.begin() + static_cast<ptrdiff_t>(i)};
      }
      // Waits for at least one more frame before searching again.
      listener.WaitForReceived(heard.size() + 1, 20ms);
    }
    ADD_FAILURE() << "the fence frame never arrived";
    return {};
  }

  sim::SimulatedBus bus;
  ZentrikFlashUtil flashUtil;
  sim::BatteryMonitorModel model{bus, 5};
  AmporaImpl monitor{flashUtil};
};

struct CommandCase {
  std::string name;
  std::function<void(AmporaImpl&)> command;
  std::vector<BusFrame> frames;  // after the select frame
};

TEST_F(BatteryCommands, EachCommandSendsTheSelectFrameThenItsFrames) {
  // Command frame ids end in the device number, 05 here. Capacities in amp-hours go out as mAh in
  // two bytes, low byte first: 17.9999 truncates to 17999, 0x464F, giving 4F 46; 70.0 is 70000,
  // 0x11170, of which 0x1170 is sent; -1.0 is -1000, 0xFFFFFC18, giving 18 FC. Calibration sends
  // each 32-bit value low byte first.
  const std::vector<CommandCase> cases = {
      {"manufacturer",
       [](AmporaImpl& m) { m.SetManufacturer(3); },
       {Frame(0x0A0B2105, {0xFF, 0xFF, 0xFF, 0x03})}},
      {"reset",
       [](AmporaImpl& m) { m.ResetMonitor(); },
       {Frame(0x0A0B2105, {0xFF, 0xFF, 0xFF, 0xFF, 0x69})}},
      {"display inverted by any non-zero value",
       [](AmporaImpl& m) { m.SetDisplayInverted(2); },
       {Frame(0x0A0B2105, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})}},
      {"display normal",
       [](AmporaImpl& m) { m.SetDisplayInverted(0); },
       {Frame(0x0A0B2105, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00})}},
      {"calibration",
       [](AmporaImpl& m) { m.SetCalibration(0x11223344, 0xAABBCCDD); },
       {Frame(0x0A0B2305, {0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA})}},
      {"capacity truncates toward zero",
       [](AmporaImpl& m) { m.SetBatteryInfo(17.9999, 0x01020304, 0x0506); },
       {Frame(0x0A0B2205, {0x04, 0x03, 0x02, 0x01, 0x4F, 0x46, 0x06, 0x05})}},
      {"capacity keeps the low 16 bits of mAh",
       [](AmporaImpl& m) { m.SetBatteryInfo(70.0, 0, 0); },
       {Frame(0x0A0B2205, {0, 0, 0, 0, 0x70, 0x11, 0, 0})}},
      {"negative capacity in two's complement",
       [](AmporaImpl& m) { m.SetBatteryInfo(-1.0, 0, 0); },
       {Frame(0x0A0B2205, {0, 0, 0, 0, 0x18, 0xFC, 0, 0})}},
      // Beyond the 32-bit range (the endpoint's float allows it) the mAh saturate; NaN is 0.
      {"capacity beyond the 32-bit range saturates",
       [](AmporaImpl& m) { m.SetBatteryInfo(1e12, 0, 0); },
       {Frame(0x0A0B2205, {0, 0, 0, 0, 0xFF, 0xFF, 0, 0})}},
      {"capacity that is not a number gives 0",
       [](AmporaImpl& m) { m.SetBatteryInfo(std::nan(""), 0, 0); },
       {Frame(0x0A0B2205, {0, 0, 0, 0, 0, 0, 0, 0})}},
      {"fifteen-byte name sends its first eleven bytes",
       [](AmporaImpl& m) { m.SetNickname("0123456789ABCDE"); },
       {Frame(0x0A0B2005, {'0', '1', '2', '3', '4', '5', '6', '7'}),
        Frame(0x0A0B2105, {'8', '9', 'A'})}},
      {"short name over a long one keeps the old bytes behind its zero",
       [](AmporaImpl& m) { m.SetNickname("wxyz"); },
       {Frame(0x0A0B2005, {'w', 'x', 'y', 'z', 0, '5', '6', '7'}),
        Frame(0x0A0B2105, {'8', '9', 'A'})}},
      {"empty name still sends both frames",
       [](AmporaImpl& m) { m.SetNickname(""); },
       {Frame(0x0A0B2005, {0, 'x', 'y', 'z', 0, '5', '6', '7'}),
        Frame(0x0A0B2105, {'8', '9', 'A'})}},
  };
  // Cases run in order on the same monitor, so each nickname case sees the bytes the one before it
  // left: 'wxyz' leaves '5' to 'A' of the fifteen-byte name behind its zero.
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each expected list starts with the select frame for serial 12345, type 0x130.
    std::vector<BusFrame> want = {kSelectMonitor5};
    want.insert(want.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(FramesOf(model, [&] { c.command(monitor); }), want);
  }
  // After the empty name the twelve bytes are a zero, 'xyz', the zero written after 'wxyz', then
  // '56789A' and the terminator.
  EXPECT_EQ(std::string(monitor.nickname, 12), std::string("\0xyz\0"
                                                           "56789A\0",
                                                           12));
}

TEST_F(BatteryCommands, SetNicknameStoresTheNameAndTerminatesIt) {
  // Twelve bytes: eleven letters and the terminator.
  std::memcpy(monitor.nickname, "ABCDEFGHIJK", 12);
  monitor.SetNickname("wxyz");
  EXPECT_EQ(std::string(monitor.nickname, 12), std::string("wxyz\0FGHIJK\0", 12));
  std::memset(monitor.nickname, 'Q', 12);
  monitor.SetNickname("0123456789ABCDE");
  // Fifteen characters keep only the first eleven, with the terminator in the last byte.
  EXPECT_EQ(std::string(monitor.nickname, 12), std::string("0123456789A\0", 12));
}

TEST_F(BatteryCommands, WithoutAListedMonitorTheSelectFrameNamesSerialZeroTypeZero) {
  // The Live Data action picked a number no present monitor has and cleared the copies.
  sim::BatteryMonitorModel silent{bus, 9};
  // Device 9 has no listing, so with the identity cleared the select frame carries zeros and the
  // command frame's id ends in 09.
  monitor.deviceNumber = 9;
  monitor.deviceType = 0;
  monitor.serialNumber = 0;
  monitor.firmwareVersion = 0;
  const BusFrame selectNobody = Frame(0x1F0B03FF, {0x0A, 0, 0, 0, 0, 0});
  EXPECT_EQ(
      FramesOf(silent, [&] { monitor.ResetMonitor(); }),
      (std::vector<BusFrame>{selectNobody, Frame(0x0A0B2109, {0xFF, 0xFF, 0xFF, 0xFF, 0x69})}));
  EXPECT_EQ(FramesOf(silent, [&] { monitor.SetCalibration(1, 2); }),
            (std::vector<BusFrame>{selectNobody, Frame(0x0A0B2309, {1, 0, 0, 0, 2, 0, 0, 0})}));
}

TEST_F(BatteryCommands, CommandsRefreshTheIdentityBeforeTheSelectFrame) {
  // With the cached identity zeroed, the select frame still names 12345 and type 0x130, and
  // firmwareVersion is expected to read 215 afterwards.
  monitor.deviceType = 0;
  monitor.serialNumber = 0;
  const std::vector<BusFrame> frames = FramesOf(model, [&] { monitor.SetManufacturer(1); });
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), kSelectMonitor5);
  EXPECT_EQ(monitor.firmwareVersion.load(), 215u);
}

TEST_F(BatteryCommands, StatusFramesFromTheBusReachTheRecord) {
  // Current bytes 18 FC are -1000 as a signed value with the low byte first, and the record reads
  // -1.0; voltage FF FF is 65535, read as 65.535.
  model.SendStatusFrame(0x00, {0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // Frames 0x0F and 0x10 carry the nickname in eight-byte pieces, 'Battery ' then '#1'.
  model.SendStatusFrame(0x0F, {'B', 'a', 't', 't', 'e', 'r', 'y', ' '});
  model.SendStatusFrame(0x10, {'#', '1', 0, 0, 0, 0, 0, 0});
  model.SendStatusFrame(0x0B, {1, 2, 3, 4, 5, 6, 7, 8}, 7);  // short: ignored
  // Frames have to be stored before Execute applies them to the record.
  bus.WaitUntilStored();
  monitor.Execute();
  EXPECT_DOUBLE_EQ(monitor.current, -1.0);
  EXPECT_DOUBLE_EQ(monitor.voltage, 65.535);
  EXPECT_STREQ(monitor.nickname, "Battery #1");
  // The seven-byte frame was dropped, so this offset stays 0.
  EXPECT_EQ(monitor.calCurrentOffset, 0u);
}

}  // namespace
}  // namespace ztk::test
