/*
 * Tests the process-wide received-frame store through its three entry points. StoreReceivedFrame
 * feeds both a table holding the newest frame per identifier and a queue of every frame.
 * ReadLatestCANFrame reads the table by exact identifier, and TakeReceivedFrame pops the queue
 * oldest first. The fixture empties only the queue before each test, so each test uses identifiers
 * no other test stores. SendCANFrameTest closes the adapter and resets the fake libraries before
 * each test, then opens a PCAN adapter whose sends are recorded in fake::State().pcanSent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeAdapterLibraries.h"
#include "driver/Adapter.h"
#include "driver/CANServices.h"

namespace ztk {
namespace {

// A 29-bit identifier shared by the newest-frame test and the neighbouring-identifier lookup.
constexpr uint32_t kDeviceReplyId = 0x1F0B02FF;

// Fills all eight data bytes as firstByte, firstByte+1, and so on, whatever length says, so a test
// can tell copied bytes from untouched ones; for example, firstByte 0x10 gives 0x10 to 0x17.
// Identifiers above 0x7FF get messageType 2, others 0.
CANFrameRecord Frame(uint32_t id, uint8_t length, uint32_t timestampMs, uint8_t firstByte = 0x10) {
  CANFrameRecord frame;
  frame.id = id;
  frame.messageType = id > 0x7FF ? 2 : 0;
  frame.length = length;
  for (uint8_t i = 0; i < 8; ++i) frame.data[i] = static_cast<uint8_t>(firstByte + i);
  frame.timestampMs = timestampMs;
  return frame;
}

// What a caller of ReadLatestCANFrame holds before and after the call.
struct LatestRead {
  uint32_t id;
  // Every output starts at 0xEE, and status at -1, so a test can see exactly which ones
  // ReadLatestCANFrame wrote.
  uint8_t data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  uint8_t length = 0xEE;
  uint32_t timestampMs = 0xEEEEEEEE;
  int32_t status = -1;

  // The id field is both the lookup key and an output, so tests can check that it comes back
  // unchanged. The mask is 0xFFFFFFFF.
  explicit LatestRead(uint32_t lookup) : id(lookup) {
    ReadLatestCANFrame(&id, 0xFFFFFFFF, data, &length, &timestampMs, &status);
  }
};

// The frame store is process-wide: each test uses identifiers of its own and starts with an
// empty queue.
class FrameStoreTest : public ::testing::Test {
 protected:
  // Drains the queue only; the newest-frame table keeps entries from earlier tests.
  void SetUp() override {
    while (TakeReceivedFrame()) {
    }
  }
};

TEST_F(FrameStoreTest, NothingReceivedLeavesTheOutputsUntouched) {
  const LatestRead read(0x0A0B0001);
  EXPECT_EQ(read.status, kCanStatusNothingReceived);
  EXPECT_EQ(read.id, 0x0A0B0001u);
  EXPECT_EQ(read.length, 0xEE);
  EXPECT_EQ(read.timestampMs, 0xEEEEEEEEu);
  for (uint8_t byte : read.data) EXPECT_EQ(byte, 0xEE);
}

// For identifier 0x0A0B0105 with length 5, bytes 0x10 to 0x14 must be copied and data[5..7] left
// at 0xEE. A length-0 frame still reports Ok and length 0 but copies no byte.
TEST_F(FrameStoreTest, OnlyTheStoredLengthOfDataIsWritten) {
  StoreReceivedFrame(Frame(0x0A0B0105, 5, 42));
  StoreReceivedFrame(Frame(0x0A0B0100, 0, 43));

  const LatestRead five(0x0A0B0105);
  EXPECT_EQ(five.status, kCanStatusOk);
  EXPECT_EQ(five.length, 5);
  EXPECT_EQ(five.timestampMs, 42u);
  EXPECT_EQ(std::vector<uint8_t>(five.data, five.data + 8),
            (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0xEE, 0xEE, 0xEE}));

  const LatestRead none(0x0A0B0100);
  EXPECT_EQ(none.status, kCanStatusOk);
  EXPECT_EQ(none.length, 0);
  for (uint8_t byte : none.data) EXPECT_EQ(byte, 0xEE);
}

TEST_F(FrameStoreTest, AStoredLengthAbove8WritesOnly8Bytes) {
  // Adapters deliver the length as they please; the caller's buffer holds 8 bytes.
  StoreReceivedFrame(Frame(0x0A0B0109, 15, 44));
  // A heap buffer of exactly 8 bytes lets ASan catch any write past it. The reported length stays
  // 15, while data[7] holds 0x10 + 7 = 0x17, the last byte that may be copied.
  auto data = std::make_unique<uint8_t[]>(8);
  uint32_t id = 0x0A0B0109;
  uint8_t length = 0;
  uint32_t timestampMs = 0;
  int32_t status = -1;
  ReadLatestCANFrame(&id, 0, data.get(), &length, &timestampMs, &status);
  EXPECT_EQ(status, kCanStatusOk);
  EXPECT_EQ(length, 15);
  EXPECT_EQ(data[7], 0x17);
}

TEST_F(FrameStoreTest, TableKeepsTheNewestFrameAndTheQueueKeepsBothInOrder) {
  StoreReceivedFrame(Frame(kDeviceReplyId, 8, 100, 0x20));
  StoreReceivedFrame(Frame(kDeviceReplyId, 8, 101, 0x30));

  const LatestRead first(kDeviceReplyId);
  // Reading does not consume the table entry: both reads return the second frame, with timestamp
  // 101.
  const LatestRead again(kDeviceReplyId);
  EXPECT_EQ(first.timestampMs, 101u);
  EXPECT_EQ(first.data[0], 0x30);
  EXPECT_EQ(again.timestampMs, 101u);  // read again with nothing new: the same record

  // The queue still holds both frames in arrival order and is empty after them.
  auto older = TakeReceivedFrame();
  auto newer = TakeReceivedFrame();
  ASSERT_TRUE(older && newer);
  EXPECT_EQ(older->timestampMs, 100u);
  EXPECT_EQ(newer->timestampMs, 101u);
  EXPECT_FALSE(TakeReceivedFrame());
}

TEST_F(FrameStoreTest, LookupIsByExactIdentifierIn1SharedKeySpace) {
  StoreReceivedFrame(Frame(0x123, 1, 200));  // 11-bit
  StoreReceivedFrame(Frame(0x123, 2, 201));  // 29-bit, same number: replaces it
  StoreReceivedFrame(Frame(kDeviceReplyId | 0x100, 8, 202));
  StoreReceivedFrame(Frame(kDeviceReplyId & ~0x3Fu, 8, 203));

  // Both frames carry 0x123, so the second one (timestamp 201, length 2) replaced the first.
  const LatestRead shared(0x123);
  EXPECT_EQ(shared.timestampMs, 201u);
  EXPECT_EQ(shared.length, 2);

  // No neighbouring identifier answers for 0x1F0B02FF; the mask argument filters nothing.
  uint32_t id = 0x1F0B02FE;
  uint8_t data[8] = {};
  uint8_t length = 0;
  uint32_t timestampMs = 0;
  int32_t status = -1;
  // The stored neighbours are 0x1F0B03FF and 0x1F0B02C0. A mask of 0 would match either if it were
  // applied, so NothingReceived shows that only the exact key counts.
  ReadLatestCANFrame(&id, 0, data, &length, &timestampMs, &status);
  EXPECT_EQ(status, kCanStatusNothingReceived);
}

TEST_F(FrameStoreTest, EveryFrameIsStoredWhateverItsIdentifierAndLength) {
  const std::vector<CANFrameRecord> frames = {Frame(0x000, 0, 1), Frame(0x7FF, 8, 2),
                                              Frame(0x1FFFFFFF, 3, 3), Frame(0x00000800, 8, 4)};
  // The boundary identifiers 0, 0x7FF, 0x1FFFFFFF and 0x800 must each come out of the queue in
  // order and also be found in the table.
  for (const auto& frame : frames) StoreReceivedFrame(frame);
  for (const auto& frame : frames) {
    auto taken = TakeReceivedFrame();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, frame.id);
    EXPECT_EQ(taken->length, frame.length);
    EXPECT_EQ(LatestRead(frame.id).status, kCanStatusOk);
  }
}

class SendCANFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closes any adapter an earlier test left open before the fake state is reset.
    CloseAdapter();
    fake::Reset();
  }
  void TearDown() override { CloseAdapter(); }

  static void OpenPcan() {
    // Status 0 from the fake PCAN initialize makes OpenAdapter find a PCAN adapter; its printed
    // report is captured and discarded.
    fake::State().pcan.initializeStatus = 0;
    ::testing::internal::CaptureStdout();
    OpenAdapter();
    ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(SendCANFrameTest, TakesAtMost8BytesFromTheCaller) {
  OpenPcan();
  // Buffers exactly as long as the caller owns, so a read past them is a fault under ASan.
  for (uint8_t length : {uint8_t{0}, uint8_t{6}, uint8_t{8}, uint8_t{12}}) {
    // owned is the smaller of length and 8. For length 12 the caller owns 8 bytes, and the sent
    // message still carries length 12 while only those 8 bytes are compared.
    const size_t owned = length < 8 ? length : 8;
    std::vector<uint8_t> data(owned);
    for (size_t i = 0; i < owned; ++i) data[i] = static_cast<uint8_t>(0x40 + i);
    int32_t status = -1;
    SendCANFrame(0x1F0B03FF, data.data(), length, 0, &status);
    EXPECT_EQ(status, kCanStatusOk);
    ASSERT_FALSE(fake::State().pcanSent.empty());
    const PcanMessage& sent = fake::State().pcanSent.back();
    EXPECT_EQ(sent.length, length);
    for (size_t i = 0; i < owned; ++i) EXPECT_EQ(sent.data[i], 0x40 + i) << "length " << +length;
  }
  EXPECT_EQ(fake::State().pcanSent.size(), 4u);
}

TEST_F(SendCANFrameTest, WithoutAnAdapterStatusIsStill0) {
  ::testing::internal::CaptureStdout();
  // initializeStatus keeps its non-zero default here, so no adapter opens. The send still reports
  // Ok and nothing reaches the library.
  OpenAdapter();
  ::testing::internal::GetCapturedStdout();
  const uint8_t data[8] = {};
  int32_t status = -1;
  SendCANFrame(0x1F0B03FF, data, 8, 100, &status);
  EXPECT_EQ(status, kCanStatusOk);
  EXPECT_TRUE(fake::State().pcanSent.empty());
}

}  // namespace
}  // namespace ztk
