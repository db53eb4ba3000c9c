/*
 * Tests how AmporaImpl::Execute turns stored CAN status frames into its fields. Frames go into the
 * frame store through StoreReceivedFrame or ReceiveStatusFrame, addressed by BatteryFrameId of
 * frame number and device number. Execute, run at a time set through FakeClock, reads the newest
 * frame for its own device number and decodes it again at each poll. The tests show a fast group
 * polled every 10 ms and a slow group every 1000 ms, each with its own last-poll time. Other tests
 * check the values held from program load and that polling allocates nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "BatteryTestSupport.h"

namespace ztk::test {
namespace {

// Space for a device manager that is never built: the monitor only keeps the reference, and
// constinit proves that it is complete at program load, with no code run to build it.
union FlashUtilSlot {
  // The union's constexpr constructor leaves flashUtil unconstructed and its destructor never
  // destroys it, so no ZentrikFlashUtil code runs; only its address is bound.
  ZentrikFlashUtil flashUtil;
  constexpr FlashUtilSlot() {}
  ~FlashUtilSlot() {}
};
FlashUtilSlot unbuiltFlashUtil;
// constinit fails the build unless this AmporaImpl, given no clock argument, is
// constant-initialized.
constinit AmporaImpl loadTimeMonitor{unbuiltFlashUtil.flashUtil};

TEST(BatteryRecord, HoldsItsInitialValuesFromProgramLoad) {
  // Reads the monitor as filled at load; these are the defaults other tests start from:
  // manufacturer 4, state 0, a zeroed nickname, type 0x130.
  const AmporaImpl& m = loadTimeMonitor;
  EXPECT_EQ(m.deviceNumber, 0);
  EXPECT_EQ(m.manufacturerId, 4);
  EXPECT_EQ(m.batteryState, 0);
  EXPECT_EQ(std::string(m.nickname, sizeof m.nickname), std::string(12, '\0'));
  EXPECT_EQ(m.deviceType.load(), 0x130u);
  EXPECT_EQ(m.serialNumber.load(), 0u);
  EXPECT_EQ(m.firmwareVersion.load(), 0u);
  EXPECT_EQ(m.lastFastPollNs, 0);
  EXPECT_EQ(m.lastSlowPollNs, 0);
  EXPECT_EQ(m.voltage, 0.0);
  EXPECT_EQ(m.matchEndDodWh, 0.0);
  EXPECT_EQ(m.calCurrentGain, 0u);
}

class BatteryPolling : public ::testing::Test {
 protected:
  // Every test starts at kStartNs, far enough past 0 that the first Execute finds both groups due.
  void SetUp() override { fakeNowNs = kStartNs; }

  ZentrikFlashUtil flashUtil;
  AmporaImpl monitor{flashUtil, &FakeClock};
};

// One frame to decode: its frame number, eight data bytes, the length stated in the frame, and
// checks on the monitor that read it.
struct DecodingCase {
  std::string name;
  uint8_t frameNumber;
  std::vector<uint8_t> bytes;
  uint8_t length;
  std::function<void(const AmporaImpl&)> check;
};

TEST_F(BatteryPolling, DecodesEveryStatusFrameLayout) {
  const std::vector<DecodingCase> cases = {
      {"signed current, unsigned voltage, signed dod",
       0x00,
       {0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       8,
       [](const AmporaImpl& m) {
         // Bytes are little-endian: 0x18,0xFC is 0xFC18, -1000 as signed 16-bit, which at 0.001
         // per unit is -1.0; 0xFFFF read unsigned is 65535, giving 65.535, and read signed is -1,
         // giving -0.001.
         EXPECT_DOUBLE_EQ(m.current, -1.0);
         EXPECT_DOUBLE_EQ(m.voltage, 65.535);
         EXPECT_DOUBLE_EQ(m.dodAh, -0.001);
       }},
      {"charge frame with a 24-bit Wh value",
       0x07,
       {0xE8, 0x03, 0x18, 0xFC, 0x05, 0xFF, 0xFF, 0xFF},
       8,
       [](const AmporaImpl& m) {
         // 0x03E8 = 1000 gives 1.0; 0xFC18 signed gives -1.0; byte 4 is the state, 5; the last
         // three bytes form the 24-bit value 16777215, divided by 3600.
         EXPECT_DOUBLE_EQ(m.socAh, 1.0);
         EXPECT_DOUBLE_EQ(m.effectiveCapacity, -1.0);
         EXPECT_EQ(m.batteryState, 5);
         EXPECT_EQ(m.dodWh, 16777215 / 3600.0);
         EXPECT_DOUBLE_EQ(m.dodWh, 4660.3375);
       }},
      {"nine-bit Wh ignores the upper seven bits",
       0x0C,
       {0xFF, 0xFF, 0x00, 0x02, 0x10, 0x27, 0x50, 0x46},
       8,
       [](const AmporaImpl& m) {
         // Only the low nine bits count, in units of 128: 0xFFFF keeps 511, and 511 × 128 = 65408,
         // divided by 3600; 0x0200 keeps 0. Then 0x2710 = 10000 gives 10.0 and 0x4650 = 18000
         // gives 18.0.
         EXPECT_EQ(m.cycleMinDodWh, 65408 / 3600.0);
         EXPECT_EQ(m.cycleMaxDodWh, 0.0);
         EXPECT_DOUBLE_EQ(m.cycleStartingV, 10.0);
         EXPECT_DOUBLE_EQ(m.ratedCapacity, 18.0);
       }},
      {"match dod in Ah is unsigned in frame 0x0E",
       0x0E,
       {0xFF, 0xFF, 0x01, 0x00, 0xCF, 0x07, 0x00, 0x00},
       8,
       [](const AmporaImpl& m) {
         // 0xFFFF unsigned gives 65.535, 0x0001 gives 0.001, and 0x07CF = 1999 ms truncates to 1
         // s.
         EXPECT_DOUBLE_EQ(m.matchStartDodAh, 65.535);
         EXPECT_DOUBLE_EQ(m.matchEndDodAh, 0.001);
         EXPECT_EQ(m.matchActiveTime, 1u);
       }},
      {"match dod in Ah is signed in frame 0x03",
       0x03,
       {0xFF, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00},
       8,
       [](const AmporaImpl& m) {
         // Here the third pair, 0xFFFF, is read signed as -1, giving -0.001.
         EXPECT_DOUBLE_EQ(m.matchMinV, 65.535);
         EXPECT_DOUBLE_EQ(m.matchMaxV, 0.001);
         EXPECT_DOUBLE_EQ(m.matchMinDodAh, -0.001);
         EXPECT_DOUBLE_EQ(m.matchMaxDodAh, 0.002);
       }},
      {"milliseconds truncate to whole seconds",
       0x0A,
       {0xCF, 0x07, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00},
       8,
       [](const AmporaImpl& m) {
         // 1999 ms truncates to 1 s, and 2000 ms gives 2 s.
         EXPECT_EQ(m.cycleChargeTime, 1u);
         EXPECT_EQ(m.cycleDischargeTime, 2u);
       }},
      {"rms currents are unsigned",
       0x06,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0x00},
       8,
       [](const AmporaImpl& m) {
         // 0xFFFFFFFF read unsigned at 0.001 per unit gives 4294967.295.
         EXPECT_DOUBLE_EQ(m.matchRmsI, 4294967.295);
         EXPECT_DOUBLE_EQ(m.cycleRmsI, 1.0);
       }},
      {"cycle currents are signed 32-bit",
       0x08,
       {0x18, 0xFC, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0x00},
       8,
       [](const AmporaImpl& m) {
         EXPECT_DOUBLE_EQ(m.cycleMinI, -1.0);
         EXPECT_DOUBLE_EQ(m.cycleMaxI, 1.0);
       }},
      {"age, capacity and cycle count",
       0x01,
       {0x78, 0x56, 0x34, 0x12, 0x50, 0x46, 0xFF, 0xFF},
       8,
       [](const AmporaImpl& m) {
         // The age keeps the raw 32-bit value, 0x4650 = 18000 gives 18.0, and 0xFFFF gives 65535
         // cycles.
         EXPECT_EQ(m.batteryAge, 0x12345678u);
         EXPECT_DOUBLE_EQ(m.capacity, 18.0);
         EXPECT_EQ(m.cycleCount, 65535u);
       }},
      {"calibration is raw",
       0x0B,
       {0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF},
       8,
       [](const AmporaImpl& m) {
         EXPECT_EQ(m.calCurrentOffset, 0x80000001u);
         EXPECT_EQ(m.calCurrentGain, 0xFFFFFFFFu);
       }},
      {"match Wh, starting voltage and manufacturer",
       0x0D,
       {0x01, 0x00, 0xFF, 0x01, 0xE8, 0x03, 0xFF, 0x77},
       8,
       [](const AmporaImpl& m) {
         // 0x0001 gives 1 × 128 / 3600 and 0x01FF gives 511 × 128 / 3600; 0x03E8 gives 1.0;
         // manufacturer 255 comes from byte 6 alone.
         EXPECT_EQ(m.matchStartDodWh, 128 / 3600.0);
         EXPECT_EQ(m.matchEndDodWh, (511 * 128) / 3600.0);
         EXPECT_DOUBLE_EQ(m.matchStartingV, 1.0);
         EXPECT_EQ(m.manufacturerId, 255);
       }},
      {"a frame of length 7 changes nothing",
       0x00,
       {0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       7,
       [](const AmporaImpl& m) {
         // A length below 8 leaves the frame undecoded, even though all eight bytes were copied
         // in.
         EXPECT_EQ(m.current, 0.0);
         EXPECT_EQ(m.voltage, 0.0);
         EXPECT_EQ(m.dodAh, 0.0);
       }},
      {"a frame of length 0 changes nothing",
       0x0B,
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
       0,
       [](const AmporaImpl& m) {
         EXPECT_EQ(m.calCurrentOffset, 0u);
         EXPECT_EQ(m.calCurrentGain, 0u);
       }},
  };
  // Each case addresses its own monitor, so the frames of one case cannot feed another.
  int32_t deviceNumber = 1;
  for (const DecodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    AmporaImpl fresh{flashUtil, &FakeClock};
    fresh.deviceNumber = deviceNumber++;
    CANFrameRecord frame;
    frame.id = BatteryFrameId(c.frameNumber, fresh.deviceNumber);
    frame.length = c.length;
    // All eight bytes are copied whatever c.length says, so the two length cases test the check on
    // frame.length alone.
    std::memcpy(frame.data, c.bytes.data(), c.bytes.size());
    StoreReceivedFrame(frame);
    // The fixture set fakeNowNs to kStartNs, so this first Execute polls both groups.
    fresh.Execute();
    c.check(fresh);
  }
}

TEST_F(BatteryPolling, NicknameHeadWithoutTailKeepsTheLaterBytes) {
  monitor.deviceNumber = 40;
  std::memcpy(monitor.nickname, "abcdefghijk", 12);
  // Frame 0x0F carries nickname bytes 0 to 7; with no tail frame, bytes 8 to 11 keep what they
  // held.
  ReceiveStatusFrame(40, 0x0F, {'N', 'E', 'W', 'N', 'A', 'M', 'E', 'S'});
  monitor.Execute();
  EXPECT_EQ(std::string(monitor.nickname, 12), std::string("NEWNAMESijk\0", 12));

  // The tail frame fills bytes 8-10, zeroes byte 11 and ignores its bytes 3-7.
  monitor.nickname[11] = 'Z';
  ReceiveStatusFrame(40, 0x10, {'x', 'y', 'z', 'P', 'Q', 'R', 'S', 'T'});
  // After 1000 ms both groups are due again, so the stored head frame is decoded once more along
  // with the new tail.
  fakeNowNs += 1000 * kMs;
  monitor.Execute();
  EXPECT_EQ(std::string(monitor.nickname, 12), std::string("NEWNAMESxyz\0", 12));
}

TEST_F(BatteryPolling, TheNewestFrameIsDecodedAgainAtEveryPoll) {
  monitor.deviceNumber = 41;
  ReceiveStatusFrame(41, 0x00, {0xE8, 0x03, 0, 0, 0, 0, 0, 0});
  ReceiveStatusFrame(41, 0x0B, {7, 0, 0, 0, 9, 0, 0, 0});
  monitor.Execute();
  // Overwriting the fields between polls shows the second poll decodes the same stored frames
  // again; 1000 ms lets the slow calibration frame be due as well.
  monitor.current = 99.0;
  monitor.calCurrentOffset = 99;
  fakeNowNs += 1000 * kMs;
  monitor.Execute();
  EXPECT_DOUBLE_EQ(monitor.current, 1.0);
  EXPECT_EQ(monitor.calCurrentOffset, 7u);
}

TEST_F(BatteryPolling, FramesOfAnotherDeviceNumberAreNotRead) {
  monitor.deviceNumber = 42;
  // The frame is stored under device 43, so the monitor at 42 never reads it.
  ReceiveStatusFrame(43, 0x00, {0xE8, 0x03, 0, 0, 0, 0, 0, 0});
  monitor.Execute();
  EXPECT_EQ(monitor.current, 0.0);
}

// Fast group: frame 0x00 (current); slow group: frame 0x0B (calibration offset).
class BatteryPollRates : public BatteryPolling {
 protected:
  void SetUp() override {
    BatteryPolling::SetUp();
    monitor.deviceNumber = 50;
  }
  // Both frames carry the same value in byte 0, so each group's last decoded frame is visible.
  void Send(uint8_t value) {
    ReceiveStatusFrame(50, 0x00, {value, 0, 0, 0, 0, 0, 0, 0});
    ReceiveStatusFrame(50, 0x0B, {value, 0, 0, 0, 0, 0, 0, 0});
  }
  void ExecuteAt(int64_t ns) {
    fakeNowNs = ns;
    monitor.Execute();
  }
  // Undoes the 0.001 scaling, so value 1 in the frame reads back as 1.0.
  double FastValue() const { return monitor.current * 1000.0; }
  uint32_t SlowValue() const { return monitor.calCurrentOffset; }
};

TEST_F(BatteryPollRates, FirstCallReadsBothGroupsAndStoresThePollTimes) {
  Send(1);
  ExecuteAt(kStartNs);
  EXPECT_DOUBLE_EQ(FastValue(), 1.0);
  EXPECT_EQ(SlowValue(), 1u);
  EXPECT_EQ(monitor.lastFastPollNs, kStartNs);
  EXPECT_EQ(monitor.lastSlowPollNs, kStartNs);
}

TEST_F(BatteryPollRates, EachGroupWaitsForItsOwnInterval) {
  Send(1);
  ExecuteAt(kStartNs);

  Send(2);
  // After 5 ms neither 10 ms nor 1000 ms has passed, so the values from Send(1) stay and the poll
  // times do not move.
  ExecuteAt(kStartNs + 5 * kMs);  // neither group is due
  EXPECT_DOUBLE_EQ(FastValue(), 1.0);
  EXPECT_EQ(SlowValue(), 1u);
  EXPECT_EQ(monitor.lastFastPollNs, kStartNs);

  ExecuteAt(kStartNs + 10 * kMs);  // exactly 10 ms: the fast group only
  EXPECT_DOUBLE_EQ(FastValue(), 2.0);
  EXPECT_EQ(SlowValue(), 1u);

  Send(3);
  ExecuteAt(kStartNs + 999 * kMs);  // a little under a second: still only the fast group
  EXPECT_DOUBLE_EQ(FastValue(), 3.0);
  EXPECT_EQ(SlowValue(), 1u);

  Send(4);
  ExecuteAt(kStartNs + 1000 * kMs);  // slow is due though fast is not (1 ms since the last)
  EXPECT_DOUBLE_EQ(FastValue(), 3.0);
  EXPECT_EQ(SlowValue(), 4u);
  // Fast was last polled at 999 ms, only 1 ms before, so its time stays. Slow was last polled at 0
  // ms, 1000 ms before, so it is due exactly at the boundary, as fast was at 10 ms.
  EXPECT_EQ(monitor.lastFastPollNs, kStartNs + 999 * kMs);
  EXPECT_EQ(monitor.lastSlowPollNs, kStartNs + 1000 * kMs);
}

TEST_F(BatteryPolling, ExecuteAllocatesNothing) {
  monitor.deviceNumber = 61;
  // Frames 0x00 to 0x10 for device 61, all with bytes 1 to 8, so every lookup finds a frame.
  for (uint8_t n = 0; n <= 0x10; ++n) ReceiveStatusFrame(61, n, {1, 2, 3, 4, 5, 6, 7, 8});
  // Counting starts here, after the frames are stored, so only allocations made inside Execute
  // count.
  const AllocationCounter counter;
  monitor.Execute();  // both groups, every frame found
  fakeNowNs += 1000 * kMs;
  monitor.Execute();
  EXPECT_EQ(counter.Count(), 0);
  // The nickname joins head 0x0F bytes 1 to 8 and tail 0x10 bytes 1 to 3, with byte 11 zero, so it
  // reads as an eleven-byte C string.
  EXPECT_STREQ(monitor.nickname, "\x01\x02\x03\x04\x05\x06\x07\x08\x01\x02\x03");
}

TEST_F(BatteryPolling, WithoutFramesTheRecordKeepsItsInitialValues) {
  monitor.deviceNumber = 60;
  // No frames are stored for device 60, so Execute leaves every default from program load.
  monitor.Execute();
  EXPECT_EQ(monitor.manufacturerId, 4);
  EXPECT_EQ(monitor.batteryState, 0);
  EXPECT_EQ(monitor.deviceType.load(), 0x130u);
  EXPECT_EQ(monitor.nickname[0], 0);
  EXPECT_EQ(monitor.voltage, 0.0);
}

}  // namespace
}  // namespace ztk::test
