// Aging runs on the real 100 ms sleep: each of these tests takes about four seconds.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "DiscoveryFixture.h"

namespace ztk::test {
namespace {

using State = std::pair<uint16_t, uint8_t>;  // idlePasses, present

TEST_F(DiscoveryTest, DevicePresentThroughFortyAgingPassesAbsentInTheFortyFirst) {
  StoreReceivedFrame(Announcement(5, 0x130, 12345, 215));
  Start();

  // Every state the record goes through until it turns absent.
  std::vector<State> seen;
  ASSERT_TRUE(WaitUntil([&] {
    const auto record = DeviceWithSerial(12345);
    if (!record) return false;
    const State now{record->idlePasses, record->present};
    if (seen.empty() || seen.back() != now) seen.push_back(now);
    return record->present == 0;
  }));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), State(40, 0));
  EXPECT_EQ(seen[seen.size() - 2], State(40, 1));
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, 1) << "absent after " << seen[i].first << " passes";
    if (i > 0) {
      EXPECT_LT(seen[i - 1].first, seen[i].first);
    }
  }

  // Stays absent, then one announcement makes it present again before any aging pass.
  ASSERT_FALSE(WaitUntil([&] { return DeviceWithSerial(12345)->present != 0; },
                         std::chrono::milliseconds(300)));
  StoreReceivedFrame(Announcement(7, 0x130, 12345, 215));
  ASSERT_TRUE(WaitUntil([&] { return DeviceWithSerial(12345)->deviceNumber == 7; }));
  const auto restored = DeviceWithSerial(12345);
  EXPECT_EQ(restored->present, 1);
  EXPECT_LE(restored->idlePasses, 1);
  EXPECT_EQ(Devices().size(), 1u);
}

TEST_F(DiscoveryTest, FindBatteryMonitorSkipsAnAbsentMatch) {
  StoreReceivedFrame(Announcement(5, 0x130, 1, 215));
  StoreReceivedFrame(Announcement(5, 0x130, 2, 215));
  Start();
  ASSERT_TRUE(WaitForDevice(2));
  ASSERT_EQ(flashUtil->FindBatteryMonitor(5)->serialNumber, 1u);

  // Only the second monitor keeps announcing itself.
  ASSERT_TRUE(WaitUntil([&] {
    StoreReceivedFrame(Announcement(5, 0x130, 2, 215));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return DeviceWithSerial(1)->present == 0;
  }));
  const auto found = flashUtil->FindBatteryMonitor(5);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->serialNumber, 2u);
  EXPECT_EQ(Devices().front().serialNumber, 1u);  // listed still, in its place
}

}  // namespace
}  // namespace ztk::test
