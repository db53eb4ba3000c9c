// Esc of the Windows test program: the asynchronous key state, as in the real program, and also
// a 0x1B byte on standard input, so tests need no display. End of input is not a key press.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "console/EscKey.h"

namespace platform {

namespace {

constexpr uint8_t kEsc = 0x1B;

// Standard input is read on a thread of its own, since a pipe cannot be asked without waiting
// how much it holds everywhere (Wine does not support PeekNamedPipe on a host pipe). The thread
// ends at the end of input and is otherwise left to the process's exit.
class StandardInputEsc {
 public:
  StandardInputEsc() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return;
    std::thread([this, input] { ReadUntilEnd(input); }).detach();
  }

  // True when an Esc byte arrived since the previous call.
  bool Take() { return seen_.exchange(false); }

 private:
  void ReadUntilEnd(HANDLE input) {
    std::array<uint8_t, 256> bytes{};
    DWORD got = 0;
    while (ReadFile(input, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
           got > 0) {
      for (DWORD i = 0; i < got; ++i)
        if (bytes[i] == kEsc) seen_ = true;
    }
  }

  std::atomic<bool> seen_{false};
};

}  // namespace

bool EscKeyPressed() {
  // Never destroyed: its reader thread may still run while the process exits.
  static auto* const standardInput = new StandardInputEsc;
  // Both are asked on every query, so neither keeps a stale press for later.
  const bool keyDown = GetAsyncKeyState(VK_ESCAPE) != 0;
  const bool fromInput = standardInput->Take();
  return keyDown || fromInput;
}

}  // namespace platform
