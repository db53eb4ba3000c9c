// Identify and change-number commands, seen as the frames that reach the simulated bus.
#include <gtest/gtest.h>

#include <optional>

#include "AnnouncingDevice.h"
#include "DiscoveryFixture.h"
#include "SimulatedBus.h"

namespace ztk::test {
namespace {

using sim::BusFrame;

constexpr auto kSendTimeout = std::chrono::seconds(5);

// Builds the extended frame the command is expected to put on the bus, with length equal to the
// number of bytes given: six for an identify command, seven for a change-number command.
BusFrame CommandFrame(std::initializer_list<uint8_t> bytes) {
  BusFrame frame;
  frame.id = 0x1F0B03FF;
  frame.extended = true;
  for (uint8_t byte : bytes) frame.data[frame.length++] = byte;
  return frame;
}

class DeviceCommandsTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    // The simulated bus is created after the base SetUp has drained the frame queue, and before
    // Start(), so it is in place when the device manager is constructed.
    bus.emplace();
    Start();
  }
  // Members of this derived fixture are destroyed before the base's flashUtil, so the device
  // manager is destroyed here while bus still exists.
  void TearDown() override { flashUtil.reset(); }

  void Announce(uint8_t deviceNumber, uint16_t deviceType, uint32_t serialNumber) {
    bus->Inject(sim::AnnouncementFrame(
        {.deviceType = deviceType, .serialNumber = serialNumber, .deviceNumber = deviceNumber}));
  }

  // Shows that nothing was sent before it: the next sent frame must be this identify command.
  void ExpectNothingSentBefore() {
    // With type 0x45 and serial 0x010203, the frame carries the serial low byte first (0x03, 0x02,
    // 0x01), then the type low byte first (0x45, 0x00).
    flashUtil->IdentifyDevice(0x45, 0x010203);
    EXPECT_EQ(bus->NextSent(kSendTimeout), CommandFrame({0x0D, 0x03, 0x02, 0x01, 0x45, 0x00}));
  }

  std::optional<sim::SimulatedBus> bus;
};

TEST_F(DeviceCommandsTest, IdentifySendsTheLowBitsOfSerialAndTypeWithoutLookingAtTheList) {
  struct Case {
    uint32_t deviceType;
    uint32_t serialNumber;
    BusFrame sent;
  };
  // Only the low 24 bits of the serial and the low 16 bits of the type are sent. So 0x7F003039
  // sends the same bytes as 12345, and type 0x10123 sends 0x23, 0x01.
  const Case cases[] = {
      {0x130, 12345, CommandFrame({0x0D, 0x39, 0x30, 0x00, 0x30, 0x01})},
      {0x130, 0x7F003039, CommandFrame({0x0D, 0x39, 0x30, 0x00, 0x30, 0x01})},
      {0x2A5, 0xFFFFFF, CommandFrame({0x0D, 0xFF, 0xFF, 0xFF, 0xA5, 0x02})},
      {0x10123, 1, CommandFrame({0x0D, 0x01, 0x00, 0x00, 0x23, 0x01})},
  };
  for (const Case& c : cases) {
    flashUtil->IdentifyDevice(c.deviceType, c.serialNumber);
    EXPECT_EQ(bus->NextSent(kSendTimeout), c.sent) << std::hex << c.serialNumber;
  }
  // Identify needs no record, so the device list is still empty afterwards.
  EXPECT_TRUE(Devices().empty());
}

TEST_F(DeviceCommandsTest, ChangeDeviceIdRenumbersTheMatchingRecordThenSends) {
  Announce(5, 0x130, 12345);
  ASSERT_TRUE(WaitForDevice(12345));

  flashUtil->ChangeDeviceId(0x130, 12345, 7);
  EXPECT_EQ(DeviceWithSerial(12345)->deviceNumber, 7);
  // The change-number frame is the identify layout with command 0x0C and the new number as a
  // seventh byte.
  EXPECT_EQ(bus->NextSent(kSendTimeout), CommandFrame({0x0C, 0x39, 0x30, 0x00, 0x30, 0x01, 0x07}));

  // Every 8-bit number is stored and sent unchanged.
  flashUtil->ChangeDeviceId(0x130, 12345, 200);
  EXPECT_EQ(DeviceWithSerial(12345)->deviceNumber, 200);
  EXPECT_EQ(bus->NextSent(kSendTimeout), CommandFrame({0x0C, 0x39, 0x30, 0x00, 0x30, 0x01, 0xC8}));
}

TEST_F(DeviceCommandsTest, ChangeDeviceIdWithoutAMatchingRecordChangesAndSendsNothing) {
  Announce(5, 0x123, 12345);
  ASSERT_TRUE(WaitForDevice(12345));

  flashUtil->ChangeDeviceId(0x130, 12345, 7);             // same serial, other type
  // Bit 24 lies beyond what a frame carries, but the record match still fails, because the whole
  // serial number is compared.
  flashUtil->ChangeDeviceId(0x123, 12345 | 1u << 24, 7);  // whole 32 bits compared
  flashUtil->ChangeDeviceId(0x10123, 12345, 7);
  flashUtil->ChangeDeviceId(0x123, 54321, 7);
  // If any of the four calls above had sent a frame, NextSent would return that frame first and
  // this expectation would fail.
  ExpectNothingSentBefore();
  EXPECT_EQ(DeviceWithSerial(12345)->deviceNumber, 5);
}

}  // namespace
}  // namespace ztk::test
