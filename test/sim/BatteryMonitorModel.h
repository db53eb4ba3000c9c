#pragma once
// A battery monitor on the simulated bus: it announces itself (device type 0x130), sends the
// status frames a test chooses and records the frames addressed to it (select frames on the
// device-command identifier and its configuration frames 0x20 to 0x23), in order of arrival.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "AnnouncingDevice.h"
#include "DeviceModel.h"
#include "ModelSettings.h"
#include "SimulatedBus.h"

namespace ztk::sim {

struct BatteryMonitorSettings {
  uint8_t deviceNumber = 0;
  uint32_t serialNumber = 12345;
  uint16_t firmwareVersion = 215;
  // Zero: announces only on Announce().
  std::chrono::milliseconds period{0};
  // Status values sent once when the model starts in the peer (none in-process).
  bool sendStatus = false;
  uint16_t voltageMv = 12600;
  uint8_t state = 5;
  uint8_t manufacturerId = 4;

  // From "device=N,serial=N,firmware=N,period=MS,mv=N,state=N,mfg=N"; every key optional.
  // Throws std::invalid_argument on a bad or unknown key.
  static BatteryMonitorSettings Parse(const ModelSettings& settings);
};

class BatteryMonitorModel : public DeviceModel {
 public:
  static constexpr uint16_t kDeviceType = 0x130;

  BatteryMonitorModel(BusSide& bus, BatteryMonitorSettings settings);
  BatteryMonitorModel(BusSide& bus, uint8_t deviceNumber)
      : BatteryMonitorModel(bus, BatteryMonitorSettings{.deviceNumber = deviceNumber}) {}

  void Announce();
  void SendStatusFrame(uint8_t frameNumber, const std::array<uint8_t, 8>& bytes,
                       uint8_t length = 8);

  // Waits until at least count frames have been received, up to timeout; returns them all.
  std::vector<BusFrame> WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;
  std::vector<BusFrame> Received() const;

 private:
  struct Heard;  // shared with the bus handler, which may outlive the model
  void SendDefaultStatus();

  BusSide& bus_;
  const BatteryMonitorSettings settings_;
  std::shared_ptr<Heard> heard_;
  AnnouncingDevice announcer_;
};

}  // namespace ztk::sim
