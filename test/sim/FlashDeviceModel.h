#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceModel.h"
#include "ModelSettings.h"
#include "SimulatedBus.h"

namespace ztk::sim {

// The device side of the firmware-update dialogue on the simulated bus: answers the programming
// request, the erase, each block request, each data burst and the completion addressed to its
// serial number and type, and records what it was sent.
//
// Timing: a real device answers once it has taken a request or a whole burst, and the program's
// adapter stamps answers in milliseconds, so two answers within one millisecond would look like
// one. The model therefore answers no sooner than answerDelay after the frame that completes a
// request or burst, and never within minimumAnswerGap of its previous answer (or of its own
// creation, so no answer carries stamp 0 of a freshly opened bus). Both stay well below the
// program's 10 ms poll, so they cost an update nothing.
class FlashDeviceModel : public DeviceModel {
 public:
  enum class Step { kProgrammingRequest, kErase, kBlockRequest, kBurst, kComplete };
  // Occurrence that matches every occurrence of a step.
  static constexpr uint32_t kEvery = UINT32_MAX;

  struct Options {
    uint8_t pageSizeCode = 0;  // byte 6 of the programming-request answer (0: 4096 bytes)
    uint8_t burstFrames = 16;  // byte 6 of every block-request answer
    uint8_t eraseStatus = 0;   // byte 6 of the erase answer
    std::chrono::microseconds answerDelay{1000};
    std::chrono::microseconds minimumAnswerGap{3000};
  };

  // The peer's settings: type=N,serial=N[,page=N][,burst=N] (page: byte 6 of the answer).
  static std::unique_ptr<DeviceModel> Create(BusSide& bus, const ModelSettings& settings);

  struct BlockRequest {
    uint32_t address;
    uint32_t length;
    bool operator==(const BlockRequest&) const = default;
  };

  struct Burst {
    uint32_t address;                   // flash address of its first byte
    std::vector<uint8_t> frameLengths;  // CAN lengths of its frames, in order
    bool accepted;                      // answered 5
  };

  // One sample of the program's progress and state, taken when a request or burst begins.
  struct ProgressSample {
    uint32_t acceptedBytes;
    int32_t progress;
    int32_t state;
  };

  FlashDeviceModel(BusSide& bus, uint32_t serialNumber, uint32_t deviceType, Options options);
  FlashDeviceModel(BusSide& bus, uint32_t serialNumber, uint32_t deviceType)
      : FlashDeviceModel(bus, serialNumber, deviceType, Options{}) {}
  ~FlashDeviceModel() override;
  FlashDeviceModel(const FlashDeviceModel&) = delete;
  FlashDeviceModel& operator=(const FlashDeviceModel&) = delete;

  // Script, set before the update: at the given occurrence of a step (counted from 0 over every
  // send of that step, resends included) answer with code, stay silent, or first answer as
  // another device (same code, other serial number) and then as itself.
  void AnswerAt(Step step, uint32_t occurrence, uint8_t code);
  void SilentAt(Step step, uint32_t occurrence);
  void ForeignAnswerFirstAt(Step step, uint32_t occurrence, uint32_t otherSerial);

  // Called at the start of every request and burst; its progress and state are recorded with
  // the bytes accepted so far.
  void SampleProgressWith(std::function<ProgressSample()> probe);

  // What the device saw.
  std::vector<std::vector<uint8_t>> Commands() const;  // every command frame to it, raw bytes
  std::vector<BlockRequest> BlockRequests() const;
  std::vector<Burst> Bursts() const;
  std::map<uint32_t, uint8_t> Memory() const;  // bytes of accepted bursts, by address
  std::vector<ProgressSample> ProgressSamples() const;
  size_t DataFrameCount() const;
  uint32_t Occurrences(Step step) const;
  // Protocol faults seen: sequence numbers, frame lengths, bytes written twice, stray frames.
  std::vector<std::string> Faults() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ztk::sim
