#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::can {

// A CAN network interface of the running system.
struct CanInterface {
  std::string name;    // "can0"
  unsigned index = 0;  // the kernel's interface index
};

inline constexpr std::string_view kSysfsRoot = "/sys";
inline constexpr std::string_view kCandleDriver = "gs_usb";
inline constexpr std::string_view kPeakUsbDriver = "peak_usb";

// The CAN interfaces under sysfsRoot/class/net whose device is bound to the kernel driver
// named driver, in interface-index order. An interface whose type, index or driver cannot be
// read is left out.
std::vector<CanInterface> FindCanInterfaces(const std::filesystem::path& sysfsRoot,
                                            std::string_view driver);

// Whether the interface named name is up, from the flags attribute under
// sysfsRoot/class/net/<name>: the kernel writes it as "0x", hexadecimal digits and a line end;
// up is the IFF_UP bit. A missing file, or anything else in it, leaves the state unknown.
std::optional<bool> ReadInterfaceUp(const std::filesystem::path& sysfsRoot, std::string_view name);

// False when the kernel offers no CAN sockets (no CAN support built or loaded).
bool KernelHasCanSockets();

}  // namespace platform::can
