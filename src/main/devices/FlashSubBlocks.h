#pragma once

#include <algorithm>
#include <cstdint>

#include "firmware/FirmwareCatalogue.h"

namespace ztk {

// The most bytes one block request may announce.
inline constexpr uint32_t kSubBlockBytes = 1792;

// Cuts a catalogue block into the pieces that each get a block request: first at the device's
// page boundaries, then each page piece into runs of at most 1792 bytes from the piece's start.
// Calls visit(address, offsetInBlock, length) for each, in address order.
template <typename Visit>
void ForEachSubBlock(const FlashBlock& block, uint32_t pageSize, Visit&& visit) {
  // 64-bit so that a page end at the top of the address space cannot wrap.
  const uint64_t blockEnd = uint64_t{block.address} + block.length;
  for (uint64_t a = block.address; a < blockEnd;) {
    const uint64_t pageEnd = a - a % pageSize + pageSize;
    const uint64_t pieceEnd = std::min(pageEnd, blockEnd);
    for (uint64_t start = a; start < pieceEnd; start += kSubBlockBytes) {
      visit(static_cast<uint32_t>(start), static_cast<uint32_t>(start - block.address),
            static_cast<uint32_t>(std::min<uint64_t>(kSubBlockBytes, pieceEnd - start)));
    }
    a = pageEnd;
  }
}

}  // namespace ztk
