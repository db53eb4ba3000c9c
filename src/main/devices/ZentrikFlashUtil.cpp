// Placeholder until discovery and the device commands land.
#include "ZentrikFlashUtil.h"

#include "DeviceCommandFrame.h"
#include "driver/CANServices.h"

namespace ztk {

ZentrikFlashUtil::ZentrikFlashUtil() : discoveryThread([this] { DiscoveryLoop(); }) {}

ZentrikFlashUtil::~ZentrikFlashUtil() {
  stopDiscovery = true;
  discoveryThread.join();
  if (flashThread) flashThread->join();
}

void ZentrikFlashUtil::DiscoveryLoop() {
  while (!stopDiscovery) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void ZentrikFlashUtil::IdentifyDevice(uint32_t, uint32_t) {}
void ZentrikFlashUtil::ChangeDeviceId(uint32_t, uint32_t, uint8_t) {}
std::optional<DeviceRecord> ZentrikFlashUtil::FindBatteryMonitor(uint8_t) const {
  return std::nullopt;
}

void SendDeviceCommand(const DeviceCommandFrame& frame) {
  int32_t status = 0;
  SendCANFrame(kDeviceCommandId, frame.bytes, frame.length, 0, &status);
}

}  // namespace ztk
