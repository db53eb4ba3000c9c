// Discovery throughput against the bus's frame rate, and the receive backlog while the bus is
// saturated. Prints figures and ratios; asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>

#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace {

using Clock = std::chrono::steady_clock;

// Extended frames with 8 data bytes at 1 Mbit/s, stuff bits included: about 7,600 a second.
constexpr double kBusFramesPerSecond = 7600;
constexpr uint32_t kAnnouncementBase = 0x1F0B0100;
constexpr uint32_t kTrackedSerial = 4242;

ztk::CANFrameRecord Announcement(uint32_t serialNumber, uint16_t firmwareVersion) {
  ztk::CANFrameRecord frame;
  frame.id = kAnnouncementBase | 5;
  frame.length = 8;
  const uint8_t bytes[8] = {0,
                            static_cast<uint8_t>(serialNumber),
                            static_cast<uint8_t>(serialNumber >> 8),
                            static_cast<uint8_t>(serialNumber >> 16),
                            0x30,
                            0x01,
                            static_cast<uint8_t>(firmwareVersion),
                            static_cast<uint8_t>(firmwareVersion >> 8)};
  std::copy(std::begin(bytes), std::end(bytes), frame.data);
  return frame;
}

// A battery status frame: what most of a busy bus carries.
ztk::CANFrameRecord StatusFrame(uint64_t sequence) {
  ztk::CANFrameRecord frame;
  frame.id = 0x0A0B0000 | static_cast<uint32_t>(sequence % 17) << 8 | 5;
  frame.length = 8;
  return frame;
}

// One frame in eight is an announcement of one of four devices.
ztk::CANFrameRecord MixedFrame(uint64_t sequence) {
  if (sequence % 8 != 7) return StatusFrame(sequence);
  return Announcement(kTrackedSerial + static_cast<uint32_t>(sequence / 8 % 4),
                      static_cast<uint16_t>(sequence / 8));
}

std::optional<ztk::DeviceRecord> Find(ztk::ZentrikFlashUtil& flashUtil, uint32_t serialNumber) {
  std::lock_guard lock(flashUtil.devicesLock);
  for (const ztk::DeviceRecord& record : flashUtil.devices)
    if (record.serialNumber == serialNumber) return record;
  return std::nullopt;
}

void WaitForDevice(ztk::ZentrikFlashUtil& flashUtil, uint32_t serialNumber) {
  while (!Find(flashUtil, serialNumber)) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Frames queued before the thread starts: how fast DiscoveryLoop takes and classifies them.
void MeasureThroughput() {
  constexpr uint64_t kFrames = 2'000'000;
  for (uint64_t i = 0; i < kFrames; ++i) ztk::StoreReceivedFrame(MixedFrame(i));
  ztk::StoreReceivedFrame(Announcement(1, 0));  // listed once everything before it is handled

  const auto start = Clock::now();
  ztk::ZentrikFlashUtil flashUtil;
  WaitForDevice(flashUtil, 1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double framesPerSecond = static_cast<double>(kFrames + 1) / seconds;
  std::printf("discovery throughput: %.0f frames/s (%llu frames in %.3f s)\n", framesPerSecond,
              static_cast<unsigned long long>(kFrames + 1), seconds);
  std::printf("  ratio to the saturated bus (%.0f frames/s): %.0fx\n", kBusFramesPerSecond,
              framesPerSecond / kBusFramesPerSecond);
}

// The bus saturated for a few seconds, stored in 1 ms drains as the pump does. The tracked
// device's firmware version counts the announcements handled, so produced minus handled is the
// backlog (to within the frames between two announcements).
void MeasureSaturatedBacklog() {
  constexpr auto kRun = std::chrono::seconds(3);
  constexpr uint64_t kBacklogOneSleep = 760;  // frames a 100 ms sleep lets in
  constexpr uint64_t kCountEvery = 32;        // one announcement in this many frames
  std::atomic<uint64_t> produced{0};
  std::atomic<bool> done{false};

  ztk::ZentrikFlashUtil flashUtil;
  std::thread pump([&] {
    const auto start = Clock::now();
    while (Clock::now() - start < kRun) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due = static_cast<uint64_t>(elapsed * kBusFramesPerSecond);
      for (uint64_t i = produced; i < due; ++i) {
        ztk::StoreReceivedFrame(
            i % kCountEvery == kCountEvery - 1
                ? Announcement(kTrackedSerial, static_cast<uint16_t>(i / kCountEvery))
                : StatusFrame(i));
        produced = i + 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });

  uint64_t maxBacklog = 0;
  int drains = 0;
  bool high = false;
  double drainMsTotal = 0;
  Clock::time_point lastHigh;
  while (!done) {
    const uint64_t sent = produced;
    const auto tracked = Find(flashUtil, kTrackedSerial);
    const uint64_t handled = tracked ? (tracked->firmwareVersion + 1) * kCountEvery : 0;
    const uint64_t backlog = sent > handled ? sent - handled : 0;
    maxBacklog = std::max(maxBacklog, backlog);
    // A drain: from the last sample with at least half a sleep's backlog to the first with
    // none left beyond the counting resolution.
    if (backlog >= kBacklogOneSleep / 2) {
      high = true;
      lastHigh = Clock::now();
    } else if (high && backlog <= kCountEvery) {
      high = false;
      ++drains;
      drainMsTotal += std::chrono::duration<double, std::milli>(Clock::now() - lastHigh).count();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  pump.join();
  std::printf("saturated bus for %lld s: %llu frames stored\n",
              static_cast<long long>(kRun.count()),
              static_cast<unsigned long long>(produced.load()));
  std::printf("  largest backlog: %llu frames, %.2f of one 100 ms sleep's %llu\n",
              static_cast<unsigned long long>(maxBacklog),
              static_cast<double>(maxBacklog) / kBacklogOneSleep,
              static_cast<unsigned long long>(kBacklogOneSleep));
  std::printf(
      "  backlogs drained: %d (about %lld sleeps), mean drain %.2f ms (sampled every 0.2 ms)\n",
      drains, static_cast<long long>(kRun / std::chrono::milliseconds(100)),
      drains > 0 ? drainMsTotal / drains : 0.0);
}

}  // namespace

int main() {
  MeasureThroughput();
  MeasureSaturatedBacklog();
  return 0;
}
