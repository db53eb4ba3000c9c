/*
 * Tests how the device manager turns announcement frames from the received-frame store into device
 * records and console lines. Frames are stored before Start(), so the discovery thread handles
 * them back to back. A sentinel announcement stored last shows that every earlier frame has been
 * handled, both in the device list and at the end of the captured console text. Records are
 * compared without idlePasses, because aging passes may run meanwhile. Further tests cover
 * battery-monitor lookup by device number, and a destructor that must stop the discovery thread in
 * its sleep and wait for a running flash thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "DiscoveryFixture.h"
#include "StderrCapture.h"

namespace ztk::test {
namespace {

// Announced last in a test: once it is listed, every frame stored before it has been handled,
// and its console line ends the captured text.
constexpr uint32_t kSentinelSerial = 999999;
// Type 0x130 prints as Ampora, as the name test below checks, so this is the console line the
// sentinel's announcement produces.
const std::string kSentinelLine = "Found ZTK Device: Ampora, serial number:999999\n";
void StoreSentinel() {
  StoreReceivedFrame(Announcement(1, 0x130, kSentinelSerial, 215));
}

TEST_F(DiscoveryTest, ExampleAnnouncementGivesRecordAndConsoleLine) {
  StderrCapture console;
  // The bytes follow Announcement's layout: a zero byte, serial 0x003039 = 12345 low byte first,
  // type 0x0130, firmware 0x00D7 = 215. The identifier's low byte 0x05 gives device number 5.
  StoreReceivedFrame(Frame(0x1F0B0105, {0x00, 0x39, 0x30, 0x00, 0x30, 0x01, 0xD7, 0x00}));
  Start();

  EXPECT_EQ(console.TextEndingWith("\n"), "Found ZTK Device: Ampora, serial number:12345\n");
  ASSERT_TRUE(WaitForDevice(12345));
  EXPECT_EQ(WithoutIdlePasses(Devices()), std::vector{Record(0x130, 12345, 215, 215, 5)});
}

TEST_F(DiscoveryTest, RepeatRefreshesInPlaceAndOtherTypeIsASecondDevice) {
  StderrCapture console;
  StoreReceivedFrame(Announcement(5, 0x130, 12345, 215));
  StoreReceivedFrame(Announcement(5, 0x123, 12345, 140));  // same serial, other type
  StoreReceivedFrame(Announcement(5, 0x130, 12345, 215));  // plain repeat
  StoreReceivedFrame(Announcement(9, 0x130, 12345, 216));  // new device number and version
  StoreSentinel();
  Start();

  EXPECT_EQ(console.TextEndingWith(kSentinelLine),
            "Found ZTK Device: Ampora, serial number:12345\n"
            "Found ZTK Device: Ferrox Motor, serial number:12345\n" +
                kSentinelLine);
  ASSERT_TRUE(WaitForDevice(kSentinelSerial));
  // The 0x130 record keeps its first place and takes number 9 and firmware 216, while
  // latestVersion stays 215, set by the type. The 0x123 record stands apart, and only first
  // sightings print a console line.
  EXPECT_EQ(WithoutIdlePasses(Devices()),
            (std::vector{Record(0x130, 12345, 216, 215, 9), Record(0x123, 12345, 140, 145, 5),
                         Record(0x130, kSentinelSerial, 215, 215, 1)}));
}

TEST_F(DiscoveryTest, OnlyLengthEightFramesWithTheAnnouncementIdentifierAreRecorded) {
  struct Case {
    uint32_t id;
    uint8_t length;
    bool recorded;
  };
  const Case cases[] = {
      {0x1F0B01C5, 8, true},   // bits 7-0 are the device number, not tested: 197
      {0x1F0B0100, 8, true},   // device number 0
      {0x1F0B01FF, 8, true},   // API number 7, device number 63
      {0x1F0B0205, 8, false},  // other API number
      {0x1F0B0305, 8, false},  // the command identifier's API bits
      {0x1F0B0105, 7, false},  // too short
      {0x1F0B0105, 0, false},  // empty
      {0x1E0B0105, 8, false},  // other device type
      {0x1F0C0105, 8, false},  // other manufacturer
      {0x105, 8, false},       // 11-bit identifier
  };
  std::vector<DeviceRecord> expected;
  // Each case gets its own serial number so that the recorded frames can be told apart; the
  // expected device number is the identifier's low byte.
  for (uint32_t serial = 1; const Case& c : cases) {
    CANFrameRecord frame = Announcement(0, 0x110, serial, 100);
    frame.id = c.id;
    frame.length = c.length;
    StoreReceivedFrame(frame);
    // 123 is the latest version the catalogue gives type 0x110.
    if (c.recorded) expected.push_back(Record(0x110, serial, 100, 123, static_cast<uint8_t>(c.id)));
    ++serial;
  }
  StoreSentinel();
  expected.push_back(Record(0x130, kSentinelSerial, 215, 215, 1));
  Start();

  ASSERT_TRUE(WaitForDevice(kSentinelSerial));
  EXPECT_EQ(WithoutIdlePasses(Devices()), expected);
}

TEST_F(DiscoveryTest, ConsoleNamesAndLatestVersionsFollowTheDeviceType) {
  struct Case {
    uint32_t deviceType;
    const char* name;
    uint32_t latestVersion;
  };
  const Case cases[] = {
      {0x123, "Ferrox Motor", 145},
      {0x124, "Ferrox Motor", 162},
      {0x110, "Time-of-Flight", 123},
      {0x111, "Time-of-Flight", 125},
      {0x112, "Time-of-Flight", 126},
      {0x311, "Time-of-Flight", 125},
      {0x130, "Ampora", 215},
      {0x2A5, "0x2A5", 0},
      {0x45, "0x45", 0},
      {0xFFFF, "0xFFFF", 0},
      {0x0, "0x0", 0},
  };
  StderrCapture console;
  std::string expectedText;
  std::vector<DeviceRecord> expected;
  // Serial numbers use all 24 bits; firmware versions all 16.
  for (uint32_t serial = 0xFEDCB0; const Case& c : cases) {
    StoreReceivedFrame(Announcement(3, c.deviceType, serial, 0xFFFF));
    expected.push_back(Record(c.deviceType, serial, 0xFFFF, c.latestVersion, 3));
    expectedText += std::string("Found ZTK Device: ") + c.name +
                    ", serial number:" + std::to_string(serial) + "\n";
    ++serial;
  }
  StoreSentinel();
  expected.push_back(Record(0x130, kSentinelSerial, 215, 215, 1));
  Start();

  EXPECT_EQ(console.TextEndingWith(kSentinelLine), expectedText + kSentinelLine);
  ASSERT_TRUE(WaitForDevice(kSentinelSerial));
  EXPECT_EQ(WithoutIdlePasses(Devices()), expected);
}

TEST_F(DiscoveryTest, DestructionDuringTheSleepEndsTheThreadWithoutAnotherPass) {
  StoreReceivedFrame(Announcement(5, 0x130, 12345, 215));
  Start();
  // The first aging pass after the announcement is followed at once by the sleep.
  ASSERT_TRUE(WaitUntil([&] {
    const auto record = DeviceWithSerial(12345);
    return record && record->idlePasses == 1;
  }));
  const CANFrameRecord waiting = Announcement(6, 0x130, 54321, 215);
  StoreReceivedFrame(waiting);
  // The reset must stop the discovery thread while it is in its sleep.
  flashUtil.reset();

  // The frame that arrived during the sleep is still queued: no pass followed the sleep.
  const auto left = TakeReceivedFrame();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->id, waiting.id);
}

TEST_F(DiscoveryTest, DestructionWaitsForARunningFlashThread) {
  Start();
  std::atomic<bool> updateEnded{false};
  // The flash thread is set directly to a 200 ms task. The flag can only be true after reset() if
  // destruction waited for the thread to finish.
  flashUtil->flashThread.emplace([&updateEnded] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    updateEnded = true;
  });
  flashUtil.reset();
  EXPECT_TRUE(updateEnded);
}

TEST_F(DiscoveryTest, FindBatteryMonitorReturnsACopyOfTheFirstPresentMatch) {
  StoreReceivedFrame(Announcement(5, 0x110, 1, 100));  // not a battery monitor
  StoreReceivedFrame(Announcement(4, 0x130, 2, 200));  // other device number
  // Serials 3 and 4 both match type 0x130 with number 5; the lookup returns serial 3, which is
  // listed first.
  StoreReceivedFrame(Announcement(5, 0x130, 3, 210));
  StoreReceivedFrame(Announcement(5, 0x130, 4, 215));
  Start();
  ASSERT_TRUE(WaitForDevice(4));

  const auto found = flashUtil->FindBatteryMonitor(5);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->serialNumber, 3u);
  EXPECT_EQ(found->firmwareVersion, 210u);
  EXPECT_EQ(flashUtil->FindBatteryMonitor(4)->serialNumber, 2u);
  EXPECT_FALSE(flashUtil->FindBatteryMonitor(6).has_value());
}

TEST_F(DiscoveryTest, FindBatteryMonitorIgnoresOtherTypesWithThatNumber) {
  StoreReceivedFrame(Announcement(5, 0x110, 1, 100));
  Start();
  ASSERT_TRUE(WaitForDevice(1));
  // A record with that device number but type 0x110 does not count as a battery monitor.
  EXPECT_FALSE(flashUtil->FindBatteryMonitor(5).has_value());
}

}  // namespace
}  // namespace ztk::test
