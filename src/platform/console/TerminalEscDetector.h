#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace platform {

// Tells a lone Esc key from the escape sequences a terminal sends for other keys (arrows,
// function keys, Alt+key): an Esc byte counts only when no sequence byte follows it within
// kSequenceGap.
class TerminalEscDetector {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSequenceGap{50};

  // Takes the bytes read from the terminal at time now.
  void Feed(std::span<const uint8_t> bytes, Clock::time_point now);

  // True when a lone Esc has been seen since the previous call.
  bool TakeEsc(Clock::time_point now);

 private:
  enum class State : uint8_t { kText, kEscape, kControlSequence, kSingleShift };
  void FeedByte(uint8_t byte, Clock::time_point now);

  State state_ = State::kText;
  Clock::time_point escapeSince_{};
  bool escSeen_ = false;
};

}  // namespace platform
