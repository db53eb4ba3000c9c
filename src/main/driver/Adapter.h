#pragma once

#include <cstdint>

#include "CANFrameRecord.h"

namespace ztk {

// The one USB-to-CAN adapter the program uses: candle.dll first, then PCAN-Basic channel 1.
// These four operations are the only callers of either library.

enum class AdapterKind : uint8_t { kNone = 0, kPcan = 1, kCandle = 2 };

// Finds and opens the adapter at 1 Mbit/s and writes exactly one line on standard output.
void OpenAdapter();

// Fills frame and answers true when a received frame was waiting; never waits.
bool ReadAdapterFrame(CANFrameRecord& frame);

// Sends one frame with an extended identifier; errors are dropped.
void WriteAdapterFrame(uint32_t id, uint8_t length, const uint8_t data[8]);

// Closes the adapter; later sends reach no library.
void CloseAdapter();

}  // namespace ztk
