// Commands to single devices outside a firmware update, and the battery monitor's record search.
#include <algorithm>

#include "DeviceCommandFrame.h"
#include "ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace ztk {

void SendDeviceCommand(const DeviceCommandFrame& frame) {
  int32_t status = 0;
  SendCANFrame(kDeviceCommandId, frame.bytes, frame.length, 0, &status);
}

void ZentrikFlashUtil::IdentifyDevice(uint32_t deviceType, uint32_t serialNumber) {
  SendDeviceCommand(
      DeviceCommandFrame::Addressed(DeviceCommand::kIdentify, serialNumber, deviceType));
}

void ZentrikFlashUtil::ChangeDeviceId(uint32_t deviceType, uint32_t serialNumber,
                                      uint8_t newDeviceNumber) {
  {
    std::lock_guard lock(devicesLock);
    const auto known = std::ranges::find_if(devices, [&](const DeviceRecord& listed) {
      return listed.deviceType == deviceType && listed.serialNumber == serialNumber;
    });
    if (known == devices.end()) return;
    known->deviceNumber = newDeviceNumber;
  }
  // Sent after the lock is released: a send may block for as long as the adapter takes.
  DeviceCommandFrame frame =
      DeviceCommandFrame::Addressed(DeviceCommand::kChangeDeviceNumber, serialNumber, deviceType);
  frame.Append(newDeviceNumber);
  SendDeviceCommand(frame);
}

std::optional<DeviceRecord> ZentrikFlashUtil::FindBatteryMonitor(uint8_t deviceNumber) const {
  std::lock_guard lock(devicesLock);
  const auto found = std::ranges::find_if(devices, [deviceNumber](const DeviceRecord& listed) {
    return listed.deviceType == kTypeAmpora && listed.deviceNumber == deviceNumber &&
           listed.present != 0;
  });
  if (found == devices.end()) return std::nullopt;
  return *found;
}

}  // namespace ztk
