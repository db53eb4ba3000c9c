#pragma once

#include <cstdint>
#include <optional>

#include "SocketCanInterfaces.h"

namespace platform::can {

// The steps that configure a CAN interface. Each step answers whether it took effect; one that
// needs the right to configure network interfaces fails without it.
class InterfaceConfiguration {
 public:
  virtual ~InterfaceConfiguration() = default;

  // Empty when the state cannot be read.
  virtual std::optional<bool> IsUp(const CanInterface& interface) const = 0;
  // The kernel accepts a bit rate only while the interface is down.
  virtual bool SetBitrate(const CanInterface& interface, uint32_t bitrate) = 0;
  virtual bool Start(const CanInterface& interface) = 0;
  virtual bool Stop(const CanInterface& interface) = 0;
};

// The running system's interfaces: the state from sysfs, the steps through netlink.
class SystemInterfaceConfiguration final : public InterfaceConfiguration {
 public:
  // The one instance; it holds no state, so sharing it is safe.
  static SystemInterfaceConfiguration& Instance();

  std::optional<bool> IsUp(const CanInterface& interface) const override;
  bool SetBitrate(const CanInterface& interface, uint32_t bitrate) override;
  bool Start(const CanInterface& interface) override;
  bool Stop(const CanInterface& interface) override;
};

}  // namespace platform::can
