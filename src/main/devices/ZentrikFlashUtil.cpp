// The device manager's life and its discovery thread: announcements in, device list out.
#include "ZentrikFlashUtil.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "devices/firmware/FirmwareCatalogue.h"
#include "driver/CANServices.h"
#include "wpi/raw_ostream.h"

namespace ztk {

namespace {

// An announcement: device type 31, manufacturer 11, API numbers 4 to 7, any device number.
constexpr uint32_t kAnnouncementMask = 0x1FFFFF00;
constexpr uint32_t kAnnouncementId = 0x1F0B0100;
constexpr uint8_t kAnnouncementLength = 8;

// A record stays present through this many aging passes after its last announcement.
constexpr uint16_t kPresentAgingPasses = 40;
constexpr auto kIdleSleep = std::chrono::milliseconds(100);

struct ConsoleTypeName {
  uint32_t deviceType;
  std::string_view name;
};

constexpr ConsoleTypeName kConsoleTypeNames[] = {
    {0x123, "Ferrox Motor"},   {0x124, "Ferrox Motor"},   {0x110, "Time-of-Flight"},
    {0x111, "Time-of-Flight"}, {0x112, "Time-of-Flight"}, {0x311, "Time-of-Flight"},
    {kTypeAmpora, "Ampora"},
};

bool IsAnnouncement(const CANFrameRecord& frame) {
  return frame.length == kAnnouncementLength && (frame.id & kAnnouncementMask) == kAnnouncementId;
}

uint32_t LittleEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

DeviceRecord DecodeAnnouncement(const CANFrameRecord& frame) {
  DeviceRecord record;
  record.serialNumber = LittleEndian(&frame.data[1], 3);
  record.deviceType = LittleEndian(&frame.data[4], 2);
  record.firmwareVersion = LittleEndian(&frame.data[6], 2);
  const FirmwareImage* image = FindFirmwareImage(record.deviceType);
  record.latestVersion = image != nullptr ? image->version : 0;
  record.idlePasses = 0;
  record.present = 1;
  record.deviceNumber = static_cast<uint8_t>(frame.id);
  return record;
}

// One write, so that a line never interleaves with the flash thread's console lines.
void WriteFoundDeviceLine(const DeviceRecord& record) {
  const auto known =
      std::ranges::find(kConsoleTypeNames, record.deviceType, &ConsoleTypeName::deviceType);
  if (known != std::end(kConsoleTypeNames)) {
    wpi::errs().print("Found ZTK Device: {}, serial number:{}\n", known->name, record.serialNumber);
  } else {
    wpi::errs().print("Found ZTK Device: 0x{:X}, serial number:{}\n", record.deviceType,
                      record.serialNumber);
  }
}

}  // namespace

ZentrikFlashUtil::ZentrikFlashUtil() {
  // Started only once every field exists: the thread reads devices and devicesLock at once.
  discoveryThread = std::thread([this] { DiscoveryLoop(); });
}

ZentrikFlashUtil::~ZentrikFlashUtil() {
  stopDiscovery = true;
  discoveryThread.join();
  if (flashThread && flashThread->joinable()) flashThread->join();
}

void ZentrikFlashUtil::DiscoveryLoop() {
  while (!stopDiscovery) {
    if (const auto frame = TakeReceivedFrame()) {
      // No sleep while frames wait: the next pass follows at once.
      if (IsAnnouncement(*frame)) RecordAnnouncement(*frame);
      continue;
    }
    AgeDevices();
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kIdleSleep);
  }
}

void ZentrikFlashUtil::RecordAnnouncement(const CANFrameRecord& frame) {
  const DeviceRecord record = DecodeAnnouncement(frame);
  if (RefreshOrAppend(record)) WriteFoundDeviceLine(record);
}

bool ZentrikFlashUtil::RefreshOrAppend(const DeviceRecord& record) {
  std::lock_guard lock(devicesLock);
  const auto known = std::ranges::find_if(devices, [&record](const DeviceRecord& listed) {
    return listed.deviceType == record.deviceType && listed.serialNumber == record.serialNumber;
  });
  if (known != devices.end()) {
    *known = record;
    return false;
  }
  devices.push_back(record);
  return true;
}

void ZentrikFlashUtil::AgeDevices() {
  std::lock_guard lock(devicesLock);
  for (DeviceRecord& record : devices) {
    if (record.idlePasses < kPresentAgingPasses) {
      record.present = 1;
      ++record.idlePasses;
    } else {
      record.present = 0;
    }
  }
}

}  // namespace ztk
