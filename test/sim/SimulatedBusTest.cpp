// The in-process simulated bus through the program's real adapter access and frame store.
#include "SimulatedBus.h"

#include <gtest/gtest.h>

#include "BusRecord.h"

#include <atomic>
#include <thread>

#include "AnnouncingDevice.h"
#include "driver/CANServices.h"

namespace ztk::sim {
namespace {

using namespace std::chrono_literals;
using Flavour = SimulatedBus::Flavour;

// Builds an expected BusFrame with MakeBusFrame.
BusFrame Frame(uint32_t id, bool extended, std::initializer_list<uint8_t> bytes) {
  return MakeBusFrame(id, extended, bytes);
}

// The latest stored frame under id, or nullopt; status starts at -1, so a status the call never
// writes counts as not found.
std::optional<CANFrameRecord> Latest(uint32_t id) {
  CANFrameRecord found;
  int32_t status = -1;
  ReadLatestCANFrame(&id, 0, found.data, &found.length, &found.timestampMs, &status);
  if (status != kCanStatusOk) return std::nullopt;
  // id is filled in from the variable whose address went to the call.
  found.id = id;
  return found;
}

// The frame store is process-wide, so frames queued by earlier tests are discarded before each
// test.
void ForgetQueuedFrames() {
  while (TakeReceivedFrame()) {
  }
}

class SimulatedBusTest : public testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override { ForgetQueuedFrames(); }
};

// The queue keeps all six frames in order, both 0x123 frames included, while the latest-frame
// store keeps one per key.
TEST_P(SimulatedBusTest, StoresEveryFrameUnfilteredInBothContainers) {
  SimulatedBus bus(GetParam());
  const BusFrame frames[] = {
      Frame(0x1F0B0105, true, {0, 1, 2, 3, 4, 5, 6, 7}),
      Frame(0x7FF, false, {}),
      Frame(0x000, true, {0xAA}),
      Frame(0x1FFFFFFF, true, {1, 2, 3, 4, 5}),
      Frame(0x123, true, {1, 1}),
      Frame(0x123, false, {2, 2, 2}),  // shares the key of the 29-bit 0x123 and replaces it
  };
  for (const auto& frame : frames) bus.Inject(frame);
  // Returns only once the pump has drained every injected frame, so the queue below is complete.
  bus.WaitUntilStored();

  for (const auto& frame : frames) {
    auto queued = TakeReceivedFrame();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->id, frame.id);
    EXPECT_EQ(queued->messageType, frame.extended ? 2 : 0);
    EXPECT_EQ(queued->length, frame.length);
    // Only the first length bytes are compared.
    EXPECT_TRUE(std::equal(frame.data.begin(), frame.data.begin() + frame.length, queued->data));
  }
  EXPECT_FALSE(TakeReceivedFrame());
  // The standard 0x123 came last, so its three bytes {2, 2, 2} replace the extended frame's two.
  auto shared = Latest(0x123);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->length, 3);
  EXPECT_EQ(shared->data[0], 2);
  ASSERT_TRUE(Latest(0x7FF));
  EXPECT_EQ(Latest(0x7FF)->length, 0);
}

TEST_P(SimulatedBusTest, SentFramesArriveInOrderAsExtendedFrames) {
  SimulatedBus bus(GetParam());
  const uint8_t command[] = {0x0D, 0x39, 0x30, 0x00, 0x23, 0x01};
  int32_t status = -1;
  SendCANFrame(0x1F0B03FF, command, 6, 0, &status);
  EXPECT_EQ(status, 0);
  // A zero length sends an empty frame, not nothing.
  SendCANFrame(0x1F0B04FF, command, 0, 0, &status);
  auto first = bus.NextSent(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Frame(0x1F0B03FF, true, {0x0D, 0x39, 0x30, 0x00, 0x23, 0x01}));
  auto second = bus.NextSent(2s);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, Frame(0x1F0B04FF, true, {}));
  // Nothing beyond the two frames was sent.
  EXPECT_FALSE(bus.NextSent(20ms));
  EXPECT_TRUE(bus.DrainSent().empty());
}

TEST_P(SimulatedBusTest, EveryHandlerHearsEachSentFrameAndMayAnswer) {
  SimulatedBus bus(GetParam());
  std::atomic<int> firstHeard{0}, secondHeard{0};
  // Answers only 0x1F0B03FF, echoing the request's first byte after 0x55. Injecting from inside
  // the handler works because handlers run without the bus lock.
  bus.OnSent([&](const BusFrame& frame) {
    ++firstHeard;
    if (frame.id == 0x1F0B03FF) bus.Inject(Frame(0x1F0B02FF, true, {0x55, frame.data[0]}));
  });
  bus.OnSent([&](const BusFrame&) { ++secondHeard; });
  const uint8_t request[] = {0x02};
  int32_t status = -1;
  SendCANFrame(0x1F0B03FF, request, 1, 0, &status);
  // A second identifier: both handlers count it, but no answer follows.
  SendCANFrame(0x1F0B0300, request, 1, 0, &status);

  std::optional<CANFrameRecord> answer;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !(answer = Latest(0x1F0B02FF)) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->length, 2);
  // 0x02 is the first byte of the request, echoed back.
  EXPECT_EQ(answer->data[1], 0x02);
  // Waits on the second handler's count, since it may run after the answer is stored.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       secondHeard < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(firstHeard, 2);
  EXPECT_EQ(secondHeard, 2);
  // While handlers are registered, sent frames never reach the NextSent queue.
  EXPECT_FALSE(bus.NextSent(0ms));  // taken by the handlers
}

