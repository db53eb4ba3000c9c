// Wall time of a full firmware update of each catalogue image against a device that answers at
// once, beside the floor the dialogue itself sets on a bus where frames take no time: every
// request and every burst waits at least until the first 10 ms poll. Also what a 1 Mbit/s bus
// would add for the data frames' time on the wire. Prints figures and ratios; asserts nothing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "FlashDeviceModel.h"
#include "SimulatedBus.h"
#include "devices/ZentrikFlashUtil.h"
#include "devices/firmware/FirmwareCatalogue.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPollSeconds = 0.010;
constexpr double kBitSeconds = 1e-6;  // 1 Mbit/s
// An extended data frame: 67 bits of framing and interframe space plus 8 per data byte;
// worst-case stuffing adds one bit per four of the 54 + 8n stuffed bits.
double FrameBits(uint32_t dataBytes, bool worstStuffing) {
  const uint32_t stuffed = 54 + 8 * dataBytes;
  return 67 + 8 * dataBytes + (worstStuffing ? (stuffed - 1) / 4 : 0);
}

// The mean length of a 10 ms sleep on this machine now: on a loaded machine the scheduler's
// lateness alone lifts every poll above 10 ms, and that is not the update's own cost.
double MeanPollSleepSeconds() {
  constexpr int kSleeps = 100;
  const auto start = Clock::now();
  for (int i = 0; i < kSleeps; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::chrono::duration<double>(Clock::now() - start).count() / kSleeps;
}

struct Case {
  uint32_t deviceType;
  const char* name;
};

}  // namespace

int main() {
  constexpr uint32_t kSerial = 12345;
  const Case cases[] = {{0x130, "entry 1 (0x130)"}, {0x110, "entry 2 (0x110)"},
                        {0x111, "entry 3 (0x111)"}, {0x112, "entry 4 (0x112)"},
                        {0x124, "entry 5 (0x124)"}, {0x123, "entry 6 (0x123)"}};
  std::printf("Full update, page 4096, 16 frames per burst, device answering at once\n");
  std::printf("%-16s %8s %6s %6s %9s %9s %7s %8s %9s %9s\n", "image", "bytes", "reqs", "bursts",
              "wall s", "floor s", "ratio", "vs sleep", "wire s", "worst s");
  double wallTotal = 0;
  double floorTotal = 0;
  double sleptFloorTotal = 0;
  for (const Case& c : cases) {
    ztk::sim::SimulatedBus bus;
    ztk::sim::FlashDeviceModel model(bus, kSerial, c.deviceType,
                                     {.burstFrames = 16, .answerDelay = {}});
    ztk::ZentrikFlashUtil util;
    const auto start = Clock::now();
    util.StartFlash(c.deviceType, kSerial);
    util.flashThread->join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (util.flashState != 2 || !model.Faults().empty()) {
      std::printf("%-16s update failed\n", c.name);
      return 1;
    }
    const size_t requests = model.Commands().size();
    const size_t bursts = model.Bursts().size();
    double wire = 0;
    double worst = 0;
    for (const auto& burst : model.Bursts()) {
      for (uint8_t length : burst.frameLengths) {
        wire += FrameBits(length, false) * kBitSeconds;
        worst += FrameBits(length, true) * kBitSeconds;
      }
    }
    const double steps = static_cast<double>(requests + bursts);
    const double floor = steps * kPollSeconds;
    const double sleptFloor = steps * MeanPollSleepSeconds();
    wallTotal += wall;
    floorTotal += floor;
    sleptFloorTotal += sleptFloor;
    std::printf("%-16s %8u %6zu %6zu %9.3f %9.3f %7.4f %8.4f %9.3f %9.3f\n", c.name,
                ztk::FindFirmwareImage(c.deviceType)->totalBytes, requests, bursts, wall, floor,
                wall / floor, wall / sleptFloor, wire, worst);
  }
  std::printf(
      "all six: wall %.3f s, floor %.3f s, ratio %.4f (target <= 1.05); against the "
      "measured 10 ms sleep %.4f\n",
      wallTotal, floorTotal, wallTotal / floorTotal, wallTotal / sleptFloorTotal);
  return 0;
}
