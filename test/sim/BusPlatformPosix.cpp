/*
 * Gives the POSIX form of the bus platform: mkdtemp makes the private folder, setenv and unsetenv
 * set and clear the bus variables, and the listener is a UNIX packet socket inside that folder.
 */
#include <stdlib.h>

#include <stdexcept>

#include "BusPlatform.h"

namespace ztk::sim {

std::filesystem::path MakeTemporaryDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so pattern afterwards holds the created path
  // that is returned.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
  return pattern;
}

void SetBusVariable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

void ClearBusVariable(const char* name) {
  ::unsetenv(name);
}

bool PacketSocketsAvailable() {
  return true;
}

std::unique_ptr<BusListener> ListenForProgram(const std::filesystem::path& directory) {
  return BusListener::ListenUnix((directory / "bus.sock").string());
}

}  // namespace ztk::sim
