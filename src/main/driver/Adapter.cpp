/*
 * Drives one CAN adapter for the whole program. OpenAdapter tries a candle device first, falls
 * back to PCAN-Basic, and records which one opened in adapterKind. ReadAdapterFrame,
 * WriteAdapterFrame and CloseAdapter switch on that kind, and when no adapter opened they report
 * no frame or do nothing. Frames go out with extended identifiers and come back as CANFrameRecord
 * using the PCAN message-type codes, whichever adapter delivered them. All state is touched under
 * adapterLock.
 */
#include "Adapter.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "CandleApi.h"
#include "PcanBasicApi.h"

namespace ztk {

namespace {

// PCAN-Basic: the first USB channel at 1 Mbit/s.
constexpr PcanChannel kPcanChannel = 0x51;
constexpr uint16_t kPcanBitrate1Mbit = 0x0014;
constexpr PcanStatus kPcanOk = 0;
// These codes are also written into frames read from candle, so messageType has one encoding for
// both adapters.
constexpr uint8_t kPcanStandardMessage = 0;
constexpr uint8_t kPcanExtendedMessage = 2;

// candle: device 0 of the list, its channel 0, at 1 Mbit/s.
constexpr uint8_t kCandleDeviceIndex = 0;
constexpr uint8_t kCandleChannel = 0;
constexpr uint32_t kCandleBitrate = 1000000;
constexpr uint32_t kCandleStartFlags = 0x10;
// OR-ed into every candle identifier sent, so candle frames go out extended like the PCAN ones.
constexpr uint32_t kCandleExtendedIdFlag = 0x80000000;
constexpr uint32_t kCandleSendTimeoutMs = 1000;
constexpr uint32_t kCandleReadTimeoutMs = 0;
constexpr uint32_t kMicrosPerMilli = 1000;

// Every call into either library happens under adapterLock; adapterKind and candleDevice are
// only touched under it.
std::mutex adapterLock;
AdapterKind adapterKind = AdapterKind::kNone;
candle_handle candleDevice = nullptr;

void WriteConsoleLine(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// Opens device 0 of the candle list and starts its channel; false leaves the adapter closed.
bool OpenCandleDevice() {
  candle_list_handle list = nullptr;
  // A failed scan returns at once, without calling candle_list_free.
  if (!candle_list_scan(&list)) return false;
  uint8_t count = 0;
  bool opened = false;
  // An empty list (count 0) goes straight to freeing the list and returns false, so OpenAdapter
  // goes on to try PCAN.
  if (candle_list_length(list, &count) && count >= 1) {
    candle_handle device = nullptr;
    // A device the list does not deliver counts as one that failed to open.
    if (candle_dev_get(list, kCandleDeviceIndex, &device) && device != nullptr &&
        candle_dev_open(device)) {
      WriteConsoleLine("Found Candle compatible CAN device\n");
      // Once the device is open it is the program's adapter, whatever these two report.
      candle_channel_set_bitrate(device, kCandleChannel, kCandleBitrate);
      candle_channel_start(device, kCandleChannel, kCandleStartFlags);
      candleDevice = device;
      opened = true;
    }
  }
  // The list is freed once the scan has succeeded, but the opened device handle lives on in
  // candleDevice.
  candle_list_free(list);
  return opened;
}

// Both readers are entered holding adapterLock and release it after the library calls.
bool ReadPcanFrame(std::unique_lock<std::mutex>& lock, CANFrameRecord& frame) {
  PcanMessage message{};
  PcanTimestamp timestamp{};
  const bool read = pcan_read(kPcanChannel, &message, &timestamp) == kPcanOk;
  // Released before the copy, so a writer on another thread waits only for the library call.
  lock.unlock();
  if (!read) return false;
  frame.id = message.id;
  frame.messageType = message.messageType;
  frame.length = message.length;
  // All 8 data bytes are copied, whatever length says.
  std::memcpy(frame.data, message.data, sizeof(frame.data));
  frame.timestampMs = timestamp.millis;
  frame.millisOverflow = timestamp.millisOverflow;
  frame.micros = timestamp.micros;
  return true;
}

bool ReadCandleFrame(std::unique_lock<std::mutex>& lock, CANFrameRecord& frame) {
  candle_frame_t received{};
  // On a failed read the lock is still held here; the unique_lock in ReadAdapterFrame releases it
  // on return.
  if (!candle_frame_read(candleDevice, &received, kCandleReadTimeoutMs)) return false;
  const uint32_t id = candle_frame_id(&received);
  const bool extended = candle_frame_is_extended_id(&received);
  const uint8_t length = candle_frame_dlc(&received);
  const uint32_t timestampUs = candle_frame_timestamp_us(&received);
  // received is local, so its data bytes can still be copied after unlocking.
  lock.unlock();
  frame.id = id;
  frame.messageType = extended ? kPcanExtendedMessage : kPcanStandardMessage;
  frame.length = length;
  std::memcpy(frame.data, received.data, sizeof(frame.data));
  // Truncated to whole milliseconds: 2500999 us gives 2500 ms. millisOverflow and micros are left
  // as the caller had them.
  frame.timestampMs = timestampUs / kMicrosPerMilli;
  return true;
}

}  // namespace

void OpenAdapter() {
  std::lock_guard lock(adapterLock);
  if (OpenCandleDevice()) {
    adapterKind = AdapterKind::kCandle;
    return;
  }
  if (pcan_initialize(kPcanChannel, kPcanBitrate1Mbit, 0, 0, 0) == kPcanOk) {
    adapterKind = AdapterKind::kPcan;
    WriteConsoleLine("Found PEAK PCAN compatible CAN device\n");
  } else {
    // adapterKind stays kNone, so later reads report no frame and writes are dropped.
    WriteConsoleLine("No compatible CAN interface detected\n");
  }
}

bool ReadAdapterFrame(CANFrameRecord& frame) {
  std::unique_lock lock(adapterLock);
  switch (adapterKind) {
    case AdapterKind::kPcan:
      return ReadPcanFrame(lock, frame);
    case AdapterKind::kCandle:
      return ReadCandleFrame(lock, frame);
    case AdapterKind::kNone:
      break;
  }
  return false;
}

void WriteAdapterFrame(uint32_t id, uint8_t length, const uint8_t data[8]) {
  std::lock_guard lock(adapterLock);
  switch (adapterKind) {
    case AdapterKind::kPcan: {
      PcanMessage message{};
      message.id = id;
      message.messageType = kPcanExtendedMessage;
      message.length = length;
      // Eight bytes are always copied, so data must hold 8 bytes even when length is shorter.
      std::memcpy(message.data, data, sizeof(message.data));
      pcan_write(kPcanChannel, &message);
      break;
    }
    case AdapterKind::kCandle: {
      candle_frame_t frame{};
      frame.identifier = id | kCandleExtendedIdFlag;
      frame.length = length;
      frame.channel = kCandleChannel;
      frame.flags = 0;
      std::memcpy(frame.data, data, sizeof(frame.data));
      // The send may wait up to kCandleSendTimeoutMs with adapterLock held, and readers on other
      // threads wait with it.
      candle_frame_send(candleDevice, kCandleChannel, &frame, true, kCandleSendTimeoutMs);
      break;
    }
    case AdapterKind::kNone:
      break;
  }
}

void CloseAdapter() {
  std::lock_guard lock(adapterLock);
  switch (adapterKind) {
    case AdapterKind::kPcan:
      pcan_uninitialize(kPcanChannel);
      break;
    case AdapterKind::kCandle:
      candle_channel_stop(candleDevice, kCandleChannel);
      candle_dev_close(candleDevice);
      candleDevice = nullptr;
      break;
    case AdapterKind::kNone:
      break;
  }
  // Reset on every path, so a second CloseAdapter reaches the kNone case and does nothing.
  adapterKind = AdapterKind::kNone;
}

}  // namespace ztk
