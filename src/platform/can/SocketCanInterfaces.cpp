#include "SocketCanInterfaces.h"

#include <linux/can.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>

namespace platform::can {

namespace {

enum class Radix { kDecimal, kHexadecimal };

// A sysfs attribute holding one unsigned number and a line end: decimal digits, or, for a value
// the kernel prints with "%#x", "0x" and hexadecimal digits. Anything else in the file, or a
// number out of range, is no number.
std::optional<unsigned> ReadNumberAttribute(const std::filesystem::path& file,
                                            Radix radix = Radix::kDecimal) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  std::string_view digits = text;
  if (radix == Radix::kHexadecimal) {
    constexpr std::string_view kPrefix = "0x";
    if (!digits.starts_with(kPrefix)) return std::nullopt;
    digits.remove_prefix(kPrefix.size());
  }
  const char* last = digits.data() + digits.size();
  unsigned value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), last, value, radix == Radix::kHexadecimal ? 16 : 10);
  if (error != std::errc() || end == digits.data() || end != last) return std::nullopt;
  return value;
}

// The driver bound to an interface's device: the last component of the device/driver link.
std::optional<std::string> ReadDriverName(const std::filesystem::path& interfaceDir) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(interfaceDir / "device" / "driver", error);
  if (error) return std::nullopt;
  return target.filename().string();
}

}  // namespace

std::vector<CanInterface> FindCanInterfaces(const std::filesystem::path& sysfsRoot,
                                            std::string_view driver) {
  std::vector<CanInterface> found;
  std::error_code error;
  std::filesystem::directory_iterator entries(sysfsRoot / "class" / "net", error);
  if (error) return found;
  for (const auto& entry : entries) {
    const auto& dir = entry.path();
    if (ReadNumberAttribute(dir / "type") != unsigned{ARPHRD_CAN}) continue;
    if (ReadDriverName(dir) != driver) continue;
    const auto index = ReadNumberAttribute(dir / "ifindex");
    if (!index) continue;
    found.push_back({dir.filename().string(), *index});
  }
  std::sort(found.begin(), found.end(),
            [](const CanInterface& a, const CanInterface& b) { return a.index < b.index; });
  return found;
}

std::optional<bool> ReadInterfaceUp(const std::filesystem::path& sysfsRoot, std::string_view name) {
  const auto flags =
      ReadNumberAttribute(sysfsRoot / "class" / "net" / name / "flags", Radix::kHexadecimal);
  if (!flags) return std::nullopt;
  return (*flags & unsigned{IFF_UP}) != 0;
}

bool KernelHasCanSockets() {
  const int probe = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (probe < 0) return false;
  close(probe);
  return true;
}

}  // namespace platform::can
