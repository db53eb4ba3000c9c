#pragma once
// The 16-byte record that carries one CAN frame on the simulated bus, in either direction:
//   bytes 0-3   identifier, little-endian; bit 31 set for an extended (29-bit) identifier
//   byte  4     data length, 0 to 8
//   bytes 5-7   zero
//   bytes 8-15  data; bytes past the length are zero when sent, ignored when received
// Shared by the program-side adapter layer and every bus-side endpoint.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "SimulatedBus.h"

namespace ztk::sim {

inline constexpr size_t kBusRecordSize = 16;
inline constexpr uint32_t kExtendedIdFlag = 0x80000000;
inline constexpr uint32_t kExtendedIdMask = 0x1FFFFFFF;
inline constexpr uint32_t kStandardIdMask = 0x7FF;
inline constexpr uint8_t kMaxFrameLength = 8;

using BusRecord = std::array<uint8_t, kBusRecordSize>;

// A frame of the given bytes, as long as they are (at most 8 are kept).
inline BusFrame MakeBusFrame(uint32_t id, bool extended, std::initializer_list<uint8_t> bytes) {
  BusFrame frame;
  frame.id = id;
  frame.extended = extended;
  frame.length =
      static_cast<uint8_t>(bytes.size() < kMaxFrameLength ? bytes.size() : kMaxFrameLength);
  std::copy_n(bytes.begin(), frame.length, frame.data.begin());
  return frame;
}

// The record of a frame; a length above 8 is written as it stands (the reader drops it).
BusRecord EncodeBusRecord(const BusFrame& frame);

// The frame of a record, or nothing when the record is not exactly 16 bytes or its length byte
// is above 8. An identifier keeps only its 11 or 29 bits; data past the length reads as zero.
std::optional<BusFrame> DecodeBusRecord(std::span<const uint8_t> record);

// After a packet socket's receive gave 0 bytes: true when the peer has hung up, false when that
// was an empty message (which is dropped like any message of the wrong size).
bool PeerHasHungUp(int socket);

// Cuts a byte stream (the TCP form of the bus) into records, keeping a partial one for later.
class BusRecordStream {
 public:
  // Appends received bytes and calls take(record) for each record they complete.
  template <typename Take>
  void Feed(std::span<const uint8_t> bytes, Take&& take) {
    for (uint8_t byte : bytes) {
      partial_[filled_++] = byte;
      if (filled_ == kBusRecordSize) {
        filled_ = 0;
        take(std::span<const uint8_t>(partial_));
      }
    }
  }

  // Bytes of the record in progress.
  size_t Filled() const { return filled_; }

 private:
  BusRecord partial_{};
  size_t filled_ = 0;
};

}  // namespace ztk::sim
