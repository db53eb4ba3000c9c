#pragma once

#include <cstdint>
#include <initializer_list>

#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace ztk::test {

// The monotonic clock the monitor under test reads; a test moves it by hand.
inline int64_t fakeNowNs = 0;
inline int64_t FakeClock() {
  return fakeNowNs;
}

// Puts a status frame of the monitor into the frame store as if the adapter had received it.
inline void ReceiveStatusFrame(int32_t deviceNumber, uint8_t frameNumber,
                               std::initializer_list<uint8_t> bytes, uint8_t length = 8) {
  CANFrameRecord frame;
  frame.id = BatteryFrameId(frameNumber, deviceNumber);
  frame.messageType = 2;
  frame.length = length;
  uint8_t i = 0;
  for (uint8_t b : bytes) frame.data[i++] = b;
  StoreReceivedFrame(frame);
}

inline constexpr int64_t kMs = 1'000'000;
// Far enough from 0 that the first poll of a fresh monitor is due, as with the steady clock.
inline constexpr int64_t kStartNs = 5'000 * kMs;

}  // namespace ztk::test
