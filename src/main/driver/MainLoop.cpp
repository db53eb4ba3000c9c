// Placeholder until the receive pump lands.
#include "MainLoop.h"

#include <cstdio>

#include "Adapter.h"
#include "CANServices.h"

namespace ztk {

void DrainAdapter() {
  CANFrameRecord frame;
  while (ReadAdapterFrame(frame)) StoreReceivedFrame(frame);
}

int RunMainLoop() {
  std::fputs("Zentrik FRC RoboRIO Library\n", stdout);
  OpenAdapter();
  CloseAdapter();
  std::fputs("Exiting\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace ztk
