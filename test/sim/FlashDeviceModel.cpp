/*
 * Simulates the device end of the firmware-update dialogue. The bus hands each frame the program
 * sends to State::Hear through a registered handler. Under the lock, command and data frames
 * update the record of what was seen and may yield a reply. Answer then applies the script and
 * sends the reply with its timing delays, releasing the lock while it sleeps and injects. The
 * model owns State through a shared pointer while the handler holds only a weak one, and the
 * destructor clears active so later frames are ignored. Tests read the records through copying
 * accessors that each take the same lock.
 */
#include "FlashDeviceModel.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace ztk::sim {
namespace {

constexpr uint32_t kCommandId = 0x1F0B03FF;
constexpr uint32_t kDataId = 0x1F0B04FF;
constexpr uint32_t kAnswerId = 0x1F0B02FF;
constexpr uint32_t kBytesPerDataFrame = 7;
constexpr std::chrono::microseconds kPollsOfForeignAnswer{25000};

// Reads count bytes starting at from as a little-endian number, walking from the highest byte
// down: data 07 34 12 with from 1 and count 2 gives 0x1234.
uint32_t LittleEndian(const std::array<uint8_t, 8>& data, size_t from, size_t count) {
  uint32_t value = 0;
  for (size_t i = from + count; i-- > from;) value = (value << 8) | data[i];
  return value;
}

}  // namespace

struct FlashDeviceModel::State {
  // kAnswer sends the reply's own code, kRefuse replaces it with the scripted code, kSilent sends
  // nothing, and kForeignFirst sends the same code first under otherSerial and then under the
  // model's own serial.
  enum class Action { kAnswer, kRefuse, kSilent, kForeignFirst };
  struct Scripted {
    Action action;
    uint8_t code;
    uint32_t otherSerial;
  };

  BusSide& bus;
  const uint32_t serialNumber;
  const uint32_t deviceType;
  const Options options;

  // Guards the fields below. It is held while a frame is heard and while a reply is decided, but
  // not during the sleep and Inject in Answer.
  mutable std::mutex lock;
  bool active = true;
  // Keyed by step and occurrence. An entry with occurrence kEvery is the fallback for any
  // occurrence that has no entry of its own.
  std::map<std::pair<Step, uint32_t>, Scripted> script;
  // Counts, per step, each reply that reaches Decide, resends included; the count before the
  // increment is the occurrence the script is looked up with.
  std::map<Step, uint32_t> occurrences;
  std::function<ProgressSample()> progressProbe;
  std::chrono::steady_clock::time_point lastAnswer = std::chrono::steady_clock::now();

  std::vector<std::vector<uint8_t>> commands;
  std::vector<BlockRequest> blockRequests;
  std::vector<Burst> bursts;
  std::map<uint32_t, uint8_t> memory;
  std::vector<ProgressSample> progressSamples;
  std::vector<std::string> faults;
  size_t dataFrames = 0;
  uint32_t acceptedBytes = 0;

  // The block being received: its request, the bytes acknowledged, the burst in progress.
  std::optional<BlockRequest> block;
  // Bytes of the current block accepted so far. Each new burst starts at the block address plus
  // this value, and a command arriving while it is below the block length is a fault.
  uint32_t blockAcknowledged = 0;
  // Set by a sequence-0 data frame and cleared once the burst's bytes are complete; a block
  // request also clears it.
  bool burstOpen = false;
  std::vector<uint8_t> burstBytes;

  State(BusSide& b, uint32_t serial, uint32_t type, Options o)
      : bus(b), serialNumber(serial), deviceType(type), options(o) {}

  // An answer to send once the lock is released.
  struct Reply {
    Step step;
    uint8_t code;
    uint8_t parameter;
  };

  // The reply is worked out under the lock, and Answer runs only after the guard's scope ends.
  // Answer takes the lock itself and sleeps, and std::mutex cannot be locked twice by one thread.
  // Frames with other identifiers are ignored.
  void Hear(const BusFrame& frame) {
    std::optional<Reply> reply;
    {
      std::lock_guard guard(lock);
      if (!active) return;
      if (frame.id == kCommandId) reply = HearCommand(frame);
      if (frame.id == kDataId) reply = HearData(frame);
    }
    if (reply) Answer(*reply);
  }

