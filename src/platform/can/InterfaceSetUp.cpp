#include "InterfaceSetUp.h"

#include <utility>

namespace platform::can {

InterfaceSetUp::InterfaceSetUp(InterfaceConfiguration& configuration, CanInterface interface)
    : configuration_(configuration),
      interface_(std::move(interface)),
      foundUp_(configuration_.IsUp(interface_)) {}

bool InterfaceSetUp::SetBitrate(uint32_t bitrate) {
  // One found up needs no step; one in an unknown state gets none.
  if (!FoundDown()) return FoundUp();
  return configuration_.SetBitrate(interface_, bitrate);
}

bool InterfaceSetUp::Start() {
  if (!FoundDown()) return FoundUp();
  if (!broughtUp_) broughtUp_ = configuration_.Start(interface_);
  return broughtUp_;
}

void InterfaceSetUp::Restore() {
  if (!broughtUp_) return;
  configuration_.Stop(interface_);
  broughtUp_ = false;
}

}  // namespace platform::can
