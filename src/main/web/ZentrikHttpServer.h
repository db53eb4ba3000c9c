#pragma once
// Placeholder until the web server lands.

namespace ztk {

class ZentrikFlashUtil;
class AmporaImpl;

class ZentrikHttpServer {
 public:
  ZentrikHttpServer(ZentrikFlashUtil&, AmporaImpl&) {}
};

}  // namespace ztk