TEST_P(SimulatedBusTest, AHungUpBusEndsReceptionAndDropsSends) {
  SimulatedBus bus(GetParam());
  bus.Inject(Frame(0x321, true, {1}));
  bus.WaitUntilStored();
  bus.Disconnect();
  // After the hang-up Inject sends nothing and counts nothing, so this WaitUntilStored needs no
  // further frame.
  bus.Inject(Frame(0x322, true, {1}));
  bus.WaitUntilStored();
  const uint8_t data[] = {1, 2};
  int32_t status = -1;
  // The send itself still reports success; the frame is dropped afterwards.
  SendCANFrame(0x1F0B03FF, data, 2, 0, &status);
  EXPECT_EQ(status, 0);
  // Gives the pump time to drain, so a frame that wrongly arrived would show below.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Latest(0x321));
  EXPECT_FALSE(Latest(0x322));
  EXPECT_FALSE(bus.NextSent(20ms));
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, SimulatedBusTest,
                         testing::Values(Flavour::kCandle, Flavour::kPcan), [](const auto& param) {
                           return param.param == Flavour::kCandle ? "Candle" : "Pcan";
                         });

// Flavours alternate candle, PCAN, candle. Each round's marker differs, so the latest value under
// 0x456 proves that each new bus's frame reached the store.
TEST(SimulatedBusLifetime, BusesFollowingEachOtherEachConnectAfresh) {
  for (int round = 0; round < 3; ++round) {
    SimulatedBus bus(round % 2 ? Flavour::kPcan : Flavour::kCandle);
    uint8_t marker = static_cast<uint8_t>(round);
    bus.Inject(Frame(0x456, true, {marker}));
    bus.WaitUntilStored();
    auto stored = Latest(0x456);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data[0], marker);
  }
}

TEST(AnnouncingDeviceTest, AnnouncesItsIdentityAndHearsOnlyCommandsAddressedToIt) {
  SimulatedBus bus;
  AnnouncingDeviceSettings settings;
  settings.deviceType = 0x130;
  settings.serialNumber = 0xABCDEF;
  settings.firmwareVersion = 215;
  settings.deviceNumber = 7;
  settings.period = 5ms;
  AnnouncingDevice device(bus, settings);

  std::optional<CANFrameRecord> announcement;
  for (auto until = std::chrono::steady_clock::now() + 5s;
       !(announcement = Latest(0x1F0B0107)) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(announcement);
  // Bytes 1 to 3 hold the serial number low byte first, bytes 4 and 5 the device type low byte
  // first, and byte 6 the firmware version, all taken from settings.
  const uint8_t expected[8] = {0, 0xEF, 0xCD, 0xAB, 0x30, 0x01, 215, 0};
  EXPECT_EQ(announcement->length, 8);
  EXPECT_TRUE(std::equal(expected, expected + 8, announcement->data));

  int32_t status = 0;
  // Each differs from the device in a single byte: the type's low byte or the serial's low byte.
  const uint8_t others[][6] = {
      {0x0D, 0xEF, 0xCD, 0xAB, 0x31, 0x01},  // another type
      {0x0D, 0xEE, 0xCD, 0xAB, 0x30, 0x01},  // another serial
  };
  for (const auto& other : others) SendCANFrame(0x1F0B03FF, other, 6, 0, &status);
  SendCANFrame(0x1F0B04FF, expected + 1, 6, 0, &status);  // not a device command
  const uint8_t identify[] = {0x0D, 0xEF, 0xCD, 0xAB, 0x30, 0x01};
  const uint8_t renumber[] = {0x0C, 0xEF, 0xCD, 0xAB, 0x30, 0x01, 9};
  SendCANFrame(0x1F0B03FF, identify, 6, 0, &status);
  SendCANFrame(0x1F0B03FF, renumber, 7, 0, &status);
  // Waits until the device has heard its second command: identify, then renumber.
  auto second = device.WaitForCommand(2, 5s);
  ASSERT_TRUE(second);
  std::vector<BusFrame> heard = device.ReceivedCommands();
  // Exactly two commands: the frames for another type or serial and the one on another identifier
  // were all ignored.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], Frame(0x1F0B03FF, true, {0x0D, 0xEF, 0xCD, 0xAB, 0x30, 0x01}));
  EXPECT_EQ(heard[1], Frame(0x1F0B03FF, true, {0x0C, 0xEF, 0xCD, 0xAB, 0x30, 0x01, 9}));
}

}  // namespace
}  // namespace ztk::sim
