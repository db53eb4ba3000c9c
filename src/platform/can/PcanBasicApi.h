#pragma once
// The four PCAN-Basic operations the program calls. On Windows they are bound to PCANBasic.dll by
// export ordinal (1 initialise, 2 uninitialise, 5 read, 6 write), so the names here are ours; on
// Linux a layer of ours implements them over SocketCAN; the test program over the simulated bus.

#include <cstdint>

extern "C" {

typedef uint32_t PcanStatus;  // 0 success
typedef uint16_t PcanChannel;

// Message record (16 bytes) and timestamp record (8 bytes), back to back a CANFrameRecord.
struct PcanMessage {
  uint32_t id;
  uint8_t messageType;  // 0 standard, 2 extended identifier
  uint8_t length;
  uint8_t data[8];
};
struct PcanTimestamp {
  uint32_t millis;
  uint16_t millisOverflow;
  uint16_t micros;
};

PcanStatus pcan_initialize(PcanChannel channel, uint16_t bitrateCode, uint8_t hardwareType,
                           uint32_t ioPort, uint16_t interrupt);
PcanStatus pcan_uninitialize(PcanChannel channel);
PcanStatus pcan_read(PcanChannel channel, PcanMessage* message, PcanTimestamp* timestamp);
PcanStatus pcan_write(PcanChannel channel, PcanMessage* message);

}  // extern "C"

static_assert(sizeof(PcanMessage) == 16, "PCAN message record is 16 bytes");
static_assert(sizeof(PcanTimestamp) == 8, "PCAN timestamp record is 8 bytes");
