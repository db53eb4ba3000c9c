#pragma once

#include <cstdint>

namespace ztk {

// Identifiers of the device manager's frames: device type 31, manufacturer 11.
inline constexpr uint32_t kDeviceCommandId = 0x1F0B03FF;  // commands, all devices
inline constexpr uint32_t kFlashResponseId = 0x1F0B02FF;  // the devices' flashing answers
inline constexpr uint32_t kFlashDataId = 0x1F0B04FF;      // firmware data frames

// Command codes of the DeviceCommandFrame.
enum class DeviceCommand : uint8_t {
  kProgrammingRequest = 0x02,
  kErase = 0x03,
  kProgramBlock = 0x04,
  kComplete = 0x06,
  kSelect = 0x0A,
  kChangeDeviceNumber = 0x0C,
  kIdentify = 0x0D,
};

// A command frame: code, serial number (24-bit LE), device type (16-bit LE), then the command's
// own bytes; exactly as long as its bytes.
struct DeviceCommandFrame {
  uint8_t bytes[8] = {};
  uint8_t length = 0;

  static DeviceCommandFrame Addressed(DeviceCommand code, uint32_t serialNumber,
                                      uint32_t deviceType) {
    DeviceCommandFrame frame;
    frame.Append(static_cast<uint8_t>(code));
    frame.Append(static_cast<uint8_t>(serialNumber));
    frame.Append(static_cast<uint8_t>(serialNumber >> 8));
    frame.Append(static_cast<uint8_t>(serialNumber >> 16));
    frame.Append(static_cast<uint8_t>(deviceType));
    frame.Append(static_cast<uint8_t>(deviceType >> 8));
    return frame;
  }

  void Append(uint8_t value) { bytes[length++] = value; }
};

// Sends the frame to kDeviceCommandId through SendCANFrame.
void SendDeviceCommand(const DeviceCommandFrame& frame);

}  // namespace ztk
