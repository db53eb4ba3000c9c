// The candle and PCAN-Basic operations of the test program, over the simulated bus. The bus is
// named by the environment: ZTK_SIMBUS_CANDLE makes the candle list hold one device,
// ZTK_SIMBUS_PCAN stands for PCAN-Basic channel 0x51. This file is the only code of either
// program that reads the environment. Every call comes under the program's adapter lock, so the
// layer keeps no lock of its own.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CandleApi.h"
#include "PcanBasicApi.h"
#include "ProgramBusLink.h"

namespace {

using ztk::sim::BusFrame;
using ztk::sim::kExtendedIdFlag;
using ztk::sim::kExtendedIdMask;
using ztk::sim::kStandardIdMask;
using ztk::sim::ProgramBusLink;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kCandleBusVariable = "ZTK_SIMBUS_CANDLE";
constexpr const char* kPcanBusVariable = "ZTK_SIMBUS_PCAN";
constexpr PcanChannel kPcanUsbChannel1 = 0x51;
constexpr uint8_t kPcanStandardMessage = 0;
constexpr uint8_t kPcanExtendedMessage = 2;

// Status values of our PCAN-Basic stand-in; the program only tells 0 from the rest.
constexpr PcanStatus kPcanOk = 0;
constexpr PcanStatus kPcanReceiveQueueEmpty = 0x20;
constexpr PcanStatus kPcanIllegalData = 0x20000;
constexpr PcanStatus kPcanNoHardware = 0x1400;
constexpr PcanStatus kPcanNotInitialised = 0x40000;
constexpr PcanStatus kPcanTransmitFailed = 0x1;

std::string BusAddress(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? std::string(value) : std::string();
}

// One adapter: its bus connection and the clock its receive stamps count from.
struct SimulatedAdapter {
  std::string busAddress;
  ProgramBusLink link;
  SteadyClock::time_point openedAt;
  bool open = false;

  bool Open() {
    open = link.Connect(busAddress);
    openedAt = SteadyClock::now();
    return open;
  }
  void Close() {
    link.Close();
    open = false;
  }
  uint64_t MicrosSinceOpen() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - openedAt)
            .count());
  }
};

// The adapter library's own state, as a loaded library would hold it.
SimulatedAdapter candleDevice;
SimulatedAdapter pcanChannel;

struct CandleList {
  uint8_t length = 0;
};

bool IsCandleDevice(candle_handle device) {
  return device == &candleDevice;
}

}  // namespace

