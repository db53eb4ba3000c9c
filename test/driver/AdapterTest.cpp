/*
 * Checks how OpenAdapter picks a CAN adapter library, and how reads, sends and closing then reach
 * it. The Candle and PCAN-Basic functions here are fakes that record each call as a text line in
 * fake::State().calls. Each test scripts the fakes' answers, opens, and compares the recorded
 * calls, the line written to standard output and the frames passed through. SetUp closes any
 * adapter left open before resetting the script, and TearDown closes again, so no test inherits an
 * open adapter or its calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeAdapterLibraries.h"
#include "driver/Adapter.h"

namespace ztk {
namespace {

using Calls = std::vector<std::string>;

constexpr uint32_t kDeviceCommandId = 0x1F0B03FF;
constexpr uint32_t kDeviceReplyId = 0x1F0B02FF;
// Bit 31 of a Candle identifier marks an extended identifier, which is how the fake accessors read
// it.
constexpr uint32_t kCandleExtendedFlag = 0x80000000;
constexpr PcanStatus kPcanOk = 0;
constexpr PcanStatus kPcanNoHardware = 0x1400;
const std::string kCandleLine = "Found Candle compatible CAN device\n";
const std::string kPcanLine = "Found PEAK PCAN compatible CAN device\n";
const std::string kNoAdapterLine = "No compatible CAN interface detected\n";
// The exact record the fake pcan_initialize writes for the call OpenAdapter makes; the fallback
// tests expect it as the last call.
const std::string kPcanInitialize = "pcan_initialize 0x51 0x0014 0 0 0";

class AdapterTest : public ::testing::Test {
 protected:
  // Closing before the reset means any close of an earlier adapter is recorded into the old state,
  // which the reset then discards.
  void SetUp() override {
    CloseAdapter();
    fake::Reset();
  }
  void TearDown() override { CloseAdapter(); }

  // Opens with the current script and returns what OpenAdapter wrote on standard output.
  static std::string Open() {
    ::testing::internal::CaptureStdout();
    OpenAdapter();
    return ::testing::internal::GetCapturedStdout();
  }

  // Only the scan and the list length are scripted; the other Candle flags stay as Reset left
  // them, and the Candle-first test shows that is enough for device 0 to open and start.
  static void AttachCandle(uint8_t devices = 1) {
    fake::State().candle.scanOk = true;
    fake::State().candle.length = devices;
  }
  static void AttachPcan() { fake::State().pcan.initializeStatus = kPcanOk; }

  // Data is copied into a zeroed 8-byte buffer, so bytes past those given are 0; the length is
  // passed as given, so 0 with no bytes is an empty frame.
  static void Send(uint32_t id, uint8_t length, std::vector<uint8_t> bytes) {
    uint8_t data[8] = {};
    std::copy(bytes.begin(), bytes.end(), data);
    WriteAdapterFrame(id, length, data);
  }
};

TEST_F(AdapterTest, CandleIsOpenedFirstAndPcanIsNeverTouched) {
  AttachCandle();
  AttachPcan();

  EXPECT_EQ(Open(), kCandleLine);
  CloseAdapter();

  // The list is freed only after the channel starts, and closing stops channel 0 before closing
  // device 0; no pcan call appears although PCAN-Basic was scripted to succeed.
  EXPECT_EQ(
      fake::State().calls,
      (Calls{"candle_list_scan", "candle_list_length", "candle_dev_get 0", "candle_dev_open 0",
             "candle_channel_set_bitrate 0 0 1000000", "candle_channel_start 0 0 0x10",
             "candle_list_free", "candle_channel_stop 0 0", "candle_dev_close 0"}));
}

struct FallbackCase {
  const char* name;
  bool scanOk;
  bool lengthOk;
  uint8_t devices;
  bool getOk;
  bool openOk;
  PcanStatus pcanStatus;
  // A reference, so it must name one of the namespace-level line constants, which outlive every
  // test.
  const std::string& line;
};

void PrintTo(const FallbackCase& c, std::ostream* out) {
  *out << c.name;
}

class AdapterFallbackTest : public AdapterTest,
                            public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(AdapterFallbackTest, FallsBackToPcanAndWritesOneLine) {
  const FallbackCase& c = GetParam();
  fake::CandleScript& candle = fake::State().candle;
  candle.scanOk = c.scanOk;
  candle.lengthOk = c.lengthOk;
  candle.length = c.devices;
  candle.getOk = c.getOk;
  candle.openOk = c.openOk;
  fake::State().pcan.initializeStatus = c.pcanStatus;

  EXPECT_EQ(Open(), c.line);

  const Calls& calls = fake::State().calls;
  ASSERT_FALSE(calls.empty());
  // pcan_initialize comes last whatever status it returns: a PCAN-Basic failure leads to no
  // further call.
  EXPECT_EQ(calls.back(), kPcanInitialize);
  // Only device 0 is ever tried, and a scanned list is freed before PCAN-Basic is tried.
  EXPECT_FALSE(fake::Called("candle_dev_get 1") || fake::Called("candle_dev_open 1"));
  // A prefix match, so no Candle channel call of any kind was made in these cases.
  EXPECT_FALSE(fake::Called("candle_channel"));
  if (c.scanOk) {
    EXPECT_EQ(calls[calls.size() - 2], "candle_list_free");
  }

  // The adapter now in use is the one the line names.
  fake::State().calls.clear();
  Send(kDeviceCommandId, 0, {});
  // With PCAN-Basic failed too, no adapter is in use and the send reaches neither library.
  EXPECT_EQ(fake::State().calls, c.pcanStatus == kPcanOk ? Calls{"pcan_write 0x51"} : Calls{});
}

// Each case breaks the Candle path at a different call; Device0OfTwoDoesNotOpen shows that device
// 1 is not tried even when listed. The last two cases make PCAN-Basic fail too, giving the
// no-adapter line.
INSTANTIATE_TEST_SUITE_P(
    OpenAdapter, AdapterFallbackTest,
    ::testing::Values(
        FallbackCase{"ScanFails", false, true, 0, true, true, kPcanOk, kPcanLine},
        FallbackCase{"EmptyList", true, true, 0, true, true, kPcanOk, kPcanLine},
        FallbackCase{"LengthQueryFails", true, false, 1, true, true, kPcanOk, kPcanLine},
        FallbackCase{"DeviceNotDelivered", true, true, 1, false, true, kPcanOk, kPcanLine},
        FallbackCase{"Device0OfTwoDoesNotOpen", true, true, 2, true, false, kPcanOk, kPcanLine},
        FallbackCase{"NeitherLibraryHasAnAdapter", false, true, 0, true, true, kPcanNoHardware,
                     kNoAdapterLine},
        FallbackCase{"CandleFailsAndPcanFails", true, true, 2, true, false, kPcanNoHardware,
                     kNoAdapterLine}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AdapterTest, CandleBitrateAndStartFailuresStillLeaveItOpen) {
  AttachCandle();
  fake::State().candle.bitrateOk = false;
  fake::State().candle.startOk = false;

  // The failed bitrate and start calls do not make OpenAdapter fall back: it reports Candle, and
  // the send goes through candle_frame_send.
  EXPECT_EQ(Open(), kCandleLine);
  Send(kDeviceCommandId, 0, {});
  EXPECT_EQ(fake::State().candleSent.size(), 1u);
}

candle_frame_t CandleFrame(uint32_t identifier, uint8_t length, uint32_t timestampUs) {
  candle_frame_t frame{};
  frame.identifier = identifier;
  frame.length = length;
  // Bytes 0xA0 to 0xA7 fill all eight places, so a copy that stops at the length shows up.
  for (uint8_t i = 0; i < 8; ++i) frame.data[i] = static_cast<uint8_t>(0xA0 + i);
  frame.timestampUs = timestampUs;
  return frame;
}

TEST_F(AdapterTest, CandleFramesAreReadWithoutWaitingIntoFrameRecords) {
  AttachCandle();
  Open();
  auto& received = fake::State().candle.received;
  received.push_back(CandleFrame(kDeviceReplyId | kCandleExtendedFlag, 2, 1234567));
  received.push_back(CandleFrame(0x123, 8, 999));
  received.push_back(CandleFrame(kDeviceReplyId | kCandleExtendedFlag, 8, 0xFFFFFFFF));
  received.push_back(CandleFrame(kDeviceReplyId | kCandleExtendedFlag, 8, 500));  // wrapped
  fake::State().calls.clear();

  struct Expected {
    uint32_t id;
    uint8_t messageType;
    uint8_t length;
    uint32_t timestampMs;
  };
  // timestampMs is the microsecond count divided by 1000 and truncated: 1234567 gives 1234, 999
  // gives 0, and 0xFFFFFFFF gives 4294967. Extended frames read back without bit 31 and with
  // messageType 2; the standard 0x123 frame reads back with 0.
  for (const Expected& expected :
       {Expected{kDeviceReplyId, 2, 2, 1234}, Expected{0x123, 0, 8, 0},
        Expected{kDeviceReplyId, 2, 8, 4294967}, Expected{kDeviceReplyId, 2, 8, 0}}) {
    CANFrameRecord frame;
    ASSERT_TRUE(ReadAdapterFrame(frame));
    EXPECT_EQ(frame.id, expected.id);
    EXPECT_EQ(frame.messageType, expected.messageType);
    EXPECT_EQ(frame.length, expected.length);
    EXPECT_EQ(frame.timestampMs, expected.timestampMs);
    // All 8 data bytes as the adapter delivered them, past the length too.
    for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(frame.data[i], 0xA0 + i);
  }
  CANFrameRecord frame;
  EXPECT_FALSE(ReadAdapterFrame(frame));
  // Four frames and one empty read make five calls. Each asks the fake for device 0 with a timeout
  // of 0, so ReadAdapterFrame never waits.
  EXPECT_EQ(fake::State().calls, Calls(5, "candle_frame_read 0 0"));
}

TEST_F(AdapterTest, PcanFramesAreTakenAsTheLibraryWroteThem) {
  AttachPcan();
  Open();
  fake::PcanScript::Received message{};
  message.message = {kDeviceReplyId, 2, 5, {1, 2, 3, 4, 5, 6, 7, 8}};
  message.timestamp = {123456, 7, 890};
  fake::State().pcan.received.push_back(message);
  message.message = {0x7FF, 0x01, 0, {}};  // a type of the library's own is kept as read
  fake::State().pcan.received.push_back(message);

  CANFrameRecord frame;
  ASSERT_TRUE(ReadAdapterFrame(frame));
  EXPECT_EQ(frame.id, kDeviceReplyId);
  EXPECT_EQ(frame.messageType, 2);
  EXPECT_EQ(frame.length, 5);
  EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + 8),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The three timestamp parts are copied field for field: 123456 ms, 7 overflows, 890
  // microseconds.
  EXPECT_EQ(frame.timestampMs, 123456u);
  EXPECT_EQ(frame.millisOverflow, 7);
  EXPECT_EQ(frame.micros, 890);
  ASSERT_TRUE(ReadAdapterFrame(frame));
  EXPECT_EQ(frame.id, 0x7FFu);
  EXPECT_EQ(frame.messageType, 0x01);
  EXPECT_FALSE(ReadAdapterFrame(frame));
  EXPECT_EQ(fake::State().calls.back(), "pcan_read 0x51");
}

TEST_F(AdapterTest, CandleSendSetsBit31AndWaitsUpTo1000Ms) {
  AttachCandle();
  Open();
  fake::State().calls.clear();

  Send(kDeviceCommandId, 6, {0x02, 0x11, 0x22, 0x33, 0x30, 0x01});

  EXPECT_EQ(fake::State().calls, (Calls{"candle_frame_send 0 0 true 1000"}));
  ASSERT_EQ(fake::State().candleSent.size(), 1u);
  const candle_frame_t& sent = fake::State().candleSent[0];
  EXPECT_EQ(sent.identifier, kDeviceCommandId | kCandleExtendedFlag);
  EXPECT_EQ(sent.length, 6);
  EXPECT_EQ(sent.channel, 0);
  EXPECT_EQ(sent.flags, 0);
  EXPECT_EQ(std::vector<uint8_t>(sent.data, sent.data + 6),
            (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x30, 0x01}));
}

TEST_F(AdapterTest, PcanSendIsAnExtendedMessageOnChannel0x51) {
  AttachPcan();
  Open();
  fake::State().calls.clear();

  Send(kDeviceCommandId, 8, {1, 2, 3, 4, 5, 6, 7, 8});

  EXPECT_EQ(fake::State().calls, (Calls{"pcan_write 0x51"}));
  ASSERT_EQ(fake::State().pcanSent.size(), 1u);
  const PcanMessage& sent = fake::State().pcanSent[0];
  // Unlike Candle, PCAN-Basic gets the bare identifier, with messageType 2 set on the message.
  EXPECT_EQ(sent.id, kDeviceCommandId);
  EXPECT_EQ(sent.messageType, 2);
  EXPECT_EQ(sent.length, 8);
  EXPECT_EQ(std::vector<uint8_t>(sent.data, sent.data + 8),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(AdapterTest, WithoutAnAdapterAndAfterCloseNoLibraryIsReached) {
  // This runs after no adapter was found, after a PCAN close and after a Candle close. Each time,
  // a send, a read that returns false, and another close must record no call at all.
  auto expectNoLibraryCall = [] {
    fake::State().calls.clear();
    Send(kDeviceCommandId, 0, {});
    CANFrameRecord frame;
    EXPECT_FALSE(ReadAdapterFrame(frame));
    CloseAdapter();
    EXPECT_EQ(fake::State().calls, Calls{});
  };

  EXPECT_EQ(Open(), kNoAdapterLine);
  expectNoLibraryCall();

  AttachPcan();
  Open();
  CloseAdapter();
  EXPECT_EQ(fake::State().calls.back(), "pcan_uninitialize 0x51");
  expectNoLibraryCall();

  // Reset clears the PCAN script too, so this pass opens with only Candle attached.
  fake::Reset();
  AttachCandle();
  Open();
  CloseAdapter();
  expectNoLibraryCall();
}

}  // namespace
}  // namespace ztk
