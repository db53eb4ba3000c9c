#include "TerminalEscDetector.h"

namespace platform {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kControlSequenceIntroducer = '[';
constexpr uint8_t kSingleShiftThree = 'O';
// A control sequence ends with its first byte in this range; parameter and intermediate bytes
// lie below it.
constexpr uint8_t kFinalByteFirst = 0x40;
constexpr uint8_t kFinalByteLast = 0x7E;

}  // namespace

void TerminalEscDetector::Feed(std::span<const uint8_t> bytes, Clock::time_point now) {
  for (uint8_t byte : bytes) FeedByte(byte, now);
}

void TerminalEscDetector::FeedByte(uint8_t byte, Clock::time_point now) {
  switch (state_) {
    case State::kText:
      if (byte == kEsc) {
        state_ = State::kEscape;
        escapeSince_ = now;
      }
      return;
    case State::kEscape:
      if (byte == kEsc) {
        // Esc pressed twice: the first one stood alone.
        escSeen_ = true;
        escapeSince_ = now;
      } else if (byte == kControlSequenceIntroducer) {
        state_ = State::kControlSequence;
      } else if (byte == kSingleShiftThree) {
        state_ = State::kSingleShift;
      } else {
        state_ = State::kText;  // Alt+key
      }
      return;
    case State::kControlSequence:
      if (byte >= kFinalByteFirst && byte <= kFinalByteLast) state_ = State::kText;
      return;
    case State::kSingleShift:
      state_ = State::kText;
      return;
  }
}

bool TerminalEscDetector::TakeEsc(Clock::time_point now) {
  if (state_ == State::kEscape && now - escapeSince_ >= kSequenceGap) {
    escSeen_ = true;
    state_ = State::kText;
  }
  const bool seen = escSeen_;
  escSeen_ = false;
  return seen;
}

}  // namespace platform
