/*
 * Carries out the configuration steps on the running system: the up state is read from sysfs under
 * kSysfsRoot, while bit rate, start and stop go through libsocketcan, each counting as done only
 * when the call returns 0.
 */
#include "InterfaceConfiguration.h"

#include <libsocketcan.h>

namespace platform::can {

SystemInterfaceConfiguration& SystemInterfaceConfiguration::Instance() {
  // A function-local static is built once, on first call, even when threads race to it.
  static SystemInterfaceConfiguration instance;
  return instance;
}

std::optional<bool> SystemInterfaceConfiguration::IsUp(const CanInterface& interface) const {
  return ReadInterfaceUp(kSysfsRoot, interface.name);
}

bool SystemInterfaceConfiguration::SetBitrate(const CanInterface& interface, uint32_t bitrate) {
  return can_set_bitrate(interface.name.c_str(), bitrate) == 0;
}

bool SystemInterfaceConfiguration::Start(const CanInterface& interface) {
  return can_do_start(interface.name.c_str()) == 0;
}

bool SystemInterfaceConfiguration::Stop(const CanInterface& interface) {
  return can_do_stop(interface.name.c_str()) == 0;
}

}  // namespace platform::can
