#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "SimulatedBus.h"

namespace ztk::sim {

// A battery monitor on the simulated bus: it announces itself, sends the status frames a test
// chooses and records the frames addressed to it (select frames on the device-command identifier
// and its configuration frames 0x20 to 0x23), in the order they arrive.
class BatteryMonitorModel {
 public:
  static constexpr uint32_t kDeviceType = 0x130;

  BatteryMonitorModel(BusSide& bus, uint8_t deviceNumber, uint32_t serialNumber = 12345,
                      uint16_t firmwareVersion = 215);
  BatteryMonitorModel(const BatteryMonitorModel&) = delete;
  BatteryMonitorModel& operator=(const BatteryMonitorModel&) = delete;

  // The announcement the device manager lists it by.
  void Announce();
  void SendStatusFrame(uint8_t frameNumber, const std::array<uint8_t, 8>& bytes,
                       uint8_t length = 8);

  // Waits until at least count frames have been received, up to timeout; returns them all.
  std::vector<BusFrame> WaitForReceived(size_t count, std::chrono::milliseconds timeout);
  std::vector<BusFrame> Received() const;

  uint8_t deviceNumber() const { return deviceNumber_; }
  uint32_t serialNumber() const { return serialNumber_; }

 private:
  void OnProgramFrame(const BusFrame& frame);

  BusSide& bus_;
  const uint8_t deviceNumber_;
  const uint32_t serialNumber_;
  const uint16_t firmwareVersion_;
  mutable std::mutex receivedLock_;
  std::condition_variable receivedChanged_;
  std::vector<BusFrame> received_;
};

}  // namespace ztk::sim
