// The PCAN-Basic operations over SocketCAN: channel 0x51, the first USB channel, is the first
// interface driven by peak_usb. Callers serialise every call, as the program does with its
// adapter lock.
#include <chrono>
#include <cstring>
#include <optional>

#include "CanSocket.h"
#include "InterfaceSetUp.h"
#include "PcanBasicApi.h"
#include "SocketCanInterfaces.h"

namespace {

using platform::can::CanSocket;
using platform::can::InterfaceSetUp;

constexpr PcanChannel kFirstUsbChannel = 0x51;
constexpr uint16_t kBitrateCode1Mbit = 0x0014;
constexpr uint32_t kBitrate1Mbit = 1000000;
constexpr uint8_t kStandardMessage = 0;
constexpr uint8_t kExtendedMessage = 2;
constexpr uint8_t kMaxDataBytes = 8;

// Our own status codes; the program only tells 0 from the rest.
constexpr PcanStatus kStatusOk = 0;
constexpr PcanStatus kStatusTransmitFailed = 0x1;
constexpr PcanStatus kStatusNothingReceived = 0x20;
constexpr PcanStatus kStatusNoInterface = 0x1000;
constexpr PcanStatus kStatusNotInitialised = 0x40000;
constexpr PcanStatus kStatusUnsupported = 0x8000000;

// A full transmit queue is waited out only briefly: the caller holds the adapter lock that the
// receive pump needs as well.
constexpr std::chrono::milliseconds kWritePatience{3};

struct OpenChannel {
  InterfaceSetUp setUp;
  CanSocket socket;
};

// The one channel this layer serves, while it is initialised.
std::optional<OpenChannel> openChannel;

}  // namespace

extern "C" {

PcanStatus pcan_initialize(PcanChannel channel, uint16_t bitrateCode, uint8_t /*hardwareType*/,
                           uint32_t /*ioPort*/, uint16_t /*interrupt*/) {
  if (channel != kFirstUsbChannel || bitrateCode != kBitrateCode1Mbit || openChannel) {
    return kStatusUnsupported;
  }
  if (!platform::can::KernelHasCanSockets()) return kStatusNoInterface;
  const auto interfaces =
      platform::can::FindCanInterfaces(platform::can::kSysfsRoot, platform::can::kPeakUsbDriver);
  if (interfaces.empty()) return kStatusNoInterface;
  // The state is noted before any step. Step results are not examined: an interface left as it
  // was found may work all the same.
  InterfaceSetUp setUp(platform::can::SystemInterfaceConfiguration::Instance(), interfaces.front());
  setUp.SetBitrate(kBitrate1Mbit);
  setUp.Start();
  auto socket = CanSocket::Open(setUp.Interface());
  if (!socket) {
    setUp.Restore();
    return kStatusNoInterface;
  }
  openChannel.emplace(OpenChannel{std::move(setUp), std::move(*socket)});
  return kStatusOk;
}

PcanStatus pcan_uninitialize(PcanChannel channel) {
  if (channel != kFirstUsbChannel || !openChannel) return kStatusNotInitialised;
  openChannel->setUp.Restore();
  openChannel.reset();
  return kStatusOk;
}

PcanStatus pcan_read(PcanChannel channel, PcanMessage* message, PcanTimestamp* timestamp) {
  if (channel != kFirstUsbChannel || !openChannel) return kStatusNotInitialised;
  can_frame incoming{};
  if (!openChannel->socket.Receive(incoming)) return kStatusNothingReceived;
  const bool extended = (incoming.can_id & CAN_EFF_FLAG) != 0;
  *message = PcanMessage{};
  message->id = incoming.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
  message->messageType = extended ? kExtendedMessage : kStandardMessage;
  message->length = incoming.len;
  std::memcpy(message->data, incoming.data, sizeof(message->data));
  // Milliseconds, their overflow count and the microseconds within the millisecond.
  const auto sinceOpen = openChannel->socket.SinceOpen();
  const auto millis = static_cast<uint64_t>(sinceOpen.count() / 1000);
  timestamp->millis = static_cast<uint32_t>(millis);
  timestamp->millisOverflow = static_cast<uint16_t>(millis >> 32);
  timestamp->micros = static_cast<uint16_t>(sinceOpen.count() % 1000);
  return kStatusOk;
}

PcanStatus pcan_write(PcanChannel channel, PcanMessage* message) {
  if (channel != kFirstUsbChannel || !openChannel) return kStatusNotInitialised;
  const bool extended = (message->messageType & kExtendedMessage) != 0;
  can_frame outgoing{};
  outgoing.can_id =
      extended ? (message->id & CAN_EFF_MASK) | CAN_EFF_FLAG : message->id & CAN_SFF_MASK;
  outgoing.len = message->length < kMaxDataBytes ? message->length : kMaxDataBytes;
  std::memcpy(outgoing.data, message->data, sizeof(outgoing.data));
  return openChannel->socket.Send(outgoing, kWritePatience) ? kStatusOk : kStatusTransmitFailed;
}

}  // extern "C"
