// The adapter libraries of a machine with no adapter attached: no candle device is listed and
// PCAN-Basic does not initialise. An executable that links an adapter layer of its own never
// uses these; tests of subsystems that need no bus link nothing else.
#include "CandleApi.h"
#include "PcanBasicApi.h"

namespace {
constexpr PcanStatus kNoAdapter = 0x1000;
}  // namespace

extern "C" {

bool candle_list_scan(candle_list_handle* /*list*/) {
  return false;
}
bool candle_list_free(candle_list_handle /*list*/) {
  return false;
}
bool candle_list_length(candle_list_handle /*list*/, uint8_t* /*length*/) {
  return false;
}
bool candle_dev_get(candle_list_handle /*list*/, uint8_t /*index*/, candle_handle* /*device*/) {
  return false;
}
bool candle_dev_open(candle_handle /*device*/) {
  return false;
}
bool candle_dev_close(candle_handle /*device*/) {
  return false;
}
bool candle_channel_set_bitrate(candle_handle /*device*/, uint8_t /*channel*/,
                                uint32_t /*bitrate*/) {
  return false;
}
bool candle_channel_start(candle_handle /*device*/, uint8_t /*channel*/, uint32_t /*flags*/) {
  return false;
}
bool candle_channel_stop(candle_handle /*device*/, uint8_t /*channel*/) {
  return false;
}
bool candle_frame_send(candle_handle /*device*/, uint8_t /*channel*/, candle_frame_t* /*frame*/,
                       bool /*waitSend*/, uint32_t /*timeoutMs*/) {
  return false;
}
bool candle_frame_read(candle_handle /*device*/, candle_frame_t* /*frame*/,
                       uint32_t /*timeoutMs*/) {
  return false;
}
uint32_t candle_frame_id(candle_frame_t* /*frame*/) {
  return 0;
}
bool candle_frame_is_extended_id(candle_frame_t* /*frame*/) {
  return false;
}
uint8_t candle_frame_dlc(candle_frame_t* /*frame*/) {
  return 0;
}
uint32_t candle_frame_timestamp_us(candle_frame_t* /*frame*/) {
  return 0;
}

PcanStatus pcan_initialize(PcanChannel /*channel*/, uint16_t /*bitrateCode*/,
                           uint8_t /*hardwareType*/, uint32_t /*ioPort*/, uint16_t /*interrupt*/) {
  return kNoAdapter;
}
PcanStatus pcan_uninitialize(PcanChannel /*channel*/) {
  return kNoAdapter;
}
PcanStatus pcan_read(PcanChannel /*channel*/, PcanMessage* /*message*/,
                     PcanTimestamp* /*timestamp*/) {
  return kNoAdapter;
}
PcanStatus pcan_write(PcanChannel /*channel*/, PcanMessage* /*message*/) {
  return kNoAdapter;
}

}  // extern "C"
