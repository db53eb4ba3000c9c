/*
 * Converts between a BusFrame and its 16-byte record in both directions; decoding refuses a length
 * above 8, which encoding still writes out as it stands.
 */
#include "BusRecord.h"

namespace ztk::sim {

BusRecord EncodeBusRecord(const BusFrame& frame) {
  BusRecord record{};
  // Bit 31 marks an extended identifier: extended 0x1F0B03FF becomes 0x9F0B03FF, which is written
  // lowest byte first as FF 03 0B 9F.
  uint32_t identifier = frame.extended ? ((frame.id & kExtendedIdMask) | kExtendedIdFlag)
                                       : (frame.id & kStandardIdMask);
  for (size_t i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(identifier >> (8 * i));
  record[4] = frame.length;
  // Bytes 5 to 7, and data bytes past the length, stay zero from the value-initialised record.
  for (size_t i = 0; i < kMaxFrameLength && i < frame.length; ++i) record[8 + i] = frame.data[i];
  return record;
}

std::optional<BusFrame> DecodeBusRecord(std::span<const uint8_t> record) {
  if (record.size() != kBusRecordSize || record[4] > kMaxFrameLength) return std::nullopt;
  uint32_t identifier = 0;
  for (size_t i = 0; i < 4; ++i) identifier |= static_cast<uint32_t>(record[i]) << (8 * i);
  BusFrame frame;
  frame.extended = (identifier & kExtendedIdFlag) != 0;
  frame.id = identifier & (frame.extended ? kExtendedIdMask : kStandardIdMask);
  frame.length = record[4];
  // The length was checked against 8 above, so this loop reads at most record bytes 8 to 15.
  for (size_t i = 0; i < frame.length; ++i) frame.data[i] = record[8 + i];
  return frame;
}

}  // namespace ztk::sim
