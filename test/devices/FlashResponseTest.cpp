// WaitForResponse and the block cutting, against answers stored straight into the frame store.
#include <gtest/gtest.h>

#include <vector>

#include "devices/FlashSubBlocks.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace ztk {
namespace {

constexpr uint32_t kSerial = 12345;
constexpr uint32_t kType = 0x124;

class FlashResponseTest : public testing::Test {
 protected:
  // WaitForResponse only takes answers that carry this serial number and type.
  FlashResponseTest() {
    util.targetSerial = kSerial;
    util.targetType = kType;
    util.responseTimeoutMs = 30;  // three polls: enough to show an answer is not taken
  }

  // Stores an answer with a timestamp no earlier answer of this process has had.
  void StoreAnswer(uint8_t code, uint8_t parameter, uint32_t serial = kSerial,
                   uint32_t type = kType, uint8_t length = 8) {
    // The counter rises with each answer, so every answer is newer than any earlier one; an answer
    // whose timestamp was already taken is not taken again.
    StoreAnswerAt(++timestamp, code, parameter, serial, type, length);
  }
  void StoreAnswerAt(uint32_t at, uint8_t code, uint8_t parameter, uint32_t serial = kSerial,
                     uint32_t type = kType, uint8_t length = 8) {
    CANFrameRecord frame;
    frame.id = 0x1F0B02FF;
    frame.length = length;
    // Answer layout: code, serial low byte first in three bytes, type low byte first in two, the
    // parameter, then a filler byte.
    const uint8_t bytes[8] = {code,
                              static_cast<uint8_t>(serial),
                              static_cast<uint8_t>(serial >> 8),
                              static_cast<uint8_t>(serial >> 16),
                              static_cast<uint8_t>(type),
                              static_cast<uint8_t>(type >> 8),
                              parameter,
                              0xEE};
    std::copy_n(bytes, 8, frame.data);
    frame.timestampMs = at;
    StoreReceivedFrame(frame);
  }

