// The candle operations over SocketCAN: the device list is the interfaces driven by gs_usb, the
// kernel driver of candle-compatible adapters, in interface-index order. Callers serialise every
// call, as the program does with its adapter lock.
#include <cstring>
#include <optional>
#include <vector>

#include "CanSocket.h"
#include "CandleApi.h"
#include "InterfaceSetUp.h"
#include "SocketCanInterfaces.h"

namespace {

using platform::can::CanInterface;
using platform::can::CanSocket;
using platform::can::InterfaceSetUp;

constexpr uint8_t kMaxDataBytes = 8;

struct CandleList {
  std::vector<CanInterface> interfaces;
};

// One device handed out by candle_dev_get; it lives until candle_dev_close. Opening it notes
// its interface's state, before the program sets the bit rate and starts the channel.
struct CandleDevice {
  CanInterface interface;
  std::optional<InterfaceSetUp> setUp;
  std::optional<CanSocket> socket;
};

CandleList* AsList(candle_list_handle list) {
  return static_cast<CandleList*>(list);
}
CandleDevice* AsDevice(candle_handle device) {
  return static_cast<CandleDevice*>(device);
}

InterfaceSetUp* SetUpOf(candle_handle device) {
  CandleDevice* opened = AsDevice(device);
  if (opened == nullptr || !opened->setUp) return nullptr;
  return &*opened->setUp;
}

CanSocket* OpenSocketOf(candle_handle device) {
  CandleDevice* opened = AsDevice(device);
  if (opened == nullptr || !opened->socket) return nullptr;
  return &*opened->socket;
}

}  // namespace

extern "C" {

bool candle_list_scan(candle_list_handle* list) {
  auto* scanned = new CandleList;
  if (platform::can::KernelHasCanSockets()) {
    scanned->interfaces =
        platform::can::FindCanInterfaces(platform::can::kSysfsRoot, platform::can::kCandleDriver);
  }
  *list = scanned;
  return true;
}

bool candle_list_free(candle_list_handle list) {
  delete AsList(list);
  return true;
}

bool candle_list_length(candle_list_handle list, uint8_t* length) {
  const size_t count = AsList(list)->interfaces.size();
  *length = static_cast<uint8_t>(count < UINT8_MAX ? count : UINT8_MAX);
  return true;
}

bool candle_dev_get(candle_list_handle list, uint8_t index, candle_handle* device) {
  const auto& interfaces = AsList(list)->interfaces;
  if (index >= interfaces.size()) return false;
  *device = new CandleDevice{interfaces[index], std::nullopt, std::nullopt};
  return true;
}

bool candle_dev_open(candle_handle device) {
  CandleDevice* opening = AsDevice(device);
  if (opening == nullptr) return false;
  if (!opening->setUp) {
    opening->setUp.emplace(platform::can::SystemInterfaceConfiguration::Instance(),
                           opening->interface);
  }
  opening->socket = CanSocket::Open(opening->interface);
  return opening->socket.has_value();
}

bool candle_dev_close(candle_handle device) {
  // A device closed without its channel stopped is still left as it was found.
  if (InterfaceSetUp* setUp = SetUpOf(device)) setUp->Restore();
  delete AsDevice(device);
  return true;
}

bool candle_channel_set_bitrate(candle_handle device, uint8_t /*channel*/, uint32_t bitrate) {
  InterfaceSetUp* setUp = SetUpOf(device);
  return setUp != nullptr && setUp->SetBitrate(bitrate);
}

bool candle_channel_start(candle_handle device, uint8_t /*channel*/, uint32_t /*flags*/) {
  InterfaceSetUp* setUp = SetUpOf(device);
  return setUp != nullptr && setUp->Start();
}

bool candle_channel_stop(candle_handle device, uint8_t /*channel*/) {
  InterfaceSetUp* setUp = SetUpOf(device);
  if (setUp == nullptr) return false;
  setUp->Restore();
  return true;
}

// SocketCAN codes the identifier's flag bits as the candle record does (bit 31 extended, bit 30
// remote request, bit 29 error), so the identifier passes through unchanged both ways.
bool candle_frame_send(candle_handle device, uint8_t /*channel*/, candle_frame_t* frame,
                       bool /*waitSend*/, uint32_t timeoutMs) {
  CanSocket* socket = OpenSocketOf(device);
  if (socket == nullptr) return false;
  can_frame outgoing{};
  outgoing.can_id = frame->identifier;
  outgoing.len = frame->length < kMaxDataBytes ? frame->length : kMaxDataBytes;
  std::memcpy(outgoing.data, frame->data, sizeof(outgoing.data));
  return socket->Send(outgoing, std::chrono::milliseconds(timeoutMs));
}

bool candle_frame_read(candle_handle device, candle_frame_t* frame, uint32_t /*timeoutMs*/) {
  CanSocket* socket = OpenSocketOf(device);
  if (socket == nullptr) return false;
  can_frame incoming{};
  if (!socket->Receive(incoming)) return false;
  *frame = candle_frame_t{};
  frame->identifier = incoming.can_id;
  frame->length = incoming.len;
  std::memcpy(frame->data, incoming.data, sizeof(frame->data));
  // The adapter's 32-bit microsecond counter, which wraps.
  frame->timestampUs = static_cast<uint32_t>(socket->SinceOpen().count());
  return true;
}

uint32_t candle_frame_id(candle_frame_t* frame) {
  return frame->identifier & (candle_frame_is_extended_id(frame) ? CAN_EFF_MASK : CAN_SFF_MASK);
}

bool candle_frame_is_extended_id(candle_frame_t* frame) {
  return (frame->identifier & CAN_EFF_FLAG) != 0;
}

uint8_t candle_frame_dlc(candle_frame_t* frame) {
  return frame->length;
}

uint32_t candle_frame_timestamp_us(candle_frame_t* frame) {
  return frame->timestampUs;
}

}  // extern "C"
