// Raw received frames, through the frame store, into device discovery and the battery monitor's
// status decoding and JSON record: no frame may crash either reader, the record must stay one
// valid JSON text whose hash covers its data object, and the device list must keep one record
// per device.
//
// Input: byte 0 is the battery monitor's device number (sign-extended, so negative numbers are
// tried too); then records of 11 bytes, each one received frame:
//   bytes 0-1  little-endian selector: bit 15 clear, a battery frame number in bits 12-8
//              (0x00 to 0x1F, status frames and beyond); bit 15 set, identifier
//              0x1F0B0000 | bits 9-0 (announcements, flash replies and their neighbours)
//   byte 2     length as the adapter reports it (0 to 255; only 0 to 8 are real)
//   bytes 3-10 data
// A byte string's identifiers stay in a bounded set, because the newest-frame table keeps every
// identifier it has ever seen.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <xxhash.h>

#include "JsonCheck.h"
#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace {

constexpr size_t kFrameRecordSize = 11;
// The device list is cut back past this size, so that a long run does not slow down on it.
constexpr size_t kMaxListedDevices = 1024;
// Inputs come faster than a sanitized discovery thread takes frames: every so many inputs we
// wait until it has caught up, so the queue stays bounded. Not after every input, because an
// empty queue puts the thread to sleep for 100 ms.
constexpr uint32_t kInputsBetweenCatchUps = 256;
constexpr uint32_t kSentinelType = 0xFFFF;
constexpr uint32_t kSentinelSerial = 0xFFFFFF;
constexpr auto kCatchUpPatience = std::chrono::seconds(10);

int64_t fakeNowNs = 0;
int64_t FakeClock() {
  return fakeNowNs;
}

struct Program {
  ztk::ZentrikFlashUtil flashUtil;
  ztk::AmporaImpl batteryMonitor{flashUtil, &FakeClock};
};

Program& TheProgram() {
  // Built at the first input, so it goes before the frame store at exit: its discovery thread
  // must be joined while the queue it reads still exists.
  static Program program;
  return program;
}

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "frame fuzzer: %s\n%.*s\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

ztk::CANFrameRecord FrameFrom(const uint8_t* bytes, int32_t deviceNumber) {
  ztk::CANFrameRecord frame;
  uint16_t selector = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  if ((selector & 0x8000) == 0) {
    frame.id = ztk::BatteryFrameId(static_cast<uint8_t>((selector >> 8) & 0x1F), deviceNumber);
  } else {
    frame.id = 0x1F0B0000u | (selector & 0x3FFu);
  }
  frame.messageType = 2;
  frame.length = bytes[2];
  for (int i = 0; i < 8; ++i) frame.data[i] = bytes[3 + i];
  return frame;
}

void CheckStateJson(const std::string& json) {
  if (!ztk::fuzz::JsonCheck(json).IsOneValue()) Fail("the battery record is not JSON", json);
  constexpr std::string_view kDataKey = "\"ampora_data\":";
  constexpr std::string_view kHashKey = ",\"hash\":\"";
  size_t dataBegin = json.find(kDataKey);
  if (dataBegin == std::string::npos) Fail("the battery record has no data object", json);
  dataBegin += kDataKey.size();
  size_t dataEnd = ztk::fuzz::JsonCheck(json).Value(dataBegin);
  if (dataEnd == std::string::npos || json.compare(dataEnd, kHashKey.size(), kHashKey) != 0) {
    Fail("the hash does not follow the data object", json);
  }
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08x",
                XXH32(json.data() + dataBegin, dataEnd - dataBegin, ztk::stateHashSeed));
  if (json.compare(dataEnd + kHashKey.size(), 8, expected) != 0) {
    Fail("the hash is not that of the data object", json);
  }
}

ztk::CANFrameRecord SentinelAnnouncement(uint16_t marker) {
  ztk::CANFrameRecord frame;
  frame.id = 0x1F0B0100;
  frame.messageType = 2;
  frame.length = 8;
  const uint8_t data[8] = {0,
                           0xFF,
                           0xFF,
                           0xFF,
                           0xFF,
                           0xFF,
                           static_cast<uint8_t>(marker),
                           static_cast<uint8_t>(marker >> 8)};
  std::copy(std::begin(data), std::end(data), frame.data);
  return frame;
}

// Queues an announcement with a fresh marker behind everything stored, and waits until the
// discovery thread has recorded it.
void WaitForDiscoveryToCatchUp(ztk::ZentrikFlashUtil& flashUtil) {
  static uint16_t marker = 0;
  ++marker;
  ztk::StoreReceivedFrame(SentinelAnnouncement(marker));
  const auto deadline = std::chrono::steady_clock::now() + kCatchUpPatience;
  for (;;) {
    {
      std::lock_guard lock(flashUtil.devicesLock);
      for (const ztk::DeviceRecord& record : flashUtil.devices) {
        if (record.deviceType == kSentinelType && record.serialNumber == kSentinelSerial &&
            record.firmwareVersion == marker) {
          return;
        }
      }
    }
    if (std::chrono::steady_clock::now() > deadline) Fail("discovery stopped taking frames", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CheckDeviceList(ztk::ZentrikFlashUtil& flashUtil) {
  std::lock_guard lock(flashUtil.devicesLock);
  auto& devices = flashUtil.devices;
  std::unordered_set<uint64_t> listed;
  for (size_t i = 0; i < devices.size(); ++i) {
    const ztk::DeviceRecord& record = devices[i];
    if (record.serialNumber > 0xFFFFFF || record.deviceType > 0xFFFF ||
        record.firmwareVersion > 0xFFFF || record.idlePasses > 40 || record.present > 1) {
      Fail("a device record holds a value no announcement gives", "");
    }
    if (!listed.insert(uint64_t{record.deviceType} << 32 | record.serialNumber).second) {
      Fail("two records for one device", "");
    }
  }
  if (devices.size() > kMaxListedDevices) devices.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Program& program = TheProgram();
  ztk::AmporaImpl& batteryMonitor = program.batteryMonitor;
  batteryMonitor.deviceNumber = static_cast<int8_t>(data[0]);

  for (size_t at = 1; at + kFrameRecordSize <= size; at += kFrameRecordSize) {
    ztk::StoreReceivedFrame(FrameFrom(data + at, batteryMonitor.deviceNumber));
  }

  // Both poll groups are due on every input.
  fakeNowNs += 2'000'000'000;
  batteryMonitor.Execute();
  CheckStateJson(batteryMonitor.GetStateJson());
  static uint32_t inputs = 0;
  if (++inputs % kInputsBetweenCatchUps == 0) WaitForDiscoveryToCatchUp(program.flashUtil);
  CheckDeviceList(program.flashUtil);
  return 0;
}
