// Cost of one battery poll and one JSON record against the dashboard's one request a second.
// Prints figures and ratios; asserts nothing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace {

using Clock = std::chrono::steady_clock;

// The monitor is given BenchClock as its clock, so the lambdas below move time in fixed steps
// instead of waiting.
int64_t benchNowNs = 0;
int64_t BenchClock() {
  return benchNowNs;
}

constexpr int32_t kDeviceNumber = 5;
constexpr int kRounds = 20000;
constexpr double kRequestIntervalNs = 1e9;

void ReceiveAllStatusFrames() {
  // Frame numbers 0 through 0x10, each with distinct bytes: frame 2 holds 0x43 to 0x4A.
  for (uint32_t n = 0; n <= 0x10; ++n) {
    ztk::CANFrameRecord frame;
    frame.id = ztk::BatteryFrameId(static_cast<uint8_t>(n), kDeviceNumber);
    frame.length = 8;
    for (uint8_t i = 0; i < 8; ++i) frame.data[i] = static_cast<uint8_t>(0x41 + n + i);
    ztk::StoreReceivedFrame(frame);
  }
}

// Times kRounds calls together and divides, so loop and lambda overhead, including the clock step,
// are counted in each figure.
template <typename Body>
double NanosecondsPerCall(Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) body();
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
         kRounds;
}

}  // namespace

int main() {
  ztk::ZentrikFlashUtil flashUtil;
  ztk::AmporaImpl monitor{flashUtil, &BenchClock};
  monitor.deviceNumber = kDeviceNumber;
  // Stored once before timing, so the loops time polling alone, not storing.
  ReceiveAllStatusFrames();

  // Every call a second later: both groups, all sixteen frames.
  const double fullPollNs = NanosecondsPerCall([&] {
    benchNowNs += 1'000'000'000;
    monitor.Execute();
  });
  // Calls 1 ms apart: rate-limited, mostly nothing read.
  const double limitedPollNs = NanosecondsPerCall([&] {
    benchNowNs += 1'000'000;
    monitor.Execute();
  });
  // Summed over every round and divided by kRounds when printed, giving the mean record size.
  size_t recordBytes = 0;
  const double jsonNs = NanosecondsPerCall([&] { recordBytes += monitor.GetStateJson().size(); });

  std::printf("battery: full poll (16 frames)     %8.0f ns\n", fullPollNs);
  std::printf("battery: rate-limited poll          %8.0f ns (full/limited %.1f)\n", limitedPollNs,
              fullPollNs / limitedPollNs);
  std::printf("battery: JSON record (%zu bytes)   %8.0f ns\n", recordBytes / kRounds, jsonNs);
  // The share of each one-second request interval spent on one poll and one record: 20,000 ns plus
  // 5,000 ns gives 2.50e-05.
  std::printf("battery: poll + record per request interval of 1 s: %.2e\n",
              (fullPollNs + jsonNs) / kRequestIntervalNs);
  return 0;
}