  // Bytes 1 to 3 hold the serial and bytes 4 to 5 the type, so a frame shorter than 6 bytes is
  // never addressed to this device.
  bool AddressedToMe(const BusFrame& frame) const {
    return frame.length >= 6 && LittleEndian(frame.data, 1, 3) == serialNumber &&
           LittleEndian(frame.data, 4, 2) == deviceType;
  }

  // The probe runs with the lock held, so it must not call this model's accessors, which take the
  // same lock. Its acceptedBytes is overwritten with the model's own count.
  void Sample() {
    if (!progressProbe) return;
    ProgressSample sample = progressProbe();
    sample.acceptedBytes = acceptedBytes;
    progressSamples.push_back(sample);
  }

  std::optional<Reply> HearCommand(const BusFrame& frame) {
    const uint8_t code = frame.data[0];
    std::vector<uint8_t> bytes(frame.data.begin(), frame.data.begin() + frame.length);
    // Command 0x04, the block request, is not checked against serial and type. It takes the
    // address from bytes 1 to 4 and the length from bytes 5 to 7: 04 00 10 00 00 00 02 00 asks for
    // 0x200 bytes at 0x1000.
    if (code == 0x04) {
      commands.push_back(bytes);
      Sample();
      if (frame.length != 8)
        faults.push_back(fmt::format("block request of length {}", frame.length));
      if (burstOpen) faults.push_back("block request in the middle of a burst");
      const BlockRequest request{LittleEndian(frame.data, 1, 4), LittleEndian(frame.data, 5, 3)};
      blockRequests.push_back(request);
      block = request;
      blockAcknowledged = 0;
      burstOpen = false;
      return Reply{Step::kBlockRequest, 4, options.burstFrames};
    }
    // Only 0x02 (programming request), 0x03 (erase) and 0x06 (complete) are checked against the
    // address; other codes are neither recorded nor answered.
    if (code != 0x02 && code != 0x03 && code != 0x06) return std::nullopt;  // other commands
    if (!AddressedToMe(frame)) return std::nullopt;
    commands.push_back(bytes);
    Sample();
    if (frame.length != 6)
      faults.push_back(fmt::format("command {} of length {}", code, frame.length));
    // A block that is not fully acknowledged is a fault. The block is cleared either way, so data
    // frames after any command are faults until the next block request.
    if (block && blockAcknowledged < block->length) {
      faults.push_back(
          fmt::format("command {} before block 0x{:X} was complete", code, block->address));
    }
    block.reset();
    if (code == 0x02) return Reply{Step::kProgrammingRequest, 2, options.pageSizeCode};
    if (code == 0x03) return Reply{Step::kErase, 3, options.eraseStatus};
    return Reply{Step::kComplete, 6, 0};
  }

  std::optional<Reply> HearData(const BusFrame& frame) {
    ++dataFrames;
    if (!block) {
      faults.push_back("data frame outside a block");
      return std::nullopt;
    }
    // Byte 0 of a data frame is its sequence number within the burst; 0 opens a new burst at the
    // first unacknowledged address of the block.
    const uint8_t sequence = frame.data[0];
    if (sequence == 0) {
      if (burstOpen) faults.push_back("burst restarted before it was complete");
      Sample();
      burstOpen = true;
      burstBytes.clear();
      bursts.push_back({block->address + blockAcknowledged, {}, false});
    }
    if (!burstOpen) {
      faults.push_back(fmt::format("data frame with sequence {} outside a burst", sequence));
      return std::nullopt;
    }
    Burst& burst = bursts.back();
    if (size_t{sequence} != burst.frameLengths.size()) {
      faults.push_back(
          fmt::format("sequence {} where {} was due", sequence, burst.frameLengths.size()));
    }
    burst.frameLengths.push_back(frame.length);
    // A burst holds up to 7 bytes per frame times burstFrames, cut to what is left of the block.
    // For a 512-byte block with 16 frames, four bursts of 112 leave 64, so the last burst is 9
    // frames of 7 bytes and one frame of length 2.
    const uint32_t burstSize =
        std::min(kBytesPerDataFrame * options.burstFrames, block->length - blockAcknowledged);
    const uint32_t left = burstSize - static_cast<uint32_t>(burstBytes.size());
    const uint32_t due = std::min(kBytesPerDataFrame, left);
    // Each frame must carry exactly the due bytes plus its sequence byte. A wrong length is only
    // recorded as a fault, and never more than the remaining bytes are taken.
    if (frame.length < 2 || frame.length - 1u != due) {
      faults.push_back(
          fmt::format("data frame of length {} where {} was due", frame.length, due + 1));
    }
    for (uint8_t i = 1; i < frame.length && burstBytes.size() < burstSize; ++i) {
      burstBytes.push_back(frame.data[i]);
    }
    // No answer is sent for each frame, only once the burst's bytes are complete.
    if (burstBytes.size() < burstSize) return std::nullopt;
    burstOpen = false;
    return Reply{Step::kBurst, 5, 0};
  }

