// The program's web server with 64 listed devices and no bus, for the wrk comparison with
// nginx (bench/web/run.sh). Serves port 5812 until its standard input ends.
#include <cstdio>
#include <mutex>

#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "web/ZentrikHttpServer.h"

int main() {
  ztk::ZentrikFlashUtil flashUtil;
  ztk::AmporaImpl batteryMonitor{flashUtil};
  {
    std::lock_guard lock(flashUtil.devicesLock);
    constexpr uint32_t kTypes[] = {0x110, 0x111, 0x112, 0x311, 0x123, 0x124, 0x130, 0x2A5};
    for (uint32_t i = 0; i < 64; ++i) {
      ztk::DeviceRecord record;
      record.deviceType = kTypes[i % 8];
      record.serialNumber = 100000 + i * 7919;
      record.firmwareVersion = 100 + i;
      record.latestVersion = 145;
      record.present = 1;
      record.deviceNumber = static_cast<uint8_t>(i);
      flashUtil.devices.push_back(record);
    }
  }
  ztk::ZentrikHttpServer webServer{flashUtil, batteryMonitor};
  while (std::getchar() != EOF) {
  }
}
