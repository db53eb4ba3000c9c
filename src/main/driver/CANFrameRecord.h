#pragma once

#include <cstdint>

namespace ztk {

// One received CAN frame. With PCAN-Basic the first 16 bytes are that library's message record
// and the last 8 its timestamp record, so one read fills the whole record.
struct CANFrameRecord {
  uint32_t id = 0;           // 11- or 29-bit identifier, no flag bits
  uint8_t messageType = 0;   // 0 standard, 2 extended identifier
  uint8_t length = 0;        // data length, 0 to 8
  uint8_t data[8] = {};      // bytes past length are whatever the adapter delivered
  uint8_t padding[2] = {};
  uint32_t timestampMs = 0;  // receive time in ms as the adapter reports it
  uint16_t millisOverflow = 0;
  uint16_t micros = 0;
};
static_assert(sizeof(CANFrameRecord) == 24, "CANFrameRecord must match the PCAN-Basic records");

}  // namespace ztk
