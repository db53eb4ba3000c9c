// The firmware update over the simulated bus, against the device model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FlashDeviceModel.h"
#include "SimulatedBus.h"
#include "StderrCapture.h"
#include "WaitUntil.h"
#include "devices/ZentrikFlashUtil.h"
#include "devices/firmware/FirmwareCatalogue.h"

namespace ztk {
namespace {

using test::WaitUntil;

using sim::FlashDeviceModel;
using Step = FlashDeviceModel::Step;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint32_t kSerial = 12345;
constexpr const char* kStartLine = "Starting to Flash ZTK controller\n";
// Long enough for the model's answers on a loaded machine, short enough to keep silence cheap.
constexpr uint32_t kShortenedTimeoutMs = 250;

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) {
  return bytes;
}

// Runs one update the way the device page does: StartFlash, wait for the end, join and empty.
int32_t RunUpdate(ZentrikFlashUtil& util, uint32_t type, uint32_t serial = kSerial) {
  util.StartFlash(type, serial);
  EXPECT_TRUE(WaitUntil([&] { return util.flashState >= 2; }));
  util.flashThread->join();
  util.flashThread.reset();
  return util.flashState;
}

// The failure message of an update run on the calling thread, or "" when it succeeded.
std::string UpdateError(ZentrikFlashUtil& util, uint32_t type, uint32_t serial = kSerial) {
  util.targetType = type;
  util.targetSerial = serial;
  try {
    util.FlashDevice();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

struct FullUpdateCase {
  uint32_t deviceType;
  size_t entry;  // 0-based
  uint8_t pageSizeCode;
  uint8_t burstFrames;
};

void PrintTo(const FullUpdateCase& c, std::ostream* out) {
  *out << fmt::format("type 0x{:X}, page code {}, {} frames per burst", c.deviceType,
                      c.pageSizeCode, c.burstFrames);
}

class FullUpdate : public testing::TestWithParam<FullUpdateCase> {};

// Every byte of the image reaches its address exactly once, through block requests that never
// cross a page or exceed 1792 bytes, and the update ends done at 100.
TEST_P(FullUpdate, EveryImageByteArrivesOnceAtItsAddress) {
  const FullUpdateCase c = GetParam();
  const FirmwareImage& image = FirmwareCatalogueEntries()[c.entry];
  ASSERT_EQ(FindFirmwareImage(c.deviceType), &image);
  sim::SimulatedBus bus;
  FlashDeviceModel model(bus, kSerial, c.deviceType,
                         {.pageSizeCode = c.pageSizeCode, .burstFrames = c.burstFrames});
  ZentrikFlashUtil util;
  test::StderrCapture console;

  ASSERT_EQ(RunUpdate(util, c.deviceType), 2);
  EXPECT_EQ(util.GetFlashProgress(), 100);
  EXPECT_THAT(model.Faults(), IsEmpty());
  EXPECT_EQ(console.TextEndingWith(kStartLine), kStartLine);

  std::map<uint32_t, uint8_t> expected;
  for (const FlashBlock& block : image.blocks) {
    for (uint32_t i = 0; i < block.length; ++i) expected[block.address + i] = block.data[i];
  }
  EXPECT_TRUE(model.Memory() == expected) << "image bytes missing, misplaced or extra";

  const uint32_t pageSize = c.pageSizeCode == 0 ? 4096 : 1u << c.pageSizeCode;
  for (const auto& request : model.BlockRequests()) {
    EXPECT_LE(request.length, 1792u);
    EXPECT_LE(request.address % pageSize + request.length, pageSize) << request.address;
  }
  const auto commands = model.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands.front()[0], 0x02);
  EXPECT_EQ(commands[1][0], 0x03);
  EXPECT_EQ(commands.back()[0], 0x06);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, FullUpdate,
    testing::Values(FullUpdateCase{0x130, 0, 11, 255}, FullUpdateCase{0x110, 1, 0, 64},
                    FullUpdateCase{0x111, 2, 10, 200}, FullUpdateCase{0x311, 2, 0, 255},
                    FullUpdateCase{0x112, 3, 0, 100}, FullUpdateCase{0x124, 4, 12, 32},
                    FullUpdateCase{0x123, 5, 0, 16}),
    [](const testing::TestParamInfo<FullUpdateCase>& test) {
      return fmt::format("Type{:X}Page{}Burst{}", test.param.deviceType, test.param.pageSizeCode,
                         test.param.burstFrames);
    });

class FlashUpdateTest : public testing::Test {
 protected:
  sim::SimulatedBus bus;
};

TEST_F(FlashUpdateTest, RequestFramesAndBurstsAreByteExact) {
  FlashDeviceModel model(bus, kSerial, 0x124);  // page 4096, 16 frames per burst
  ZentrikFlashUtil util;
  ASSERT_EQ(RunUpdate(util, 0x124), 2);

  const auto commands = model.Commands();
  EXPECT_EQ(commands[0], Bytes({0x02, 0x39, 0x30, 0x00, 0x24, 0x01}));
  EXPECT_EQ(commands[1], Bytes({0x03, 0x39, 0x30, 0x00, 0x24, 0x01}));
  EXPECT_EQ(commands.back(), Bytes({0x06, 0x39, 0x30, 0x00, 0x24, 0x01}));
  EXPECT_THAT(commands, testing::Contains(Bytes({0x04, 0x00, 0x57, 0x00, 0x00, 0x00, 0x07, 0x00})));

  using Request = FlashDeviceModel::BlockRequest;
  const auto requests = model.BlockRequests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_THAT(std::vector(requests.begin(), requests.begin() + 4),
              ElementsAre(Request{0x8, 636}, Request{0x5000, 1792}, Request{0x5700, 1792},
                          Request{0x5E00, 512}));

  // The 636-byte block: five bursts of 16 full frames, then ten full frames and one of 7.
  const auto bursts = model.Bursts();
  ASSERT_GE(bursts.size(), 6u);
  const std::vector<uint8_t> full(16, 8);
  std::vector<uint8_t> last(10, 8);
  last.push_back(7);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bursts[i].address, 0x8 + 112 * i);
    EXPECT_EQ(bursts[i].frameLengths, full) << "burst " << i;
  }
  EXPECT_EQ(bursts[5].address, 0x8u + 560);
  EXPECT_EQ(bursts[5].frameLengths, last);
}

