/*
 * Checks the embedded firmware catalogue against a table written out here: for each entry, its
 * version, its total byte count and the address and length of every flash block. ExpectedCatalogue
 * builds that table from helpers that add runs of full 4096-byte blocks and the small blocks of
 * the time-of-flight images. Further tests check the invariants every block keeps, the mapping
 * from device type to entry, and whether the build embeds test patterns.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "devices/firmware/FirmwareCatalogue.h"

namespace ztk {
namespace {

struct Run {
  uint32_t address;
  uint32_t length;
  bool operator==(const Run&) const = default;
};

using Layout = std::vector<Run>;

// Full 4096-byte blocks from first to last, inclusive.
void AddFull(Layout& layout, uint32_t first, uint32_t last) {
  // The range is inclusive and steps by kFlashBlockBytes while recording 4096-byte lengths. For
  // 0x3000 to 0x1F000 that gives 0x1C + 1 = 29 blocks, 29 * 4096 = 118784 bytes, matching entry 0.
  for (uint32_t a = first; a <= last; a += kFlashBlockBytes) layout.push_back({a, 4096});
}

// The fifteen 4-byte blocks of the time-of-flight images near their top.
void AddSmallBlocks(Layout& layout, uint32_t base) {
  layout.push_back({base, 4});
  layout.push_back({base + 0x20, 4});
  // 0x30 to 0x88 in steps of 8 gives 12 blocks, and with the three single pushes that makes
  // fifteen.
  for (uint32_t a = base + 0x30; a <= base + 0x88; a += 8) layout.push_back({a, 4});
  layout.push_back({base + 0x1F8, 4});
}

struct ExpectedEntry {
  uint32_t version;
  uint32_t totalBytes;
  size_t blockCount;
  Layout layout;
};

std::vector<ExpectedEntry> ExpectedCatalogue() {
  std::vector<ExpectedEntry> entries(6);
  entries[0] = {215, 118784, 29, {}};
  AddFull(entries[0].layout, 0x3000, 0x1F000);

  // 1 + 16 full blocks (0x5000 to 0x14000) + 1 + 2 + 1 + 1 gives the 22 blocks.
  entries[1] = {123, 81864, 22, {{0x8, 636}}};
  AddFull(entries[1].layout, 0x5000, 0x14000);
  entries[1].layout.push_back({0x15000, 3396});
  AddFull(entries[1].layout, 0x26000, 0x27000);
  entries[1].layout.push_back({0x28000, 4080});
  entries[1].layout.push_back({0x2AFE0, 24});

  // Entries 2 and 3 differ only in tail length and upper base. The count is 1 + 12 + 1 + 2 + 15 +
  // 1 = 32 blocks; entry 2's bytes are 1024 + 49152 + 1960 + 8192 + 60 + 4 = 60392.
  for (auto [index, version, total, tail, high] : {std::tuple{2, 125u, 60392u, 1960u, 0x29000u},
                                                   std::tuple{3, 126u, 59628u, 1196u, 0x55000u}}) {
    ExpectedEntry& entry = entries[static_cast<size_t>(index)];
    entry = {version, total, 32, {{0x0, 1024}}};
    AddFull(entry.layout, 0x5000, 0x10000);
    entry.layout.push_back({0x11000, tail});
    AddFull(entry.layout, high, high + 0x1000);
    AddSmallBlocks(entry.layout, high + 0x2E00);
    entry.layout.push_back({0x1003000, 4});
  }

  entries[4] = {162, 39036, 11, {{0x8, 636}}};
  AddFull(entries[4].layout, 0x5000, 0xA000);
  entries[4].layout.push_back({0xB000, 1584});
  AddFull(entries[4].layout, 0x12000, 0x13000);
  entries[4].layout.push_back({0x14000, 4048});

  entries[5] = {145, 34324, 10, {{0x8, 636}}};
  AddFull(entries[5].layout, 0x5000, 0xA000);
  entries[5].layout.push_back({0xB000, 980});
  entries[5].layout.push_back({0x13000, 4096});
  entries[5].layout.push_back({0x14000, 4036});
  return entries;
}

TEST(Catalogue, EveryEntryHasItsVersionTotalAndBlockLayout) {
  const auto entries = FirmwareCatalogueEntries();
  const auto expected = ExpectedCatalogue();
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i + 1);
    EXPECT_EQ(entries[i].version, expected[i].version);
    EXPECT_EQ(entries[i].totalBytes, expected[i].totalBytes);
    Layout actual;
    for (const FlashBlock& block : entries[i].blocks)
      actual.push_back({block.address, block.length});
    EXPECT_EQ(actual.size(), expected[i].blockCount);
    EXPECT_EQ(actual, expected[i].layout);
  }
}

TEST(Catalogue, EveryEntryKeepsTheInvariants) {
  size_t blocks = 0;
  for (const FirmwareImage& image : FirmwareCatalogueEntries()) {
    uint64_t sum = 0;
    uint64_t previousEnd = 0;
    for (const FlashBlock& block : image.blocks) {
      SCOPED_TRACE(testing::Message() << "block at 0x" << std::hex << block.address);
      ++blocks;
      EXPECT_GE(block.length, 1u);
      // A block may not cross a 4096-byte boundary: 0x2AFE0 sits 4064 bytes into its block, and
      // 4064 + 24 = 4088 stays within it.
      EXPECT_LE(block.address % kFlashBlockBytes + block.length, kFlashBlockBytes);
      EXPECT_GE(block.address, previousEnd);  // ascending, no overlap
      // The end is computed in 64 bits, so a block ending at the top of the address space does not
      // wrap to a small value.
      previousEnd = uint64_t{block.address} + block.length;
      sum += block.length;
      for (uint32_t i = block.length; i < kFlashBlockBytes; ++i) {
        ASSERT_EQ(block.data[i], 0) << "byte " << i << " past the block's length";
      }
    }
    EXPECT_EQ(sum, image.totalBytes);
  }
  // 29 + 22 + 32 + 32 + 11 + 10 = 136 blocks over the six entries.
  EXPECT_EQ(blocks, 136u);
}

TEST(Catalogue, LastBlockOfTheFirstTimeOfFlightImageIsZeroPastItsBytes) {
  const FlashBlock& last = FirmwareCatalogueEntries()[1].blocks.back();
  ASSERT_EQ(last.address, 0x2AFE0u);
  ASSERT_EQ(last.length, 24u);
  for (uint32_t i = 24; i < kFlashBlockBytes; ++i) ASSERT_EQ(last.data[i], 0) << i;
}

TEST(Catalogue, FindFirmwareImageMapsTheTypeTable) {
  const auto entries = FirmwareCatalogueEntries();
  const struct {
    uint32_t deviceType;
    int entry;  // 1-based, 0 for none
  } cases[] = {{0x124, 5}, {0x123, 6}, {0x110, 2}, {0x111, 3}, {0x311, 3},  {0x112, 4},
               {0x130, 1}, {0x113, 0}, {0x0, 0},   {0x2A5, 0}, {0x10130, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.deviceType);
    const FirmwareImage* found = FindFirmwareImage(c.deviceType);
    if (c.entry == 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Compares addresses, so FindFirmwareImage must point into the same storage that
      // FirmwareCatalogueEntries exposes.
      EXPECT_EQ(found, &entries[static_cast<size_t>(c.entry - 1)]);
    }
  }
  EXPECT_EQ(FindFirmwareImage(0x112)->version, 126u);
}

TEST(Catalogue, KnowsWhetherItEmbedsTheTestPatterns) {
  EXPECT_EQ(FirmwareImagesAreTestPatterns(), ZTK_HEX_DIR_HOLDS_TEST_PATTERNS);
  if (!FirmwareImagesAreTestPatterns()) return;
  // The patterns depend on the address: a byte sent to the wrong place reads differently.
  const FirmwareImage& image = FirmwareCatalogueEntries()[0];
  EXPECT_NE(std::vector<uint8_t>(image.blocks[0].data, image.blocks[0].data + 4096),
            std::vector<uint8_t>(image.blocks[1].data, image.blocks[1].data + 4096));
}

}  // namespace
}  // namespace ztk