  // Runs the script for the step; on acceptance of a burst, takes its bytes. Called with the
  // lock held; returns the frames to put on the bus.
  std::vector<BusFrame> Decide(const Reply& reply) {
    // The occurrence is counted before the script is looked up, so silent and refused replies
    // advance it too. An entry for the exact occurrence wins over kEvery.
    const uint32_t occurrence = occurrences[reply.step]++;
    Scripted scripted{Action::kAnswer, reply.code, 0};
    if (auto found = script.find({reply.step, occurrence}); found != script.end()) {
      scripted = found->second;
    } else if (auto every = script.find({reply.step, kEvery}); every != script.end()) {
      scripted = every->second;
    }
    if (scripted.action == Action::kSilent) return {};
    uint8_t code = scripted.action == Action::kRefuse ? scripted.code : reply.code;
    // Only a burst answered with code 5 stores its bytes and advances the acknowledged count.
    // After a refused or silent burst, the next sequence 0 opens a burst at the same address.
    if (reply.step == Step::kBurst && code == 5) AcceptBurst();
    std::vector<BusFrame> frames;
    if (scripted.action == Action::kForeignFirst) {
      frames.push_back(AnswerFrame(code, reply.parameter, scripted.otherSerial));
    }
    frames.push_back(AnswerFrame(code, reply.parameter, serialNumber));
    return frames;
  }

  void AcceptBurst() {
    Burst& burst = bursts.back();
    burst.accepted = true;
    for (uint32_t i = 0; i < burstBytes.size(); ++i) {
      // emplace keeps the first byte written at an address; a second write is recorded as a fault
      // and the old value stays.
      if (!memory.emplace(burst.address + i, burstBytes[i]).second) {
        faults.push_back(fmt::format("address 0x{:X} written twice", burst.address + i));
      }
    }
    blockAcknowledged += static_cast<uint32_t>(burstBytes.size());
    acceptedBytes += static_cast<uint32_t>(burstBytes.size());
  }

  BusFrame AnswerFrame(uint8_t code, uint8_t parameter, uint32_t serial) const {
    BusFrame frame;
    frame.id = kAnswerId;
    frame.length = 8;
    // Bytes: code, the serial in 3 bytes and the type in 2, both little-endian, the parameter in
    // byte 6, then zero.
    frame.data = {code,
                  static_cast<uint8_t>(serial),
                  static_cast<uint8_t>(serial >> 8),
                  static_cast<uint8_t>(serial >> 16),
                  static_cast<uint8_t>(deviceType),
                  static_cast<uint8_t>(deviceType >> 8),
                  parameter,
                  0};
    return frame;
  }

  void Answer(const Reply& reply) {
    std::vector<BusFrame> frames;
    {
      std::lock_guard guard(lock);
      frames = Decide(reply);
    }
    // Each frame waits until answerDelay after this moment and a gap after lastAnswer. With the
    // defaults, a burst heard 1 ms after the previous answer is answered at max(heard + 1 ms,
    // previous + 3 ms), which is 2 ms after it was heard.
    const auto heard = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
      const BusFrame& frame = frames[i];
      std::chrono::steady_clock::time_point due;
      {
        std::lock_guard guard(lock);
        // The own answer after another device's waits out two polls, so that the program
        // examines the other answer first instead of never seeing it.
        const auto gap = i == 0 ? options.minimumAnswerGap : kPollsOfForeignAnswer;
        due = std::max(heard + options.answerDelay, lastAnswer + gap);
      }
      // The sleep runs without the lock, so frames heard meanwhile and the accessors are not held
      // up.
      std::this_thread::sleep_until(due);
      bus.Inject(frame);
      std::lock_guard guard(lock);
      // Stamped after Inject, so the next gap counts from when this frame went onto the bus.
      lastAnswer = std::chrono::steady_clock::now();
    }
  }
};

