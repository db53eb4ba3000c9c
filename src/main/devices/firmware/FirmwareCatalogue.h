#pragma once

#include <cstdint>
#include <span>

namespace ztk {

inline constexpr uint32_t kFlashBlockBytes = 4096;

// One run of image bytes for one range of the device's flash.
struct FlashBlock {
  uint32_t address;
  uint32_t length;                 // 1 to 4096
  uint8_t data[kFlashBlockBytes];  // bytes past length are 0
};

// One catalogue entry; immutable for the whole run.
struct FirmwareImage {
  uint32_t version;     // hundredths
  uint32_t totalBytes;  // sum of the blocks' lengths
  std::span<const FlashBlock> blocks;
};

// The six images, in the order they are built.
std::span<const FirmwareImage> FirmwareCatalogueEntries();

// The catalogue entry that serves a device type, or nullptr.
const FirmwareImage* FindFirmwareImage(uint32_t deviceType);

// True when the embedded images are the generated test patterns, which must never be written
// into a real device.
bool FirmwareImagesAreTestPatterns();

// True only in programs whose bus is simulated (the simulated-bus program and the tests): they
// link the object library ztk_test_pattern_writes_allowed, whose definition takes the place of
// the library default (false). A program on a real bus links nothing extra and so refuses.
bool TestPatternWritesAllowed();

}  // namespace ztk