  ZentrikFlashUtil util;
  uint32_t timestamp = 1000;
};

TEST_F(FlashResponseTest, AcceptedAnswersStoreTheirParameter) {
  const struct {
    uint8_t expected;
    uint8_t parameter;
    uint32_t pageSize, burstFrames, bit7, bit6;
  } cases[] = {
      {2, 0, 4096, 16, 0, 0},    {2, 11, 2048, 16, 0, 0},     {2, 10, 1024, 16, 0, 0},
      {2, 4, 16, 16, 0, 0},      {2, 31, 1u << 31, 16, 0, 0}, {3, 0xC0, 4096, 16, 1, 1},
      {3, 0x80, 4096, 16, 1, 0}, {3, 0x7F, 4096, 16, 0, 1},   {4, 64, 4096, 64, 0, 0},
      {4, 0, 4096, 0, 0, 0},     {5, 9, 4096, 16, 0, 0},      {6, 9, 4096, 16, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "code " << int{c.expected} << " byte 6 " << int{c.parameter});
    // Reset before each case so that a value left by an earlier case cannot pass for this one.
    util.flashPageSize = 4096;
    util.burstFrames = 16;
    util.eraseReplyBit7 = util.eraseReplyBit6 = 0;
    StoreAnswer(c.expected, c.parameter);
    EXPECT_EQ(util.WaitForResponse(c.expected), 0);
    EXPECT_EQ(util.flashPageSize, c.pageSize);
    EXPECT_EQ(util.burstFrames, c.burstFrames);
    EXPECT_EQ(util.eraseReplyBit7, c.bit7);
    EXPECT_EQ(util.eraseReplyBit6, c.bit6);
  }
}

TEST_F(FlashResponseTest, RefusalsUnexpectedCodesAndOversizedPages) {
  const struct {
    uint8_t code, parameter, expected;
    int32_t result;
  } cases[] = {{0, 0, 2, 1}, {7, 0, 4, 1},  {7, 0, 5, 1},  {3, 0, 2, 2},
               {5, 0, 4, 2}, {2, 32, 2, 1}, {2, 255, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " expecting " << int{c.expected});
    util.flashPageSize = 512;
    StoreAnswer(c.code, c.parameter);
    EXPECT_EQ(util.WaitForResponse(c.expected), c.result);
    EXPECT_EQ(util.flashPageSize, 512u) << "a refused or unexpected answer stores nothing";
  }
}

TEST_F(FlashResponseTest, AnAnswerIsTakenOnceAndOnlyFromTheTarget) {
  StoreAnswer(2, 0);
  EXPECT_EQ(util.WaitForResponse(2), 0);
  // The frame just taken is still the newest, and its timestamp has been seen, so the wait runs
  // out.
  EXPECT_EQ(util.WaitForResponse(2), 2) << "the same answer is still the newest frame";

  StoreAnswer(2, 0, kSerial + 1);
  EXPECT_EQ(util.WaitForResponse(2), 2) << "another serial number";
  StoreAnswer(2, 0, kSerial, 0x123);
  EXPECT_EQ(util.WaitForResponse(2), 2) << "another device type";

  // A short frame is not examined, so a full frame with its timestamp is still new.
  StoreAnswerAt(5000, 2, 0, kSerial, kType, 6);
  EXPECT_EQ(util.WaitForResponse(2), 2);
  StoreAnswerAt(5000, 2, 0);
  EXPECT_EQ(util.WaitForResponse(2), 0);
}

TEST_F(FlashResponseTest, AZeroTimeoutReadsNothing) {
  StoreAnswerAt(7000, 2, 0);
  util.responseTimeoutMs = 0;
  EXPECT_EQ(util.WaitForResponse(2), 2);
  util.responseTimeoutMs = 30;
  // The zero-timeout call returned without reading, so the answer stamped 7000 is still new here.
  EXPECT_EQ(util.WaitForResponse(2), 0) << "the answer was not examined before";
}

struct Piece {
  uint32_t address, offset, length;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> Pieces(uint32_t address, uint32_t length, uint32_t pageSize) {
  static FlashBlock block;
  block.address = address;
  block.length = length;
  std::vector<Piece> pieces;
  // The callback receives the target address, the offset into the block's data and the piece
  // length.
  ForEachSubBlock(block, pageSize, [&](uint32_t a, uint32_t offset, uint32_t n) {
    pieces.push_back({a, offset, n});
  });
  return pieces;
}

TEST(FlashSubBlocks, BlocksAreCutAtPagesThenInto1792ByteRequests) {
  // With 4096-byte pages, 4096 bytes split into 1792 + 1792 + 512. With 2048-byte pages, each page
  // splits into 1792 + 256 before the next page starts.
  EXPECT_EQ(Pieces(0x5000, 4096, 4096),
            (std::vector<Piece>{{0x5000, 0, 1792}, {0x5700, 1792, 1792}, {0x5E00, 3584, 512}}));
  EXPECT_EQ(
      Pieces(0x5000, 4096, 2048),
      (std::vector<Piece>{
          {0x5000, 0, 1792}, {0x5700, 1792, 256}, {0x5800, 2048, 1792}, {0x5F00, 3840, 256}}));
  // With 16-byte pages, the 24 bytes split into 16 + 8 at the page boundary.
  EXPECT_EQ(Pieces(0x2AFE0, 24, 16), (std::vector<Piece>{{0x2AFE0, 0, 16}, {0x2AFF0, 16, 8}}));
  EXPECT_EQ(Pieces(0x8, 636, 4096), (std::vector<Piece>{{0x8, 0, 636}}));
  // A page larger than the block adds no cut, so only the 1792-byte limit applies.
  EXPECT_EQ(Pieces(0x1000, 4096, 1u << 31),
            (std::vector<Piece>{{0x1000, 0, 1792}, {0x1700, 1792, 1792}, {0x1E00, 3584, 512}}));
  // A block in the top page of the address space ends without wrapping around.
  EXPECT_EQ(Pieces(0xFFFFFF00, 256, 4096), (std::vector<Piece>{{0xFFFFFF00, 0, 256}}));
}

}  // namespace
}  // namespace ztk
