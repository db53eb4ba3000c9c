#pragma once

#include "wpi/EventLoopRunner.h"
#include "wpi/uv/Loop.h"

namespace ztk {

class AmporaImpl;
class ZentrikFlashUtil;

// The web management server: owns the event-loop thread on which every connection and request
// handler runs, and listens on TCP port 5812 of every IPv4 interface. When the port cannot be
// bound the program runs on without a web server.
class ZentrikHttpServer {
 public:
  // Starts the loop thread and hands it the listener's set-up without waiting for it.
  ZentrikHttpServer(ZentrikFlashUtil& flashUtil, AmporaImpl& batteryMonitor);
  // Closes the listener and every open connection and joins the loop thread.
  ~ZentrikHttpServer();
  ZentrikHttpServer(const ZentrikHttpServer&) = delete;
  ZentrikHttpServer& operator=(const ZentrikHttpServer&) = delete;

  static constexpr unsigned int kPort = 5812;

 private:
  static void EventLoopTask(wpi::uv::Loop& loop, ZentrikFlashUtil& flashUtil,
                            AmporaImpl& batteryMonitor);

  wpi::EventLoopRunner runner;
};

}  // namespace ztk
