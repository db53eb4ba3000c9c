// The composition of the process: the only file that knows every subsystem. It creates the
// process-wide objects in their order and, by leaving scope, destroys them in reverse.
//
// Created before main runs: the frame containers (FrameStore.cpp) and the firmware image
// catalogue (constant data). Then, in ProcessObjects' member order: batteryMonitor (no creation
// code beyond its initial values), flashUtil (starts the discovery thread) and webServer (starts
// the event-loop thread). Destruction runs the other way: the web server stops first, so no
// request handler can reach the others after they are gone.
#include <cstdio>
#include <exception>

#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/MainLoop.h"
#include "web/ZentrikHttpServer.h"

namespace {

struct ProcessObjects {
  // The monitor only keeps a reference to the device manager here; it first asks it for a device
  // from a request handler, long after construction is complete.
  ztk::AmporaImpl batteryMonitor{flashUtil};
  ztk::ZentrikFlashUtil flashUtil;
  ztk::ZentrikHttpServer webServer{flashUtil, batteryMonitor};
};

}  // namespace

int main() {
  try {
    ProcessObjects objects;
    return ztk::RunMainLoop();
  } catch (const std::exception& error) {
    // Only start-up can throw (a thread that cannot be started): the program does not start.
    std::fprintf(stderr, "Cannot start: %s\n", error.what());
    return 1;
  }
}
