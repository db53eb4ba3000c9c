/*
 * Stands in for the Candle and PCAN-Basic C functions the adapter code links against, so tests can
 * script their answers and see each call. Each function appends one text line naming itself and
 * its arguments to the shared Libraries state before answering from the script. Sent frames are
 * kept, and received frames are taken in order from queues the test fills. Handles are addresses
 * of private tokens, so the fakes can tell which list or device they were given.
 */
#include "FakeAdapterLibraries.h"

#include <fmt/format.h>

#include <algorithm>

namespace fake {

namespace {

Libraries libraries;
int listToken;
// A device handle is the address of element index, and DeviceIndex turns it back by pointer
// difference, so only handles from DeviceHandle give a meaningful index.
uint8_t deviceTokens[256];

void Record(std::string call) {
  libraries.calls.push_back(std::move(call));
}

uint8_t DeviceIndex(candle_handle device) {
  return static_cast<uint8_t>(static_cast<uint8_t*>(device) - deviceTokens);
}

}  // namespace

Libraries& State() {
  return libraries;
}
// The tokens are left untouched, so handle values stay the same across resets.
void Reset() {
  libraries = Libraries{};
}
candle_handle DeviceHandle(uint8_t index) {
  return &deviceTokens[index];
}

// Matches by prefix, so a call name alone finds that call with any arguments.
bool Called(const std::string& prefix) {
  return std::any_of(libraries.calls.begin(), libraries.calls.end(),
                     [&](const std::string& call) { return call.starts_with(prefix); });
}

}  // namespace fake

using fake::DeviceHandle;
using fake::libraries;

extern "C" {

bool candle_list_scan(candle_list_handle* list) {
  fake::Record("candle_list_scan");
  if (!libraries.candle.scanOk) return false;
  *list = &fake::listToken;
  return true;
}

bool candle_list_free(candle_list_handle list) {
  // A handle other than the one the scan gave is recorded under a different text, which makes an
  // exact comparison of calls fail.
  fake::Record(list == &fake::listToken ? "candle_list_free" : "candle_list_free bad list");
  return true;
}

bool candle_list_length(candle_list_handle /*list*/, uint8_t* length) {
  fake::Record("candle_list_length");
  if (!libraries.candle.lengthOk) return false;
  *length = libraries.candle.length;
  return true;
}

bool candle_dev_get(candle_list_handle /*list*/, uint8_t index, candle_handle* device) {
  fake::Record(fmt::format("candle_dev_get {}", index));
  if (!libraries.candle.getOk || index >= libraries.candle.length) return false;
  *device = DeviceHandle(index);
  return true;
}

bool candle_dev_open(candle_handle device) {
  const uint8_t index = fake::DeviceIndex(device);
  fake::Record(fmt::format("candle_dev_open {}", index));
  // Only device 0 can ever open, whatever openOk says for other indices.
  return index == 0 && libraries.candle.openOk;
}

bool candle_dev_close(candle_handle device) {
  fake::Record(fmt::format("candle_dev_close {}", fake::DeviceIndex(device)));
  return true;
}

bool candle_channel_set_bitrate(candle_handle device, uint8_t channel, uint32_t bitrate) {
  fake::Record(fmt::format("candle_channel_set_bitrate {} {} {}", fake::DeviceIndex(device),
                           channel, bitrate));
  return libraries.candle.bitrateOk;
}

bool candle_channel_start(candle_handle device, uint8_t channel, uint32_t flags) {
  fake::Record(
      fmt::format("candle_channel_start {} {} 0x{:X}", fake::DeviceIndex(device), channel, flags));
  return libraries.candle.startOk;
}

bool candle_channel_stop(candle_handle device, uint8_t channel) {
  fake::Record(fmt::format("candle_channel_stop {} {}", fake::DeviceIndex(device), channel));
  return true;
}

bool candle_frame_send(candle_handle device, uint8_t channel, candle_frame_t* frame, bool waitSend,
                       uint32_t timeoutMs) {
  fake::Record(fmt::format("candle_frame_send {} {} {} {}", fake::DeviceIndex(device), channel,
                           waitSend, timeoutMs));
  // The frame is copied, so tests can inspect what was sent after the caller's buffer is gone.
  libraries.candleSent.push_back(*frame);
  return true;
}

bool candle_frame_read(candle_handle device, candle_frame_t* frame, uint32_t timeoutMs) {
  fake::Record(fmt::format("candle_frame_read {} {}", fake::DeviceIndex(device), timeoutMs));
  // Returns false at once on an empty queue; timeoutMs is only recorded.
  if (libraries.candle.received.empty()) return false;
  *frame = libraries.candle.received.front();
  libraries.candle.received.pop_front();
  return true;
}

// The real library's accessors: the bare identifier, and the extended flag in bit 31.
uint32_t candle_frame_id(candle_frame_t* frame) {
  // An extended identifier keeps its low 29 bits and a standard one its low 11: 0x9F0B02FF gives
  // 0x1F0B02FF, while 0x123 stays 0x123.
  return frame->identifier & ((frame->identifier & 0x80000000u) ? 0x1FFFFFFFu : 0x7FFu);
}
bool candle_frame_is_extended_id(candle_frame_t* frame) {
  return (frame->identifier & 0x80000000u) != 0;
}
uint8_t candle_frame_dlc(candle_frame_t* frame) {
  return frame->length;
}
uint32_t candle_frame_timestamp_us(candle_frame_t* frame) {
  return frame->timestampUs;
}

PcanStatus pcan_initialize(PcanChannel channel, uint16_t bitrateCode, uint8_t hardwareType,
                           uint32_t ioPort, uint16_t interrupt) {
  fake::Record(fmt::format("pcan_initialize 0x{:X} 0x{:04X} {} {} {}", channel, bitrateCode,
                           hardwareType, ioPort, interrupt));
  return libraries.pcan.initializeStatus;
}

PcanStatus pcan_uninitialize(PcanChannel channel) {
  fake::Record(fmt::format("pcan_uninitialize 0x{:X}", channel));
  return 0;
}

PcanStatus pcan_read(PcanChannel channel, PcanMessage* message, PcanTimestamp* timestamp) {
  fake::Record(fmt::format("pcan_read 0x{:X}", channel));
  if (libraries.pcan.received.empty()) return 0x20;  // receive queue empty
  *message = libraries.pcan.received.front().message;
  *timestamp = libraries.pcan.received.front().timestamp;
  libraries.pcan.received.pop_front();
  return 0;
}

PcanStatus pcan_write(PcanChannel channel, PcanMessage* message) {
  fake::Record(fmt::format("pcan_write 0x{:X}", channel));
  libraries.pcanSent.push_back(*message);
  return 0;
}

}  // extern "C"
