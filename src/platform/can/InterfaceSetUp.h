#pragma once

#include <cstdint>
#include <optional>

#include "InterfaceConfiguration.h"
#include "SocketCanInterfaces.h"

namespace platform::can {

// Sets up one interface for the program and leaves it as it was found. The state is noted when
// the set-up is made, before any step: an interface found up is someone else's (a bus logger may
// run on it), so it is used as it is and never reconfigured or taken down. Only one found down is
// given a bit rate and brought up, and only what this set-up brought up is taken down again.
// When the state cannot be read, nothing is touched, for the same reason.
class InterfaceSetUp {
 public:
  InterfaceSetUp(InterfaceConfiguration& configuration, CanInterface interface);

  const CanInterface& Interface() const { return interface_; }

  // Each is true when the interface was found up or the step took effect; false when the state
  // is unknown, since nothing is done then.
  bool SetBitrate(uint32_t bitrate);
  bool Start();

  // Takes the interface down if this set-up brought it up; calling it again does nothing.
  void Restore();

 private:
  bool FoundUp() const { return foundUp_.value_or(false); }
  bool FoundDown() const { return !foundUp_.value_or(true); }

  InterfaceConfiguration& configuration_;
  CanInterface interface_;
  std::optional<bool> foundUp_;
  bool broughtUp_ = false;
};

}  // namespace platform::can
