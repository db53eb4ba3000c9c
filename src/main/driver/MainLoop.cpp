// Placeholder until the receive pump lands.
#include "MainLoop.h"

#include <cstdio>

#include "Adapter.h"

namespace ztk {

int RunMainLoop() {
  std::fputs("Zentrik FRC RoboRIO Library\n", stdout);
  OpenAdapter();
  CloseAdapter();
  std::fputs("Exiting\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace ztk
