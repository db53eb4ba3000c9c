#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ztk {

class ZentrikFlashUtil;

// A body that somebody runs from time to time; it owns no thread and no timer.
class PeriodicTask {
 public:
  virtual void Execute() = 0;
  virtual ~PeriodicTask() = default;
};

// A clock that never goes back, in nanoseconds. Injectable so that the poll rates can be shown
// without sleeping.
using MonotonicClock = int64_t (*)();
int64_t SteadyClockNs();

// Seed of the battery record's XXH32 hash; a receiver needs it to verify the hash.
inline constexpr uint32_t stateHashSeed = 0x5A544B31;

// Frames of the battery monitor: 0x0A0B0000 | (n << 8) | deviceNumber.
inline constexpr uint32_t kBatteryFrameBase = 0x0A0B0000;
inline constexpr uint32_t BatteryFrameId(uint8_t frameNumber, int32_t deviceNumber) {
  return kBatteryFrameBase | (uint32_t{frameNumber} << 8) | static_cast<uint32_t>(deviceNumber);
}

// The battery monitor: polls its status frames into the battery record, builds the JSON record
// and sends its configuration commands. Touched only by the event-loop thread, except the three
// identity copies, which are atomics.
class AmporaImpl : public PeriodicTask {
 public:
  constexpr explicit AmporaImpl(const ZentrikFlashUtil& flashUtil,
                                MonotonicClock clock = &SteadyClockNs)
      : flashUtil_(flashUtil), clock_(clock) {}
  ~AmporaImpl() override = default;
  AmporaImpl(const AmporaImpl&) = delete;
  AmporaImpl& operator=(const AmporaImpl&) = delete;

  // Reads the status frames that are due: the fast group at most every 10 ms, the slow group at
  // most every second. Sends nothing and allocates nothing.
  void Execute() override;

  // The battery state record: event members, "ampora_data" and its hash.
  std::string GetStateJson();
  std::string GetStateName() const;

  // Configuration commands: each refreshes the identity, sends the select frame, then its frames.
  void SetNickname(std::string_view name);
  void SetManufacturer(uint8_t manufacturerId);
  void SetCalibration(uint32_t offset, uint32_t gain);
  void SetBatteryInfo(double capacityAh, uint32_t ageSeconds, uint16_t cycles);
  void ResetMonitor();
  void SetDisplayInverted(uint8_t inverted);

  // The battery record, in its declaration order.
  int32_t deviceNumber = 0;
  uint32_t calCurrentOffset = 0;
  uint32_t calCurrentGain = 0;
  char nickname[12] = {};
  int32_t manufacturerId = 4;
  uint32_t batteryAge = 0;
  uint32_t cycleCount = 0;
  double ratedCapacity = 0;
  int32_t batteryState = 0;
  double capacity = 0;
  double effectiveCapacity = 0;
  double voltage = 0;
  double current = 0;
  double dodAh = 0;
  double dodWh = 0;
  double socAh = 0;
  double cycleMinV = 0;
  double cycleMaxV = 0;
  double cycleMinI = 0;
  double cycleMaxI = 0;
  double cycleStartingV = 0;
  double cycleRmsI = 0;
  double cycleMinDodAh = 0;
  double cycleMaxDodAh = 0;
  uint32_t cycleChargeTime = 0;
  uint32_t cycleDischargeTime = 0;
  double cycleMinDodWh = 0;
  double cycleMaxDodWh = 0;
  double matchMinV = 0;
  double matchMaxV = 0;
  double matchMinI = 0;
  double matchMaxI = 0;
  double matchStartingV = 0;
  double matchRmsI = 0;
  double matchMinDodAh = 0;
  double matchMaxDodAh = 0;
  uint32_t matchChargeTime = 0;
  uint32_t matchDischargeTime = 0;
  uint32_t matchActiveTime = 0;
  double matchStartDodAh = 0;
  double matchStartDodWh = 0;
  double matchEndDodAh = 0;
  double matchEndDodWh = 0;
  std::atomic<uint32_t> firmwareVersion{0};
  std::atomic<uint32_t> serialNumber{0};
  std::atomic<uint32_t> deviceType{0x130};
  int64_t lastFastPollNs = 0;
  int64_t lastSlowPollNs = 0;

 private:
  void PollSlowFrames();
  void PollStatusFrame(uint8_t frameNumber);
  // The newest frame n, when it is usable: received, status 0 and 8 bytes long.
  bool ReadStatusFrame(uint8_t frameNumber, uint8_t (&data)[8]) const;
  void DecodeStatusFrame(uint8_t frameNumber, const uint8_t* data);

  void RefreshIdentity();
  void SendSelectFrame();
  void SendConfigurationFrame(uint8_t frameNumber, const uint8_t* data, uint8_t length) const;
  // Frame 0x21 up to and including one setting's byte; the bytes before it are left unchanged.
  void SendSetting(uint8_t value, uint8_t length);

  const ZentrikFlashUtil& flashUtil_;
  MonotonicClock clock_;
};

}  // namespace ztk