TEST_F(FlashUpdateTest, ProgressRisesWithAcknowledgedBytesAndTheUpdateEndsAfterCompletion) {
  FlashDeviceModel model(bus, kSerial, 0x130, {.pageSizeCode = 11, .burstFrames = 255});
  ZentrikFlashUtil util;
  model.SampleProgressWith([&] {
    return FlashDeviceModel::ProgressSample{0, util.GetFlashProgress(), util.flashState};
  });
  ASSERT_EQ(RunUpdate(util, 0x130), 2);

  const auto samples = model.ProgressSamples();
  ASSERT_GE(samples.size(), 3u);
  EXPECT_EQ(samples[1].progress, 5) << "at the erase";
  EXPECT_EQ(samples[2].progress, 10) << "at the first block request";
  bool sawHalf = false;
  for (const auto& sample : samples) {
    if (sample.acceptedBytes == 59392) {
      EXPECT_EQ(sample.progress, 55);
      sawHalf = true;
    }
    if (sample.acceptedBytes > 0) {
      EXPECT_EQ(sample.progress, static_cast<int32_t>(10 + sample.acceptedBytes * 90 / 118784));
    }
  }
  EXPECT_TRUE(sawHalf);
  // The formula itself reaches 100 with the last burst; the update is done only once the
  // completion is answered.
  EXPECT_EQ(samples.back().acceptedBytes, 118784u) << "the completion request comes last";
  EXPECT_EQ(samples.back().state, 1);
  EXPECT_EQ(util.GetFlashProgress(), 100);
  EXPECT_EQ(util.flashState, 2);
}

// A refusal (0 or 7) at a request step fails the update at once, after one frame of that step.
TEST_F(FlashUpdateTest, ARefusedRequestFailsAtOnceWithItsMessage) {
  const struct {
    Step step;
    uint8_t code;
    uint8_t command;
    const char* message;
  } cases[] = {
      {Step::kProgrammingRequest, 0, 0x02, "Programming request refused by controller"},
      {Step::kProgrammingRequest, 7, 0x02, "Programming request refused by controller"},
      {Step::kErase, 7, 0x03, "Failed to erase controller memory"},
      {Step::kBlockRequest, 0, 0x04, "Failed to program block"},
      {Step::kComplete, 7, 0x06, "Failed complete programming session"},
  };
  ZentrikFlashUtil util;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FlashDeviceModel model(bus, kSerial, 0x123, {.burstFrames = 255});
    model.AnswerAt(c.step, 0, c.code);
    EXPECT_EQ(UpdateError(util, 0x123), c.message);
    const auto commands = model.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back()[0], c.command) << "nothing is sent after the refusal";
    EXPECT_EQ(model.Occurrences(c.step), 1u) << "the refused request is not sent again";
    EXPECT_THAT(model.Faults(), IsEmpty());
  }
}

// Silence at a request step: the request goes out requestAttempts times, then the step's
// time-out message. The wait itself is shortened, though not so far that a loaded machine's late
// answer to an earlier step would look like silence; what is shown does not depend on its length.
TEST_F(FlashUpdateTest, ASilentStepFailsAfterEveryAttemptWithItsMessage) {
  const struct {
    Step step;
    const char* message;
  } cases[] = {
      {Step::kProgrammingRequest, "Timeout waiting for programming request response"},
      {Step::kErase, "Timeout waiting for erase"},
      {Step::kBlockRequest, "Timeout waiting for program block request response"},
      {Step::kBurst, "Timeout waiting for program block status response"},
      {Step::kComplete, "Timeout waiting for programming complete response"},
  };
  ZentrikFlashUtil util;
  util.responseTimeoutMs = kShortenedTimeoutMs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FlashDeviceModel model(bus, kSerial, 0x123, {.burstFrames = 255});
    model.SilentAt(c.step, FlashDeviceModel::kEvery);
    EXPECT_EQ(UpdateError(util, 0x123), c.message);
    EXPECT_EQ(model.Occurrences(c.step), 4u);
    EXPECT_THAT(model.Faults(), IsEmpty());
  }
}

