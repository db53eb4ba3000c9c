// Esc on Linux, from every place a user may press it: the terminal the program runs in, the
// pipe that feeds its standard input, and the X display (any window, the browser included).
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>

#include "EscKey.h"
#include "TerminalEscDetector.h"

namespace platform {

namespace {

constexpr uint8_t kEsc = 0x1B;

// The terminal's settings from before the program changed them. File scope, because the fatal
// signal handler restores them.
termios savedTerminal{};
volatile sig_atomic_t terminalChanged = 0;

void RestoreTerminal() {
  if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

// The only thing done on a fatal signal: give the terminal back, then end the process through
// the signal's default action (SA_RESETHAND has already put it back in place).
void RestoreTerminalAndReraise(int signal) {
  RestoreTerminal();
  std::raise(signal);
}

// Signals whose default action ends the process. Only those still at their default are taken
// over, so an ignored SIGHUP stays ignored and a sanitizer's own handlers stay in place.
constexpr std::array kFatalSignals = {SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGABRT,
                                      SIGFPE, SIGSEGV, SIGBUS,  SIGPIPE, SIGTERM};

void InstallTerminalRestoringHandlers() {
  for (int signal : kFatalSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction restoring {};
    restoring.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&restoring.sa_mask);
    restoring.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigaction(signal, &restoring, nullptr);
  }
}

// A display that goes away (the desktop session ends) must not end the program: Xlib's default
// answer to a lost connection is to exit. The lost display is then simply no longer asked.
volatile bool displayLost = false;

int IgnoreDisplayError(Display* /*display*/) {
  return 0;
}

void MarkDisplayLost(Display* /*display*/, void* /*userData*/) {
  displayLost = true;
}

// Reads without waiting: poll says whether a read would block.
bool InputWaiting(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  return poll(&waiting, 1, 0) == 1 && (waiting.revents & (POLLIN | POLLHUP)) != 0;
}

class Keyboard {
 public:
  Keyboard() {
    if (isatty(STDIN_FILENO)) {
      terminal_ = TakeTerminal();
    } else {
      pipeOpen_ = true;
    }
    OpenDisplay();
  }

  ~Keyboard() {
    RestoreTerminal();
    terminalChanged = 0;
    if (display_ != nullptr && !displayLost) XCloseDisplay(display_);
  }

  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  bool EscPressed() {
    // Every source is read on every query, so none keeps a stale Esc for the next run of them.
    const bool fromTerminal = terminal_ && EscFromTerminal();
    const bool fromPipe = pipeOpen_ && EscFromPipe();
    const bool fromDisplay = display_ != nullptr && !displayLost && EscDownOnDisplay();
    return fromTerminal || fromPipe || fromDisplay;
  }

 private:
  // Non-canonical and without echo, so single key presses arrive at once and leave no trace on
  // the screen; signals stay on, so Ctrl+C still ends the program. A background job leaves the
  // terminal alone: reading it would stop the process.
  static bool TakeTerminal() {
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) return false;
    savedTerminal = settings;
    InstallTerminalRestoringHandlers();
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 0;  // reads return at once with what is there
    settings.c_cc[VTIME] = 0;
    terminalChanged = 1;  // before the change: a signal in between restores the same settings
    return tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
  }

  bool EscFromTerminal() {
    const auto now = TerminalEscDetector::Clock::now();
    std::array<uint8_t, 64> bytes{};
    for (;;) {
      const ssize_t count = read(STDIN_FILENO, bytes.data(), bytes.size());
      if (count <= 0) break;
      detector_.Feed(std::span(bytes.data(), static_cast<size_t>(count)), now);
    }
    return detector_.TakeEsc(now);
  }

  // A pipe carries no key sequences: any Esc byte counts. End of input is not a key press; the
  // pipe is then simply no longer read.
  bool EscFromPipe() {
    bool seen = false;
    std::array<uint8_t, 256> bytes{};
    while (InputWaiting(STDIN_FILENO)) {
      const ssize_t count = read(STDIN_FILENO, bytes.data(), bytes.size());
      if (count <= 0) {
        pipeOpen_ = false;
        break;
      }
      for (ssize_t i = 0; i < count; ++i) seen = seen || bytes[static_cast<size_t>(i)] == kEsc;
    }
    return seen;
  }

  // Xlib finds the session's display itself; without one there is no display source.
  void OpenDisplay() {
    XSetIOErrorHandler(IgnoreDisplayError);
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetIOErrorExitHandler(display_, MarkDisplayLost, nullptr);
    escKeyCode_ = XKeysymToKeycode(display_, XK_Escape);
    if (escKeyCode_ == 0) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }

  bool EscDownOnDisplay() {
    std::array<char, 32> keys{};
    XQueryKeymap(display_, keys.data());
    if (displayLost) return false;
    const auto bits = static_cast<unsigned char>(keys[escKeyCode_ / 8]);
    return (bits & (1u << (escKeyCode_ % 8))) != 0;
  }

  bool terminal_ = false;
  bool pipeOpen_ = false;
  TerminalEscDetector detector_;
  Display* display_ = nullptr;
  unsigned escKeyCode_ = 0;
};

}  // namespace

bool EscKeyPressed() {
  // Set up at the first query and torn down at exit, which gives the terminal back.
  static Keyboard keyboard;
  return keyboard.EscPressed();
}

}  // namespace platform
