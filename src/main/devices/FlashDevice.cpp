// The firmware update: programming request, erase, page-wise block programming in bursts of
// 7-byte data frames, completion. Runs on the flash thread; the page reads state and progress.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "FlashSubBlocks.h"
#include "ZentrikFlashUtil.h"
#include "driver/CANServices.h"
#include "wpi/raw_ostream.h"

namespace ztk {
namespace {

// Answer codes of the device (byte 0 of a flash response frame).
constexpr uint8_t kAnswerProgrammingAccepted = 2;
constexpr uint8_t kAnswerErased = 3;
constexpr uint8_t kAnswerBlockAccepted = 4;
constexpr uint8_t kAnswerBurstReceived = 5;
constexpr uint8_t kAnswerComplete = 6;
constexpr uint8_t kAnswerRefused = 0;
constexpr uint8_t kAnswerRefusedToo = 7;

// WaitForResponse results.
constexpr int32_t kResponseAccepted = 0;
constexpr int32_t kResponseRefused = 1;
constexpr int32_t kResponseNone = 2;

constexpr uint8_t kMinimumAnswerLength = 7;
constexpr uint32_t kPollIntervalMs = 10;
constexpr uint32_t kBytesPerDataFrame = 7;
constexpr uint32_t kDefaultPageSize = 4096;
constexpr uint8_t kLargestPageSizeExponent = 31;  // 2^31 is the largest page a uint32 holds

constexpr int32_t kFlashStateRunning = 1;
constexpr int32_t kFlashStateDone = 2;
constexpr int32_t kFlashStateFailed = 3;

constexpr const char* kNoImageMessage =
    "This device may not be flashed using this version of libZentrikDriver.so";

// The timestamp of the newest answer frame examined, shared by every update of the process, so
// an answer left over from an earlier step or update is never taken again. Only the flash
// thread touches it, and there is at most one.
uint32_t lastReplyTimestamp = 0;

uint32_t ReadLittleEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

DeviceCommandFrame ProgramBlockCommand(uint32_t address, uint32_t length) {
  DeviceCommandFrame frame;
  frame.Append(static_cast<uint8_t>(DeviceCommand::kProgramBlock));
  for (int shift = 0; shift < 32; shift += 8) frame.Append(static_cast<uint8_t>(address >> shift));
  for (int shift = 0; shift < 24; shift += 8) frame.Append(static_cast<uint8_t>(length >> shift));
  return frame;
}

}  // namespace

void ZentrikFlashUtil::StartFlash(uint32_t deviceType, uint32_t serialNumber) {
  if (flashThread) return;
  targetType = deviceType;
  targetSerial = serialNumber;
  flashState = kFlashStateRunning;
  try {
    flashThread.emplace([this] { RunFlashThread(); });
  } catch (const std::exception&) {
    // The platform refused the thread (or its start-up memory): nothing will run this update,
    // so it has failed, and the page that asked goes on serving.
    flashState = kFlashStateFailed;
  }
}

int32_t ZentrikFlashUtil::GetFlashProgress() const {
  return flashProgress.load();
}

void ZentrikFlashUtil::RunFlashThread() {
  try {
    FlashDevice();
  } catch (...) {
    flashState = kFlashStateFailed;
  }
}

int32_t ZentrikFlashUtil::WaitForResponse(uint8_t expectedCode) {
  if (responseTimeoutMs == 0) return kResponseNone;
  // Counts polls, not measured time: a late wake-up does not shorten the wait.
  for (uint32_t elapsed = 0; elapsed < responseTimeoutMs; elapsed += kPollIntervalMs) {
    uint32_t id = kFlashResponseId;
    uint8_t data[8] = {};
    uint8_t length = 0;
    uint32_t timestampMs = 0;
    int32_t status = kCanStatusNothingReceived;
    ReadLatestCANFrame(&id, 0, data, &length, &timestampMs, &status);
    if (status == kCanStatusOk && length >= kMinimumAnswerLength &&
        timestampMs != lastReplyTimestamp) {
      lastReplyTimestamp = timestampMs;
      if (ReadLittleEndian(data + 4, 2) == targetType &&
          ReadLittleEndian(data + 1, 3) == targetSerial) {
        return TakeAnswer(data[0], data[6], expectedCode);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
  }
  return kResponseNone;
}

int32_t ZentrikFlashUtil::TakeAnswer(uint8_t code, uint8_t parameter, uint8_t expectedCode) {
  if (code == kAnswerRefused || code == kAnswerRefusedToo) return kResponseRefused;
  if (code != expectedCode) return kResponseNone;
  switch (code) {
    case kAnswerProgrammingAccepted:
      // A page that does not fit 32 bits cannot be programmed: treated as a refusal.
      if (parameter > kLargestPageSizeExponent) return kResponseRefused;
      flashPageSize = parameter == 0 ? kDefaultPageSize : uint32_t{1} << parameter;
      break;
    case kAnswerErased:
      eraseReplyBit7 = (parameter >> 7) & 1u;
      eraseReplyBit6 = (parameter >> 6) & 1u;
      break;
    case kAnswerBlockAccepted:
      burstFrames = parameter;
      break;
    default:
      break;
  }
  return kResponseAccepted;
}

void ZentrikFlashUtil::RequestStep(const DeviceCommandFrame& command, uint8_t expectedCode,
                                   const char* refusedMessage, const char* timeoutMessage) {
  for (uint32_t attempt = 0; attempt < requestAttempts; ++attempt) {
    SendDeviceCommand(command);
    const int32_t result = WaitForResponse(expectedCode);
    if (result == kResponseAccepted) return;
    if (result == kResponseRefused) throw std::runtime_error(refusedMessage);
  }
  throw std::runtime_error(timeoutMessage);
}

void ZentrikFlashUtil::FlashDevice() {
  const FirmwareImage* image = FindFirmwareImage(targetType);
  flashState = kFlashStateRunning;
  // Test patterns would corrupt a real device: only a program on a simulated bus writes them.
  if (image != nullptr && FirmwareImagesAreTestPatterns() && !TestPatternWritesAllowed()) {
    image = nullptr;
  }
  if (image == nullptr) throw std::runtime_error(kNoImageMessage);

  wpi::errs() << "Starting to Flash ZTK controller\n";

  RequestStep(
      DeviceCommandFrame::Addressed(DeviceCommand::kProgrammingRequest, targetSerial, targetType),
      kAnswerProgrammingAccepted, "Programming request refused by controller",
      "Timeout waiting for programming request response");
  flashProgress = 5;

  RequestStep(DeviceCommandFrame::Addressed(DeviceCommand::kErase, targetSerial, targetType),
              kAnswerErased, "Failed to erase controller memory", "Timeout waiting for erase");
  flashProgress = 10;

  uint32_t done = 0;
  for (const FlashBlock& block : image->blocks) ProgramBlock(block, image->totalBytes, done);

  RequestStep(DeviceCommandFrame::Addressed(DeviceCommand::kComplete, targetSerial, targetType),
              kAnswerComplete, "Failed complete programming session",
              "Timeout waiting for programming complete response");
  flashProgress = 100;
  flashState = kFlashStateDone;
}

void ZentrikFlashUtil::ProgramBlock(const FlashBlock& block, uint32_t totalBytes, uint32_t& done) {
  ForEachSubBlock(block, flashPageSize, [&](uint32_t address, uint32_t offset, uint32_t length) {
    ProgramSubBlock(address, block.data + offset, length, totalBytes, done);
  });
}

void ZentrikFlashUtil::ProgramSubBlock(uint32_t address, const uint8_t* bytes, uint32_t length,
                                       uint32_t totalBytes, uint32_t& done) {
  RequestStep(ProgramBlockCommand(address, length), kAnswerBlockAccepted, "Failed to program block",
              "Timeout waiting for program block request response");
  // A device that takes no frames per burst could never receive the block.
  if (burstFrames == 0) throw std::runtime_error("Failed to program block");
  for (uint32_t sent = 0; sent < length;) {
    const uint32_t count = std::min(kBytesPerDataFrame * burstFrames, length - sent);
    SendBurstUntilAccepted(bytes + sent, count);
    sent += count;
    done += count;
    flashProgress = static_cast<int32_t>(10 + done * 90 / totalBytes);
  }
}

void ZentrikFlashUtil::SendBurstUntilAccepted(const uint8_t* bytes, uint32_t count) {
  for (uint32_t attempt = 0; attempt < requestAttempts; ++attempt) {
    uint8_t sequence = 0;
    for (uint32_t offset = 0; offset < count; offset += kBytesPerDataFrame, ++sequence) {
      const uint32_t chunk = std::min(kBytesPerDataFrame, count - offset);
      uint8_t frame[8] = {sequence};
      std::copy_n(bytes + offset, chunk, frame + 1);
      int32_t status = 0;
      SendCANFrame(kFlashDataId, frame, static_cast<uint8_t>(chunk + 1), 0, &status);
    }
    if (WaitForResponse(kAnswerBurstReceived) == kResponseAccepted) return;
  }
  throw std::runtime_error("Timeout waiting for program block status response");
}

}  // namespace ztk
