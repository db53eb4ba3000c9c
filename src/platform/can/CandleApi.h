#pragma once
// The operations of the candle adapter library that the program calls, as the program sees them.
// On Windows they are bound to candle.dll by name; on Linux a layer of ours implements them over
// SocketCAN; the test program implements them over the simulated bus.

#include <cstdint>

extern "C" {

typedef void* candle_list_handle;
typedef void* candle_handle;

// The library's 24-byte frame record, as far as the program touches it.
struct candle_frame_t {
  uint32_t echoId;      // not used by the program
  uint32_t identifier;  // with flag bits: bit 31 marks an extended identifier
  uint8_t length;
  uint8_t channel;
  uint8_t flags;
  uint8_t reserved;
  uint8_t data[8];
  uint32_t timestampUs;  // read through candle_frame_timestamp_us
};

bool candle_list_scan(candle_list_handle* list);
bool candle_list_free(candle_list_handle list);
bool candle_list_length(candle_list_handle list, uint8_t* length);
bool candle_dev_get(candle_list_handle list, uint8_t index, candle_handle* device);
bool candle_dev_open(candle_handle device);
bool candle_dev_close(candle_handle device);
bool candle_channel_set_bitrate(candle_handle device, uint8_t channel, uint32_t bitrate);
bool candle_channel_start(candle_handle device, uint8_t channel, uint32_t flags);
bool candle_channel_stop(candle_handle device, uint8_t channel);
bool candle_frame_send(candle_handle device, uint8_t channel, candle_frame_t* frame, bool waitSend,
                       uint32_t timeoutMs);
bool candle_frame_read(candle_handle device, candle_frame_t* frame, uint32_t timeoutMs);
uint32_t candle_frame_id(candle_frame_t* frame);
bool candle_frame_is_extended_id(candle_frame_t* frame);
uint8_t candle_frame_dlc(candle_frame_t* frame);
uint32_t candle_frame_timestamp_us(candle_frame_t* frame);

}  // extern "C"

static_assert(sizeof(candle_frame_t) == 24, "candle frame record is 24 bytes");
