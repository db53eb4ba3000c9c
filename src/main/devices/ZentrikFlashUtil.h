#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "DeviceCommandFrame.h"
#include "DeviceRecord.h"
#include "driver/CANFrameRecord.h"
#include "firmware/FirmwareCatalogue.h"

namespace ztk {

// The device manager: keeps the device list from the devices' announcements (discovery thread),
// sends single-device commands and runs firmware updates (flash thread). One instance exists for
// the whole run; it owns its threads and is neither copied nor moved.
class ZentrikFlashUtil {
 public:
  // Starts the discovery thread; throws std::system_error when it cannot be started.
  ZentrikFlashUtil();
  // Stops and joins the discovery thread, then joins a set flash thread.
  ~ZentrikFlashUtil();
  ZentrikFlashUtil(const ZentrikFlashUtil&) = delete;
  ZentrikFlashUtil& operator=(const ZentrikFlashUtil&) = delete;

  // Device commands.
  void IdentifyDevice(uint32_t deviceType, uint32_t serialNumber);
  void ChangeDeviceId(uint32_t deviceType, uint32_t serialNumber, uint8_t newDeviceNumber);
  std::optional<DeviceRecord> FindBatteryMonitor(uint8_t deviceNumber) const;

  // Firmware update.
  void StartFlash(uint32_t deviceType, uint32_t serialNumber);
  int32_t GetFlashProgress() const;
  int32_t WaitForResponse(uint8_t expectedCode);
  void FlashDevice();

  // Fields in the order of the data model. The device page reads flashState and joins and
  // clears flashThread; it copies devices under devicesLock.
  uint32_t requestAttempts = 4;
  uint32_t responseTimeoutMs = 2000;
  std::atomic<int32_t> flashProgress{0};
  std::atomic<int32_t> flashState{0};  // 0 idle, 1 running, 2 done, 3 failed
  std::atomic<bool> stopDiscovery{false};
  std::optional<std::thread> flashThread;
  std::thread discoveryThread;
  std::vector<DeviceRecord> devices;
  uint32_t burstFrames = 16;
  uint32_t flashPageSize = 4096;
  uint32_t eraseReplyBit7 = 0;
  uint32_t eraseReplyBit6 = 0;
  uint32_t targetSerial = 0;
  uint32_t targetType = 0;
  mutable std::mutex devicesLock;

 private:
  void DiscoveryLoop();

  // Discovery helpers.
  void RecordAnnouncement(const CANFrameRecord& frame);
  // Refreshes the record of the same (deviceType, serialNumber) in place, or appends it; true
  // when it was appended.
  bool RefreshOrAppend(const DeviceRecord& record);
  void AgeDevices();

  // Firmware update helpers.
  // The flash thread's body: FlashDevice under the handler that turns any error into state 3.
  void RunFlashThread();
  // The result of an answer from the target with code and byte 6; stores what an accepted
  // answer carries.
  int32_t TakeAnswer(uint8_t code, uint8_t parameter, uint8_t expectedCode);
  // One request step: sends command and waits for expectedCode, up to requestAttempts times;
  // throws with refusedMessage at a refusal, with timeoutMessage when no attempt is answered.
  void RequestStep(const DeviceCommandFrame& command, uint8_t expectedCode,
                   const char* refusedMessage, const char* timeoutMessage);
  // Programs one catalogue block page piece by page piece; done counts acknowledged bytes.
  void ProgramBlock(const FlashBlock& block, uint32_t totalBytes, uint32_t& done);
  // Block request for at most 1792 bytes at address, then their bursts.
  void ProgramSubBlock(uint32_t address, const uint8_t* bytes, uint32_t length, uint32_t totalBytes,
                       uint32_t& done);
  // Sends one burst (up to requestAttempts times) until its status is accepted.
  void SendBurstUntilAccepted(const uint8_t* bytes, uint32_t count);
};

}  // namespace ztk