extern "C" {

bool candle_list_scan(candle_list_handle* list) {
  if (!list) return false;
  auto* scanned = new CandleList;
  candleDevice.busAddress = BusAddress(kCandleBusVariable);
  scanned->length = candleDevice.busAddress.empty() ? 0 : 1;
  *list = scanned;
  return true;
}

bool candle_list_free(candle_list_handle list) {
  delete static_cast<CandleList*>(list);
  return true;
}

bool candle_list_length(candle_list_handle list, uint8_t* length) {
  if (!list || !length) return false;
  *length = static_cast<CandleList*>(list)->length;
  return true;
}

bool candle_dev_get(candle_list_handle list, uint8_t index, candle_handle* device) {
  if (!list || !device || index >= static_cast<CandleList*>(list)->length) return false;
  *device = &candleDevice;
  return true;
}

bool candle_dev_open(candle_handle device) {
  return IsCandleDevice(device) && candleDevice.Open();
}

bool candle_dev_close(candle_handle device) {
  if (!IsCandleDevice(device)) return false;
  candleDevice.Close();
  return true;
}

bool candle_channel_set_bitrate(candle_handle device, uint8_t channel, uint32_t /*bitrate*/) {
  return IsCandleDevice(device) && candleDevice.open && channel == 0;
}

bool candle_channel_start(candle_handle device, uint8_t channel, uint32_t /*flags*/) {
  return IsCandleDevice(device) && candleDevice.open && channel == 0;
}

bool candle_channel_stop(candle_handle device, uint8_t channel) {
  return IsCandleDevice(device) && candleDevice.open && channel == 0;
}

bool candle_frame_send(candle_handle device, uint8_t channel, candle_frame_t* frame,
                       bool /*waitSend*/, uint32_t /*timeoutMs*/) {
  if (!IsCandleDevice(device) || !candleDevice.open || channel != 0 || !frame) return false;
  BusFrame sent;
  sent.extended = (frame->identifier & kExtendedIdFlag) != 0;
  sent.id = frame->identifier & (sent.extended ? kExtendedIdMask : kStandardIdMask);
  sent.length = frame->length;
  std::memcpy(sent.data.data(), frame->data, sizeof(frame->data));
  return candleDevice.link.Send(sent);
}

bool candle_frame_read(candle_handle device, candle_frame_t* frame, uint32_t /*timeoutMs*/) {
  if (!IsCandleDevice(device) || !candleDevice.open || !frame) return false;
  auto received = candleDevice.link.Receive();
  if (!received) return false;
  *frame = candle_frame_t{};
  frame->identifier = received->id | (received->extended ? kExtendedIdFlag : 0);
  frame->length = received->length;
  std::memcpy(frame->data, received->data.data(), sizeof(frame->data));
  // The adapter's 32-bit microsecond counter, which wraps about every 71.6 minutes.
  frame->timestampUs = static_cast<uint32_t>(candleDevice.MicrosSinceOpen());
  return true;
}

uint32_t candle_frame_id(candle_frame_t* frame) {
  return frame->identifier &
         ((frame->identifier & kExtendedIdFlag) ? kExtendedIdMask : kStandardIdMask);
}

bool candle_frame_is_extended_id(candle_frame_t* frame) {
  return (frame->identifier & kExtendedIdFlag) != 0;
}

uint8_t candle_frame_dlc(candle_frame_t* frame) {
  return frame->length;
}

uint32_t candle_frame_timestamp_us(candle_frame_t* frame) {
  return frame->timestampUs;
}

PcanStatus pcan_initialize(PcanChannel channel, uint16_t /*bitrateCode*/, uint8_t /*hardwareType*/,
                           uint32_t /*ioPort*/, uint16_t /*interrupt*/) {
  if (channel != kPcanUsbChannel1) return kPcanNoHardware;
  pcanChannel.busAddress = BusAddress(kPcanBusVariable);
  if (pcanChannel.busAddress.empty() || !pcanChannel.Open()) return kPcanNoHardware;
  return kPcanOk;
}

PcanStatus pcan_uninitialize(PcanChannel channel) {
  if (channel != kPcanUsbChannel1 || !pcanChannel.open) return kPcanNotInitialised;
  pcanChannel.Close();
  return kPcanOk;
}

PcanStatus pcan_read(PcanChannel channel, PcanMessage* message, PcanTimestamp* timestamp) {
  if (channel != kPcanUsbChannel1 || !pcanChannel.open) return kPcanNotInitialised;
  if (!message || !timestamp) return kPcanIllegalData;
  auto received = pcanChannel.link.Receive();
  if (!received) return kPcanReceiveQueueEmpty;
  message->id = received->id;
  message->messageType = received->extended ? kPcanExtendedMessage : kPcanStandardMessage;
  message->length = received->length;
  std::memcpy(message->data, received->data.data(), sizeof(message->data));
  // The adapter's counters: milliseconds with their overflow count, and the microseconds
  // within the millisecond.
  uint64_t micros = pcanChannel.MicrosSinceOpen();
  uint64_t millis = micros / 1000;
  timestamp->millis = static_cast<uint32_t>(millis);
  timestamp->millisOverflow = static_cast<uint16_t>(millis >> 32);
  timestamp->micros = static_cast<uint16_t>(micros % 1000);
  return kPcanOk;
}

PcanStatus pcan_write(PcanChannel channel, PcanMessage* message) {
  if (channel != kPcanUsbChannel1 || !pcanChannel.open) return kPcanNotInitialised;
  if (!message || message->length > ztk::sim::kMaxFrameLength) return kPcanIllegalData;
  BusFrame sent;
  sent.extended = message->messageType == kPcanExtendedMessage;
  sent.id = message->id & (sent.extended ? kExtendedIdMask : kStandardIdMask);
  sent.length = message->length;
  std::memcpy(sent.data.data(), message->data, sizeof(message->data));
  return pcanChannel.link.Send(sent) ? kPcanOk : kPcanTransmitFailed;
}

}  // extern "C"
