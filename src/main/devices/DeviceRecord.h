#pragma once

#include <cstdint>

namespace ztk {

// One device of the device list, identified by (deviceType, serialNumber); copied whole.
struct DeviceRecord {
  uint32_t deviceType = 0;
  uint32_t serialNumber = 0;     // 24 bits used
  uint32_t firmwareVersion = 0;  // hundredths: 215 reads 2.15
  uint32_t latestVersion = 0;    // version of the catalogue image for deviceType, 0 when none
  uint16_t idlePasses = 0;       // aging passes since the last announcement, 0 to 40
  uint8_t present = 0;           // 1 while on the bus, 0 once fallen silent
  uint8_t deviceNumber = 0;      // bits 7-0 of the last announcement's identifier

  bool operator==(const DeviceRecord&) const = default;
};

// Device type codes the program knows by name.
inline constexpr uint32_t kTypeAmpora = 0x130;

}  // namespace ztk
