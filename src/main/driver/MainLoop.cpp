#include "MainLoop.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Adapter.h"
#include "console/EscKey.h"

namespace ztk {

namespace {

constexpr std::chrono::milliseconds kPumpSleep{1};

// Standard output is flushed after each line, so a pipe or a log shows it at once.
void WriteConsoleText(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void WriteBanner() {
  WriteConsoleText("Zentrik FRC RoboRIO Library\n");
  WriteConsoleText("Version 2026.3.28\n\n");
  WriteConsoleText(
      "Point web browser to http://127.0.0.1:5812 to access Zentrik device management page.\n\n");
}

}  // namespace

int RunMainLoop() {
  WriteBanner();
  OpenAdapter();

  // The turn that first sees Esc still sleeps and drains, so no frame read before the close is
  // left unstored.
  bool escSeen = false;
  while (true) {
    if (platform::EscKeyPressed()) escSeen = true;
    std::this_thread::sleep_for(kPumpSleep);
    DrainAdapter();
    if (escSeen) break;
  }

  CloseAdapter();
  WriteConsoleText("Exiting\n");
  return 0;
}

}  // namespace ztk