TEST_F(FlashUpdateTest, ARefusedOrUnansweredBurstIsSentAgainFromSequenceZero) {
  FlashDeviceModel model(bus, kSerial, 0x123, {.burstFrames = 16});
  model.AnswerAt(Step::kBurst, 0, 7);
  model.SilentAt(Step::kBurst, 1);
  model.AnswerAt(Step::kBurst, 2, 0);
  ZentrikFlashUtil util;
  util.responseTimeoutMs = kShortenedTimeoutMs;
  ASSERT_EQ(RunUpdate(util, 0x123), 2);

  const auto bursts = model.Bursts();
  ASSERT_GE(bursts.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bursts[i].address, 0x8u) << "send " << i << " of the first burst";
    EXPECT_EQ(bursts[i].frameLengths, std::vector<uint8_t>(16, 8));
    EXPECT_EQ(bursts[i].accepted, i == 3);
  }
  EXPECT_EQ(bursts[4].address, 0x8u + 112);
  EXPECT_THAT(model.Faults(), IsEmpty()) << "each resend numbered from 0, bytes written once";
}

TEST_F(FlashUpdateTest, AnAnswerFromAnotherDeviceIsPassedOver) {
  FlashDeviceModel model(bus, kSerial, 0x123, {.burstFrames = 255});
  model.ForeignAnswerFirstAt(Step::kProgrammingRequest, 0, kSerial + 1);
  model.ForeignAnswerFirstAt(Step::kBurst, 0, 999);
  ZentrikFlashUtil util;
  ASSERT_EQ(RunUpdate(util, 0x123), 2);
  EXPECT_EQ(model.Occurrences(Step::kProgrammingRequest), 1u) << "the wait went on, no resend";
  const auto bursts = model.Bursts();
  ASSERT_GE(bursts.size(), 2u);
  EXPECT_TRUE(bursts[0].accepted);
  EXPECT_EQ(bursts[1].address, 0x5000u) << "the first burst was not sent again";
  EXPECT_THAT(model.Faults(), IsEmpty());
}

TEST_F(FlashUpdateTest, ABurstSizeOfZeroFailsTheBlockRequest) {
  FlashDeviceModel model(bus, kSerial, 0x123, {.burstFrames = 0});
  ZentrikFlashUtil util;
  EXPECT_EQ(UpdateError(util, 0x123), "Failed to program block");
  EXPECT_EQ(model.DataFrameCount(), 0u);
  EXPECT_EQ(model.Occurrences(Step::kBlockRequest), 1u);
}

TEST_F(FlashUpdateTest, APageSizeBeyond32BitsIsARefusedProgrammingRequest) {
  FlashDeviceModel model(bus, kSerial, 0x123, {.pageSizeCode = 32});
  ZentrikFlashUtil util;
  EXPECT_EQ(UpdateError(util, 0x123), "Programming request refused by controller");
  EXPECT_EQ(model.Commands().size(), 1u);
}

// No image for the type: state 1, then 3, without a frame or a console line.
TEST_F(FlashUpdateTest, ATypeWithoutImageFailsBeforeAnyFrame) {
  ZentrikFlashUtil util;
  test::StderrCapture console;
  EXPECT_EQ(UpdateError(util, 0x113),
            "This device may not be flashed using this version of libZentrikDriver.so");
  EXPECT_EQ(RunUpdate(util, 0x113), 3);
  EXPECT_EQ(bus.NextSent(std::chrono::milliseconds(50)), std::nullopt);
  EXPECT_EQ(console.TextEndingWith("\n", std::chrono::milliseconds(50)), "");
}

TEST_F(FlashUpdateTest, TheDeviceListIsNotConsulted) {
  FlashDeviceModel model(bus, 777, 0x112, {.burstFrames = 255});
  ZentrikFlashUtil util;
  ASSERT_TRUE(util.devices.empty());
  EXPECT_EQ(RunUpdate(util, 0x112, 777), 2);
  EXPECT_EQ(model.Memory().size(), FindFirmwareImage(0x112)->totalBytes);
}

// One update with the protocol's own time-outs: a silent device is asked four times, then the
// update fails; an update after it starts again from the programming request.
TEST_F(FlashUpdateTest, ASilentDeviceTimesOutWithTheRealWaits) {
  FlashDeviceModel model(bus, kSerial, 0x123, {.burstFrames = 255});
  model.SilentAt(Step::kProgrammingRequest, FlashDeviceModel::kEvery);
  ZentrikFlashUtil util;
  EXPECT_EQ(RunUpdate(util, 0x123), 3);
  EXPECT_EQ(model.Occurrences(Step::kProgrammingRequest), 4u);
  EXPECT_EQ(model.Occurrences(Step::kErase), 0u);
}

}  // namespace
}  // namespace ztk
