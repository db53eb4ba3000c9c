#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace ztk {

using test::WaitUntil;

inline void PrintTo(const DeviceRecord& r, std::ostream* out) {
  *out << std::hex << "{type 0x" << r.deviceType << std::dec << ", serial " << r.serialNumber
       << ", firmware " << r.firmwareVersion << ", latest " << r.latestVersion << ", idle "
       << r.idlePasses << ", present " << int{r.present} << ", number " << int{r.deviceNumber}
       << "}";
}

}  // namespace ztk

namespace ztk::test {

inline constexpr uint32_t kAnnouncementBase = 0x1F0B0100;

// A frame as the receive pump stores it.
inline CANFrameRecord Frame(uint32_t id, std::initializer_list<uint8_t> data) {
  CANFrameRecord frame;
  frame.id = id;
  frame.messageType = 2;
  for (uint8_t byte : data) frame.data[frame.length++] = byte;
  return frame;
}

inline CANFrameRecord Announcement(uint8_t deviceNumber, uint32_t deviceType, uint32_t serialNumber,
                                   uint32_t firmwareVersion) {
  return Frame(kAnnouncementBase | deviceNumber,
               {0, static_cast<uint8_t>(serialNumber), static_cast<uint8_t>(serialNumber >> 8),
                static_cast<uint8_t>(serialNumber >> 16), static_cast<uint8_t>(deviceType),
                static_cast<uint8_t>(deviceType >> 8), static_cast<uint8_t>(firmwareVersion),
                static_cast<uint8_t>(firmwareVersion >> 8)});
}

inline DeviceRecord Record(uint32_t deviceType, uint32_t serialNumber, uint32_t firmwareVersion,
                           uint32_t latestVersion, uint8_t deviceNumber) {
  return {deviceType, serialNumber, firmwareVersion, latestVersion, 0, 1, deviceNumber};
}

// Starts the device manager on an empty frame queue; frames stored before Start() are handled
// back to back, with no aging pass between them.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    while (TakeReceivedFrame()) {
    }
  }

  void Start() { flashUtil.emplace(); }

  std::vector<DeviceRecord> Devices() const {
    std::lock_guard lock(flashUtil->devicesLock);
    return flashUtil->devices;
  }

  std::optional<DeviceRecord> DeviceWithSerial(uint32_t serialNumber) const {
    for (const DeviceRecord& record : Devices())
      if (record.serialNumber == serialNumber) return record;
    return std::nullopt;
  }

  // Waits until the device with that serial number is listed, which shows that every frame
  // stored before its announcement has been handled.
  bool WaitForDevice(uint32_t serialNumber) {
    return WaitUntil([&] { return DeviceWithSerial(serialNumber).has_value(); });
  }

  // Records are compared without idlePasses where aging passes may already have run.
  static std::vector<DeviceRecord> WithoutIdlePasses(std::vector<DeviceRecord> records) {
    for (DeviceRecord& record : records) record.idlePasses = 0;
    return records;
  }

  std::optional<ZentrikFlashUtil> flashUtil;
};

}  // namespace ztk::test
