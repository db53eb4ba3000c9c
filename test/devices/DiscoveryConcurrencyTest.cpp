// Discovery while frames flood in and another thread reads the device list, as the event loop
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryFixture.h"
#include "StderrCapture.h"

namespace ztk::test {
namespace {

constexpr uint32_t kDevices = 200;
constexpr uint32_t kOtherFramesPerAnnouncement = 1000;

// Frames that share the bus with announcements, some of them close to one.
CANFrameRecord OtherFrame(uint32_t sequence) {
  switch (sequence % 4) {
    case 0:
      return Frame(0x0A0B0000 | (sequence & 0x1FFF), {1, 2, 3, 4, 5, 6, 7, 8});
    case 1:
      return Frame(0x1F0B0205, {0, 1, 2, 3, 0x30, 0x01, 5, 6});
    case 2: {
      CANFrameRecord shortAnnouncement = Announcement(1, 0x130, kDevices + 1, 1);
      shortAnnouncement.length = 7;
      return shortAnnouncement;
    }
    default:
      return Frame(0x1F0B02FF, {static_cast<uint8_t>(sequence)});
  }
}

TEST_F(DiscoveryTest, FloodOfOtherFramesLosesNoAnnouncementAndKeepsOrder) {
  StderrCapture console;
  Start();

  // Device k is announced once new and refreshes device k / 2 with version k: the last
  // announcement of device d carries the larger of 2d and 2d + 1 that was sent, or d's own
  // version 0 when neither was.
  std::vector<DeviceRecord> expected;
  std::string expectedText;
  for (uint32_t serial = 1; serial <= kDevices; ++serial) {
    const uint32_t lastVersion =
        std::min(2 * serial + 1, kDevices) >= 2 * serial ? std::min(2 * serial + 1, kDevices) : 0;
    const uint8_t lastNumber = static_cast<uint8_t>(lastVersion != 0 ? 2 : 1);
    expected.push_back(Record(0x130, serial, lastVersion, 215, lastNumber));
    expectedText += "Found ZTK Device: Ampora, serial number:" + std::to_string(serial) + "\n";
  }

  std::atomic<bool> done{false};
  std::atomic<int> outOfOrder{0};
  std::thread reader([&] {
    while (!done) {
      const std::vector<DeviceRecord> snapshot = Devices();
      for (size_t i = 0; i < snapshot.size(); ++i)
        if (snapshot[i].serialNumber != i + 1) ++outOfOrder;
      (void)flashUtil->FindBatteryMonitor(1);
    }
  });

  uint32_t sequence = 0;
  for (uint32_t serial = 1; serial <= kDevices; ++serial) {
    StoreReceivedFrame(Announcement(1, 0x130, serial, 0));
    for (uint32_t i = 0; i < kOtherFramesPerAnnouncement / 2; ++i)
      StoreReceivedFrame(OtherFrame(sequence++));
    if (serial >= 2) StoreReceivedFrame(Announcement(2, 0x130, serial / 2, serial));
    for (uint32_t i = 0; i < kOtherFramesPerAnnouncement / 2; ++i)
      StoreReceivedFrame(OtherFrame(sequence++));
  }
  StoreReceivedFrame(Announcement(3, 0x130, kDevices + 1, 0));

  const bool finished = WaitForDevice(kDevices + 1);
  done = true;
  reader.join();
  ASSERT_TRUE(finished);

  std::vector<DeviceRecord> listed = WithoutIdlePasses(Devices());
  listed.pop_back();  // the closing announcement
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(outOfOrder, 0);
  expectedText += "Found ZTK Device: Ampora, serial number:" + std::to_string(kDevices + 1) + "\n";
  EXPECT_EQ(console.TextEndingWith(expectedText), expectedText);
}

}  // namespace
}  // namespace ztk::test