FlashDeviceModel::FlashDeviceModel(BusSide& bus, uint32_t serialNumber, uint32_t deviceType,
                                   Options options)
    : state_(std::make_shared<State>(bus, serialNumber, deviceType, options)) {
  // The bus keeps its handlers for its whole life; this one goes quiet with the model.
  std::weak_ptr<State> weak = state_;
  // While this handler runs, the pointer obtained from weak.lock() keeps State alive even if the
  // model is being destroyed.
  bus.OnSent([weak](const BusFrame& frame) {
    if (auto state = weak.lock()) state->Hear(frame);
  });
}

std::unique_ptr<DeviceModel> FlashDeviceModel::Create(BusSide& bus, const ModelSettings& settings) {
  // Unknown keys are refused before anything is read. Type and serial have no default; page
  // defaults to 0 and burst to 16, each at most 255. Serial is capped at 3 bytes and type at 2,
  // the widths they take in frames.
  settings.RequireOnly({"type", "serial", "page", "burst"});
  if (!settings.Has("type") || !settings.Has("serial")) {
    throw std::invalid_argument("--flash needs type and serial");
  }
  Options options;
  options.pageSizeCode = static_cast<uint8_t>(settings.Number("page", 0, 255));
  options.burstFrames = static_cast<uint8_t>(settings.Number("burst", 16, 255));
  return std::make_unique<FlashDeviceModel>(
      bus, static_cast<uint32_t>(settings.Number("serial", 0, 0xFFFFFF)),
      static_cast<uint32_t>(settings.Number("type", 0, 0xFFFF)), options);
}

// Frames heard after this return early. A reply that was already decided may still be sent.
FlashDeviceModel::~FlashDeviceModel() {
  std::lock_guard guard(state_->lock);
  state_->active = false;
}

// Each scripting call overwrites any earlier entry for the same step and occurrence.
void FlashDeviceModel::AnswerAt(Step step, uint32_t occurrence, uint8_t code) {
  std::lock_guard guard(state_->lock);
  state_->script[{step, occurrence}] = {State::Action::kRefuse, code, 0};
}

void FlashDeviceModel::SilentAt(Step step, uint32_t occurrence) {
  std::lock_guard guard(state_->lock);
  state_->script[{step, occurrence}] = {State::Action::kSilent, 0, 0};
}

void FlashDeviceModel::ForeignAnswerFirstAt(Step step, uint32_t occurrence, uint32_t otherSerial) {
  std::lock_guard guard(state_->lock);
  state_->script[{step, occurrence}] = {State::Action::kForeignFirst, 0, otherSerial};
}

void FlashDeviceModel::SampleProgressWith(std::function<ProgressSample()> probe) {
  std::lock_guard guard(state_->lock);
  state_->progressProbe = std::move(probe);
}

std::vector<std::vector<uint8_t>> FlashDeviceModel::Commands() const {
  std::lock_guard guard(state_->lock);
  return state_->commands;
}

std::vector<FlashDeviceModel::BlockRequest> FlashDeviceModel::BlockRequests() const {
  std::lock_guard guard(state_->lock);
  return state_->blockRequests;
}

std::vector<FlashDeviceModel::Burst> FlashDeviceModel::Bursts() const {
  std::lock_guard guard(state_->lock);
  return state_->bursts;
}

std::map<uint32_t, uint8_t> FlashDeviceModel::Memory() const {
  std::lock_guard guard(state_->lock);
  return state_->memory;
}

std::vector<FlashDeviceModel::ProgressSample> FlashDeviceModel::ProgressSamples() const {
  std::lock_guard guard(state_->lock);
  return state_->progressSamples;
}

size_t FlashDeviceModel::DataFrameCount() const {
  std::lock_guard guard(state_->lock);
  return state_->dataFrames;
}

// A step that was never reached reads 0.
uint32_t FlashDeviceModel::Occurrences(Step step) const {
  std::lock_guard guard(state_->lock);
  auto found = state_->occurrences.find(step);
  return found == state_->occurrences.end() ? 0 : found->second;
}

std::vector<std::string> FlashDeviceModel::Faults() const {
  std::lock_guard guard(state_->lock);
  return state_->faults;
}

}  // namespace ztk::sim
