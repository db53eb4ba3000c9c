#pragma once
// A device that announces itself on the bus at a fixed rate and records the device commands
// addressed to it (its serial number and type).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "DeviceModel.h"
#include "ModelSettings.h"
#include "SimulatedBus.h"

namespace ztk::sim {

struct AnnouncingDeviceSettings {
  uint16_t deviceType = 0x123;
  uint32_t serialNumber = 1;  // 24 bits
  uint16_t firmwareVersion = 100;
  uint8_t deviceNumber = 0;  // bits 7-0 of the announcement identifier
  // Zero: no announcements of its own; only AnnounceOnce puts one on the bus.
  std::chrono::milliseconds period{100};

  // From "type=N,serial=N,firmware=N,device=N,period=MS"; every key optional. Throws
  // std::invalid_argument on a bad or unknown key.
  static AnnouncingDeviceSettings Parse(const ModelSettings& settings);
};

inline constexpr uint32_t kAnnouncementBaseId = 0x1F0B0100;
inline constexpr uint32_t kDeviceCommandFrameId = 0x1F0B03FF;

// The announcement frame of a device with these settings.
BusFrame AnnouncementFrame(const AnnouncingDeviceSettings& settings);

class AnnouncingDevice : public DeviceModel {
 public:
  // Announces at once, then every period, until destroyed or StopAnnouncing.
  AnnouncingDevice(BusSide& bus, AnnouncingDeviceSettings settings);
  ~AnnouncingDevice() override;
  AnnouncingDevice(const AnnouncingDevice&) = delete;
  AnnouncingDevice& operator=(const AnnouncingDevice&) = delete;

  void AnnounceOnce();
  // The device falls silent (and stays listed by the program as absent).
  void StopAnnouncing();

  // Device commands (frames to 0x1F0B03FF) whose bytes 1-5 carry this device's serial number
  // and type, in order of arrival.
  std::vector<BusFrame> ReceivedCommands() const;
  // Waits up to timeout for the count-th command (1 is the first) and returns it.
  std::optional<BusFrame> WaitForCommand(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Heard;  // shared with the bus handler, which may outlive the device
  void Announce();

  BusSide& bus_;
  AnnouncingDeviceSettings settings_;
  std::shared_ptr<Heard> heard_;
  std::mutex stopLock_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread announcer_;
};

}  // namespace ztk::sim
