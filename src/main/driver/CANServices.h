#pragma once

#include <cstdint>
#include <optional>

#include "CANFrameRecord.h"

namespace ztk {

// The CAN interface the rest of the program sees. Every service may be called from any thread;
// none raises an error: they report through a status value.

// Status values of the CAN services.
inline constexpr int32_t kCanStatusOk = 0;
inline constexpr int32_t kCanStatusNothingReceived = 1;

// Stores one frame read from the adapter: newest frame of its identifier, and the queue's back.
void StoreReceivedFrame(const CANFrameRecord& frame);

// Removes and returns the oldest queued frame, or nothing when the queue is empty.
std::optional<CANFrameRecord> TakeReceivedFrame();

// Sends one frame with an extended identifier; at most 8 bytes are taken from data. periodMs is
// ignored (each call sends once) and *status is always set to 0.
void SendCANFrame(uint32_t id, const uint8_t* data, uint8_t length, int32_t periodMs,
                  int32_t* status);

// Copies out the newest frame ever received with exactly *id. mask is ignored. Found: status 0,
// and *length, *timestampMs, *id and min(length, 8) bytes of data are written. Not found:
// status 1, everything else untouched.
void ReadLatestCANFrame(uint32_t* id, uint32_t mask, uint8_t* data, uint8_t* length,
                        uint32_t* timestampMs, int32_t* status);

}  // namespace ztk
